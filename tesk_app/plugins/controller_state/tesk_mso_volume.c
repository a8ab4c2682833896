/* The controller-state volume plugin (tesk_mso_plugins.h). */
#include "mso_client.h"
#include "tesk/tesk_log.h"
#include "tesk_mso_plugins.h"

#include <libwebsockets.h>
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* At or below this, no volume has been asked for. */
#define NO_VOLUME_REQUEST (-1000.0)
/* The calibrated range while the document has none. */
#define DEFAULT_MIN_VOLUME (-80.0)
#define DEFAULT_MAX_VOLUME 10.0

/* Holds only what belongs to one plugin: listeners, log and info. The request, the sender and the
   last seen state are process-wide statics below, so set_volume does not touch this record: it
   stores a number that the sender picks up on its next turn. */
typedef struct MSOVolumePlugin {
    TESK__VolumePlugin plugin; /* first: the record pointer is the interface pointer */
    ZC__Allocator* alloc;
    TESK__Log* log; /* the device's */
    TESK__VolumeStateListeners state_listeners;
    json_t* info; /* read-only after the constructor */
} MSOVolumePlugin;

/* The one sender of the process. The request is written by the platform's
 * threads and read by the sender, hence atomic. */
static atomic_bool sVolThreadControl = true;
/* Holds one value and no queue. A newer request overwrites one not yet sent, so dragging a slider
   costs at most one write per turn. */
static _Atomic double sCurrntVolumeRequest = NO_VOLUME_REQUEST;
/* Starts at -100, below the default range of -80 to 10, so that within it the first request always
   counts as new. */
static double sLastVolumeSent = -100; /* the sender's own */
static pthread_t sVolThreadID;
/* Guards pthread_join, which must not be given an ID that no successful pthread_create has filled
   in. */
static bool sVolThreadRunning; /* sVolThreadID is a sender to join */

/* What get_state saw last, for the change notices; several threads ask. */
static pthread_mutex_t sSeenLock = PTHREAD_MUTEX_INITIALIZER;
/* Begins as zeros, so the first get_state logs its values as changes, such as a volume from 0.0 to
   -30.0. */
static TESK__VolumeState sSeen;

/* The WebSocket library formats its log lines in a buffer of its own:
 * the sender and the platform's threads take turns. */
static pthread_mutex_t sNoticeLock = PTHREAD_MUTEX_INITIALIZER;
#define NOTICE(...)                                                                                              \
    do {                                                                                                         \
        pthread_mutex_lock(&sNoticeLock);                                                                        \
        lwsl_notice(__VA_ARGS__);                                                                                \
        pthread_mutex_unlock(&sNoticeLock);                                                                      \
    } while (0)

/* The printed value's leading number; a quoted string reads as 0. */
static double mso_number(const char* path, double fallback)
{
    char* text = mso_get(path);
    /* fallback applies only to a path that is absent. Text that is present but not a number gives
       strtod's 0, not the fallback. */
    double value = text != NULL ? strtod(text, NULL) : fallback;
    free(text);
    return value;
}

/* Whether the controller takes value as its volume: within the calibrated
 * range that get_state reports, which *low and *high receive. */
static bool within_range(double value, double* low, double* high)
{
    *low = mso_number("/cal/vpl", DEFAULT_MIN_VOLUME);
    *high = mso_number("/cal/vph", DEFAULT_MAX_VOLUME);
    /* With the default range, -20.5 passes and -1000 does not; both ends are allowed. NaN fails
       both comparisons. */
    return value >= *low && value <= *high;
}

/* Turns the latest request into at most one write per turn. The range is checked again here
   although set_volume has checked it, because the controller may have changed the calibration in
   between. */
