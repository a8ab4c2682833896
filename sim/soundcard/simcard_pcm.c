/* The simulated sound card's playback device: an ALSA I/O plugin that the
 * real ALSA library loads from the configuration a test writes. It takes
 * the formats, rates and channel counts the configuration lists, consumes
 * the frames written at the configured rate as a card's clock would (a
 * timer wakes a blocked writer each period), and keeps none of them: the
 * configuration wraps it in ALSA's file plugin, which captures the bytes.
 *
 * Configuration of the slave PCM (type simcard_hw):
 *   formats [ "S32_LE" "DSD_U32_LE" ]   rates [ 44100 48000 ]   channels [ 1 2 ]
 *   present "/path"   without this file open, prepare and write fail with
 *                     -ENODEV, as an unplugged USB card does
 *   busy "/path"      holds a count N: the next N opens fail with -EBUSY
 *                     (the file is rewritten with N - 1) */
#define _GNU_SOURCE
#include "simcard_count.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#define MAX_LIST 32

typedef struct SimPcm {
    snd_pcm_ioplug_t io;
    char* present;
    uint64_t written; /* frames accepted since prepare */
    struct timespec started;
    bool running;
} SimPcm;

static bool is_present(const SimPcm* sim)
{
    return sim->present == NULL || access(sim->present, F_OK) == 0;
}

static uint64_t elapsed_frames(const SimPcm* sim)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t)(now.tv_sec - sim->started.tv_sec) * 1000000000 + (now.tv_nsec - sim->started.tv_nsec);
    if (ns <= 0) {
        return 0;
    }
    /* Whole seconds and the rest apart, so that no product overflows. */
    uint64_t seconds = (uint64_t)ns / 1000000000;
    uint64_t rest = (uint64_t)ns % 1000000000;
    return seconds * sim->io.rate + rest * sim->io.rate / 1000000000;
}

/* Frames the card has played: what the clock allows, never more than it
 * was given (a card that ran dry waits for more). */
static uint64_t consumed(const SimPcm* sim)
{
    if (!sim->running) {
        return 0;
    }
    uint64_t played = elapsed_frames(sim);
    return played < sim->written ? played : sim->written;
}

static int sim_start(snd_pcm_ioplug_t* io)
{
    SimPcm* sim = io->private_data;
    clock_gettime(CLOCK_MONOTONIC, &sim->started);
    sim->running = true;
    snd_pcm_uframes_t period = io->period_size != 0 ? io->period_size : 1;
    int64_t ns = (int64_t)period * 1000000000 / io->rate;
    struct itimerspec tick = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    return timerfd_settime(io->poll_fd, 0, &tick, NULL) == 0 ? 0 : -errno;
}

static int sim_stop(snd_pcm_ioplug_t* io)
{
    SimPcm* sim = io->private_data;
    sim->running = false;
    struct itimerspec off = {{0, 0}, {0, 0}};
    return timerfd_settime(io->poll_fd, 0, &off, NULL) == 0 ? 0 : -errno;
}

static snd_pcm_sframes_t sim_pointer(snd_pcm_ioplug_t* io)
{
    SimPcm* sim = io->private_data;
    if (!is_present(sim)) {
        return -ENODEV;
    }
    return (snd_pcm_sframes_t)(consumed(sim) % io->buffer_size);
}

static snd_pcm_sframes_t sim_transfer(
    snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    (void)areas;
    (void)offset;
    SimPcm* sim = io->private_data;
    if (!is_present(sim)) {
        return -ENODEV;
    }
    sim->written += size;
    return (snd_pcm_sframes_t)size;
}

static int sim_prepare(snd_pcm_ioplug_t* io)
{
    SimPcm* sim = io->private_data;
    if (!is_present(sim)) {
        return -ENODEV;
    }
    sim->written = 0;
    return sim_stop(io);
}

static int sim_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    (void)io;
    uint64_t ticks;
    if (nfds == 1 && (pfd->revents & POLLIN) != 0) {
        (void)!read(pfd->fd, &ticks, sizeof ticks);
    }
    /* The library checks the space itself and waits again when short. */
    *revents = POLLOUT;
    return 0;
}

static int sim_delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay)
{
    SimPcm* sim = io->private_data;
    *delay = (snd_pcm_sframes_t)(sim->written - consumed(sim));
    return 0;
}

static int sim_close(snd_pcm_ioplug_t* io)
{
    SimPcm* sim = io->private_data;
    close(io->poll_fd);
    free(sim->present);
    free(sim);
    return 0;
}

