/* The ALSA device watch (tesk_alsa_watch.h). */
#include "tesk_alsa_watch.h"

#include "tesk/tesk_log.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define WATCH_PERIOD_MS 2000
#define WATCH_DEVICE_MAX 1024

typedef struct AlsaWatchPlugin {
    TESK__WatchPlugin plugin; /* first: the record pointer is the handle */
    ZC__Allocator* alloc;
    TESK__Log* log; /* the device's */
    char* unique_id; /* the card's control device */
    pthread_t tid;
    atomic_bool done; /* set by delete, read by the thread */
    bool exit_on_lost;
} AlsaWatchPlugin;

/* Sleeps one period in slices, so that delete need not wait it out. */
static void sleep_period(AlsaWatchPlugin* self)
{
    for (int slept = 0; slept < WATCH_PERIOD_MS && !atomic_load(&self->done); slept += 100) {
        struct timespec pause = {0, 100 * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
}

static void* watch_thread(void* arg)
{
    AlsaWatchPlugin* self = arg;
    while (!atomic_load(&self->done)) {
        snd_ctl_t* ctl = NULL;
        if (snd_ctl_open(&ctl, self->unique_id, 0) < 0) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[watch/alsa] device %s lost", self->unique_id);
            if (self->exit_on_lost) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[watch/alsa] exiting");
                /* Ends the program at once: the other threads still play,
                 * and static destructors must not run under them. */
                (void)fflush(NULL); /* whatever fails to flush is lost with the process */
                _exit(0);
            }
        } else {
            (void)snd_ctl_close(ctl); /* only its opening mattered */
        }
        sleep_period(self);
    }
    return NULL;
}

ZC__Status TESK__alsa_watch_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__WatchPlugin** out_watch)
{
    const char* name = json_string_value(json_object_get(config, "device"));
    if (name == NULL || strlen(name) >= WATCH_DEVICE_MAX) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    allocator = ZC__allocator_default(allocator);
    AlsaWatchPlugin* self = ZC__new0(allocator, AlsaWatchPlugin, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = TESK__device_get_log(device);
    self->unique_id = ZC__allocator_strdup(allocator, name);
    if (self->unique_id == NULL) {
        ZC__free(allocator, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->unique_id[strcspn(self->unique_id, ",")] = '\0';
    const char* action = json_string_value(json_object_get(config, "lost_action"));
    self->exit_on_lost = action != NULL && strcmp(action, "exit") == 0;
    atomic_init(&self->done, false);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[watch/alsa] initializing watch device=%s exit_on_lost=%d",
        self->unique_id, self->exit_on_lost);
    if (pthread_create(&self->tid, NULL, watch_thread, self) != 0) {
        ZC__free(allocator, self->unique_id);
        ZC__free(allocator, self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[watch/alsa] initialized");
    *out_watch = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

void TESK__alsa_watch_plugin_delete(TESK__WatchPlugin* watch)
{
    if (watch == NULL) {
        return;
    }
    AlsaWatchPlugin* self = (AlsaWatchPlugin*)watch;
    atomic_store(&self->done, true);
    pthread_join(self->tid, NULL);
    ZC__free(self->alloc, self->unique_id);
    ZC__free(self->alloc, self);
}