static void* volumeMsoThread(void* arg)
{
    (void)arg;
    while (atomic_load(&sVolThreadControl)) {
        /* Read once per turn, so that the test, the write and the note of what was sent all
           concern the same value even if a new request arrives meanwhile. */
        double request = atomic_load(&sCurrntVolumeRequest);
        double low;
        double high;
        /* The second condition keeps an unchanged request from being written again each turn; the
           request itself stays stored after it is sent. */
        if (request > NO_VOLUME_REQUEST && request != sLastVolumeSent) {
            if (within_range(request, &low, &high)) {
                mso_set_number("/volume", request, true);
                sLastVolumeSent = request;
                NOTICE("volumeMsoThread sent %.1f.\n", request);
            } else {
                /* The range narrowed after the request: dropped, unless a
                 * newer one came meanwhile. */
                double dropped = request;
                (void)atomic_compare_exchange_strong(&sCurrntVolumeRequest, &request, NO_VOLUME_REQUEST);
                /* Logs the copy, because a failed exchange has overwritten request with the newer
                   value. That newer value stays stored and is handled on the next turn. */
                NOTICE("volumeMsoThread not sending %.1f: outside %.1f..%.1f dB.\n", dropped, low, high);
            }
        }
        /* The pause follows each turn, sent or not, and is what spaces the writes. It also delays
           a request by up to 300 ms when it arrives just after a check. */
        struct timespec pause = {0, 300 * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return NULL;
}

static bool mso_is(const char* path, const char* printed)
{
    char* text = mso_get(path);
    /* Compares the printed JSON exactly, so only a bare true is muted; an absent path or a quoted
       "true" is not. */
    bool is = text != NULL && strcmp(text, printed) == 0;
    free(text);
    return is;
}

/* Reads the document anew on each call, through separate reads, and falls back to -80, 10 and -30
   dB for what is absent. The comparison with sSeen serves the log only and has no effect on the
   result. */
static ZC__Status volume_get_state(TESK__VolumePlugin* plugin, TESK__VolumeState* out_state)
{
    (void)plugin;
    out_state->volume_type = TESK__VOLUME_TYPE_DB;
    out_state->min_volume = mso_number("/cal/vpl", DEFAULT_MIN_VOLUME);
    out_state->max_volume = mso_number("/cal/vph", DEFAULT_MAX_VOLUME);
    out_state->volume_value = mso_number("/volume", -30);
    out_state->mute_value = mso_is("/muted", "true");
    /* Held while NOTICE takes sNoticeLock. Keep that order: code that took sSeenLock inside a
       notice could deadlock with this. */
    pthread_mutex_lock(&sSeenLock);
    if (out_state->volume_value != sSeen.volume_value) {
        NOTICE("volume_get_state() vol changed from %.1f to %.1fdB\n", sSeen.volume_value, out_state->volume_value);
    }
    if (out_state->min_volume != sSeen.min_volume) {
        NOTICE("volume_get_state() minVol changed from %.1f to %.1fdB\n", sSeen.min_volume, out_state->min_volume);
    }
    if (out_state->max_volume != sSeen.max_volume) {
        NOTICE("volume_get_state() maxVol changed from %.1f to %.1fdB\n", sSeen.max_volume, out_state->max_volume);
    }
    if (out_state->mute_value != sSeen.mute_value) {
        NOTICE("volume_get_state() mute changed to %d.\n", out_state->mute_value);
    }
    /* Replaced under the same lock as the comparisons, so two threads asking at once do not both
       log one change. */
    sSeen = *out_state;
    pthread_mutex_unlock(&sSeenLock);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status volume_set_volume(TESK__VolumePlugin* plugin, double value)
{
    (void)plugin;
    /* Refused before the range check, so that NaN is turned down without a notice. */
    if (isnan(value)) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    double low;
    double high;
    if (!within_range(value, &low, &high)) {
        /* Not stored either: a request still waiting for the sender stays. */
        NOTICE("volume_set_volume (MSO): %.1f is outside %.1f..%.1f dB; not sent.\n", value, low, high);
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    /* Success means stored, not sent: the sender writes it on a later turn, unless a newer request
       replaces it first. */
    atomic_store(&sCurrntVolumeRequest, value);
    NOTICE("volume_set_volume (MSO): %.1f.\n", value);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status volume_set_mute(TESK__VolumePlugin* plugin, bool mute)
{
    MSOVolumePlugin* self = (MSOVolumePlugin*)plugin;
    /* Goes to the client directly, without the sender's limit, so a mute does not wait behind a
       volume change. */
    mso_set_bool("/muted", mute, true);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "volume_set_volume (MSO): %s\n", mute ? "true" : "false");
    return ZC__STATUS_SUCCESS;
}

static ZC__Status volume_get_info(TESK__VolumePlugin* plugin, json_t** out_info)
{
    *out_info = json_incref(((MSOVolumePlugin*)plugin)->info);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status volume_add_listener(TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata)
{
    return TESK__volume_state_listeners_add(&((MSOVolumePlugin*)plugin)->state_listeners, cb, userdata);
}

static ZC__Status volume_remove_listener(TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata)
{
    return TESK__volume_state_listeners_remove(&((MSOVolumePlugin*)plugin)->state_listeners, cb, userdata);
}

/* Runs for a change of either path and gives the listeners the complete state, not just the
   changed value. The state is read from the document, since value carries only one part of it. */
static void state_changed(const char* value, void* plugin)
{
    (void)value;
    MSOVolumePlugin* self = plugin;
    TESK__VolumeState state = {0};
    ZC__status_ignore(volume_get_state(&self->plugin, &state)); /* always 0 */
    ZC__status_ignore(TESK__volume_state_listeners_invoke(&self->state_listeners, &state)); /* always 0 */
}

/* Two registrations, so that each can be removed on its own. */
static void muted_changed(const char* value, void* plugin)
{
    state_changed(value, plugin);
}

static void volume_changed(const char* value, void* plugin)
{
    state_changed(value, plugin);
}

ZC__Status TESK__mso_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume)
{
    allocator = ZC__allocator_default(allocator);
    MSOVolumePlugin* self = ZC__new0(allocator, MSOVolumePlugin, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = TESK__device_get_log(device);
    self->plugin = (TESK__VolumePlugin){
        .get_info = volume_get_info,
        .add_state_listener = volume_add_listener,
        .remove_state_listener = volume_remove_listener,
        .get_state = volume_get_state,
        .set_volume = volume_set_volume,
        .set_mute = volume_set_mute,
    };
    /* The O format adds a reference, so the caller's own reference to config is untouched. */
    self->info = json_pack("{s:O}", "config", config);
    if (self->info == NULL || TESK__volume_state_listeners_init(&self->state_listeners, allocator) != 0) {
        json_decref(self->info);
        ZC__free(allocator, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* A plugin created while the sender runs uses that one; a second sender would double the rate
       of writes. */
    if (!sVolThreadRunning) {
        /* The destructor leaves the flag false. Without this line a sender started after a delete
           would end at once. */
        atomic_store(&sVolThreadControl, true);
        int rval = pthread_create(&sVolThreadID, NULL, volumeMsoThread, NULL);
        sVolThreadRunning = rval == 0;
        /* Not a failure of the constructor: reading the state, muting and the listeners do not
           need the sender. */
        if (rval != 0) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[volume/mso] Thread create failed with rval %d.", rval);
        }
    }
    /* The service thread may call in from here on, so the listeners and the interface are complete
       before this. */
    mso_set_cb("/muted", muted_changed, self);
    mso_set_cb("/volume", volume_changed, self);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[volume/mso] initialized");
    *out_volume = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

void TESK__mso_volume_plugin_delete(TESK__VolumePlugin* volume)
{
    if (volume == NULL) {
        return;
    }
    MSOVolumePlugin* self = (MSOVolumePlugin*)volume;
    json_decref(self->info);
    mso_unset_cb(muted_changed);
    mso_unset_cb(volume_changed);
    if (sVolThreadRunning) {
        /* Must be cleared before the join, or the sender would loop forever and the join would not
           return. The flag is read only between turns, so deleting may take about 300 ms. */
        atomic_store(&sVolThreadControl, false);
        pthread_join(sVolThreadID, NULL);
        sVolThreadRunning = false;
    }
    /* Comes after the callbacks are unset, since state_changed walks this list on the service
       thread. */
    TESK__volume_state_listeners_destroy(&self->state_listeners);
    ZC__free(self->alloc, self);
}