static const snd_pcm_ioplug_callback_t CALLBACKS = {
    .start = sim_start,
    .stop = sim_stop,
    .pointer = sim_pointer,
    .transfer = sim_transfer,
    .prepare = sim_prepare,
    .poll_revents = sim_poll_revents,
    .delay = sim_delay,
    .close = sim_close,
};

/* Reads a list of integers or format names; -EINVAL on anything else. */
static int read_list(snd_config_t* node, bool formats, unsigned* out, unsigned* count)
{
    snd_config_iterator_t i, next;
    *count = 0;
    snd_config_for_each(i, next, node)
    {
        snd_config_t* entry = snd_config_iterator_entry(i);
        if (*count == MAX_LIST) {
            return -EINVAL;
        }
        if (formats) {
            const char* name = NULL;
            if (snd_config_get_string(entry, &name) < 0) {
                return -EINVAL;
            }
            snd_pcm_format_t format = snd_pcm_format_value(name);
            if (format == SND_PCM_FORMAT_UNKNOWN) {
                return -EINVAL;
            }
            out[(*count)++] = (unsigned)format;
        } else {
            long value = 0;
            if (snd_config_get_integer(entry, &value) < 0 || value <= 0) {
                return -EINVAL;
            }
            out[(*count)++] = (unsigned)value;
        }
    }
    return *count > 0 ? 0 : -EINVAL;
}

SND_PCM_PLUGIN_DEFINE_FUNC(simcard_hw)
{
    (void)root;
    unsigned formats[MAX_LIST], rates[MAX_LIST], channels[MAX_LIST];
    unsigned nformats = 0, nrates = 0, nchannels = 0;
    const char* present = NULL;
    const char* busy = NULL;
    snd_config_iterator_t i, next;
    int err = 0;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(node, &id) < 0 || strcmp(id, "type") == 0 || strcmp(id, "comment") == 0) {
            continue;
        }
        if (strcmp(id, "formats") == 0) {
            err = read_list(node, true, formats, &nformats);
        } else if (strcmp(id, "rates") == 0) {
            err = read_list(node, false, rates, &nrates);
        } else if (strcmp(id, "channels") == 0) {
            err = read_list(node, false, channels, &nchannels);
        } else if (strcmp(id, "present") == 0) {
            err = snd_config_get_string(node, &present);
        } else if (strcmp(id, "busy") == 0) {
            err = snd_config_get_string(node, &busy);
        } else {
            SNDERR("simcard_hw: unknown field %s", id);
            return -EINVAL;
        }
        if (err < 0) {
            SNDERR("simcard_hw: invalid %s", id);
            return -EINVAL;
        }
    }
    if (nformats == 0 || nrates == 0 || nchannels == 0 || stream != SND_PCM_STREAM_PLAYBACK) {
        return -EINVAL;
    }
    if (present != NULL && access(present, F_OK) != 0) {
        return -ENODEV;
    }
    if (busy != NULL && simcard_take_one(busy)) {
        return -EBUSY;
    }
    SimPcm* sim = calloc(1, sizeof *sim);
    if (sim == NULL) {
        return -ENOMEM;
    }
    sim->present = present != NULL ? strdup(present) : NULL;
    sim->io.version = SND_PCM_IOPLUG_VERSION;
    sim->io.name = "Simulated sound card";
    sim->io.callback = &CALLBACKS;
    sim->io.private_data = sim;
    sim->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    sim->io.poll_events = POLLIN;
    if (sim->io.poll_fd < 0) {
        free(sim->present);
        free(sim);
        return -errno;
    }
    err = snd_pcm_ioplug_create(&sim->io, name, stream, mode);
    if (err < 0) {
        close(sim->io.poll_fd);
        free(sim->present);
        free(sim);
        return err;
    }
    static const unsigned ACCESS[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    if ((err = snd_pcm_ioplug_set_param_list(&sim->io, SND_PCM_IOPLUG_HW_ACCESS, 1, ACCESS)) < 0
        || (err = snd_pcm_ioplug_set_param_list(&sim->io, SND_PCM_IOPLUG_HW_FORMAT, nformats, formats)) < 0
        || (err = snd_pcm_ioplug_set_param_list(&sim->io, SND_PCM_IOPLUG_HW_CHANNELS, nchannels, channels)) < 0
        || (err = snd_pcm_ioplug_set_param_list(&sim->io, SND_PCM_IOPLUG_HW_RATE, nrates, rates)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&sim->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 4 << 20)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax(&sim->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&sim->io);
        return err;
    }
    *pcmp = sim->io.pcm;
    return 0;
}

/* The library's symbol macro ends with a semicolon of its own. */
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wextra-semi"
#endif
SND_PCM_PLUGIN_SYMBOL(simcard_hw)
#ifdef __clang__
#pragma clang diagnostic pop
#endif
