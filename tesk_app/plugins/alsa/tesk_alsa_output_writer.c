/* The ALSA output: the writer thread, the device-format conversion, the
 * clock and delay operations, start and stop, and the two teardowns. */
#define _GNU_SOURCE
#include "tesk_alsa_output_internal.h"
#include "tesk_output_support.h"

#include "mso_client.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The writer's start argument, allocated by alsa_locked_start_writer and freed by the thread. The
   token is a copy, so the thread can tell when the output has moved on to another one. */
typedef struct AlsaOutputThreadState {
    AlsaOutputPlugin* self;
    int token;
} AlsaOutputThreadState;

/* nanosleep writes the time left back into pause, so a signal makes the loop sleep the remainder
   instead of the whole span again. */
static void sleep_ms(long ms)
{
    /* Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. */
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

/* --- Device-format conversion ------------------------------------------ */

static int hw_bytes(snd_pcm_format_t format)
{
    /* The size of one channel's word in the device buffer. For the DSD formats a word carries 8,
       16 or 32 one-bit samples. */
    switch (format) {
    case SND_PCM_FORMAT_DSD_U8:
        return 1;
    case SND_PCM_FORMAT_S16_LE:
    case SND_PCM_FORMAT_S16_BE:
    case SND_PCM_FORMAT_DSD_U16_LE:
    case SND_PCM_FORMAT_DSD_U16_BE:
        return 2;
    case SND_PCM_FORMAT_S24_3LE:
    case SND_PCM_FORMAT_S24_3BE:
        return 3;
    /* S24 without the "3" keeps its 24 bits in a four-byte word, unlike the packed three-byte
       S24_3 above. */
    case SND_PCM_FORMAT_S24_LE:
    case SND_PCM_FORMAT_S24_BE:
    case SND_PCM_FORMAT_S32_LE:
    case SND_PCM_FORMAT_S32_BE:
    case SND_PCM_FORMAT_FLOAT_LE:
    case SND_PCM_FORMAT_FLOAT_BE:
    case SND_PCM_FORMAT_DSD_U32_LE:
    case SND_PCM_FORMAT_DSD_U32_BE:
        return 4;
    case SND_PCM_FORMAT_FLOAT64_LE:
    case SND_PCM_FORMAT_FLOAT64_BE:
        return 8;
    default:
        ZC__ASSERT(!"device format the output never chooses");
        return 4;
    }
}

/* Selects the path that regroups whole bytes per channel instead of converting samples one by one. */
static bool is_native_dsd(snd_pcm_format_t format)
{
    return format == SND_PCM_FORMAT_DSD_U8 || format == SND_PCM_FORMAT_DSD_U16_LE || format == SND_PCM_FORMAT_DSD_U16_BE
        || format == SND_PCM_FORMAT_DSD_U32_LE || format == SND_PCM_FORMAT_DSD_U32_BE;
}

/* Bytes of value, lowest first (little) or highest first (big). */
static void put_le(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out[i] = (uint8_t)(value >> (8 * i));
    }
}

static void put_be(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        /* Fills from the end: 0x123456 in three bytes is stored as 12 34 56, where put_le stores
           56 34 12. */
        out[bytes - 1 - i] = (uint8_t)(value >> (8 * i));
    }
}

/* The integer device formats: the sample's top bytes, shifted down. */
static const struct {
    snd_pcm_format_t format;
    /* How far the left-aligned 32-bit sample moves down before its low bytes are written. */
    int shift;
    /* Bytes written per sample. For S24_LE this is 4 with a shift of 8, so the top byte of the
       word is zero. */
    int bytes;
    bool big_endian;
} INTEGER_FORMATS[] = {
    {SND_PCM_FORMAT_S16_LE, 16, 2, false},
    {SND_PCM_FORMAT_S16_BE, 16, 2, true},
    {SND_PCM_FORMAT_S24_LE, 8, 4, false},
    {SND_PCM_FORMAT_S24_BE, 8, 4, true},
    {SND_PCM_FORMAT_S24_3LE, 8, 3, false},
    {SND_PCM_FORMAT_S24_3BE, 8, 3, true},
    {SND_PCM_FORMAT_S32_LE, 0, 4, false},
    {SND_PCM_FORMAT_S32_BE, 0, 4, true},
};

/* One PCM sample into the device format; v holds it in its top bits. */
static void pack_pcm_sample(snd_pcm_format_t format, uint32_t v, uint8_t* out)
{
    for (size_t i = 0; i < sizeof INTEGER_FORMATS / sizeof INTEGER_FORMATS[0]; ++i) {
        if (INTEGER_FORMATS[i].format == format) {
            (INTEGER_FORMATS[i].big_endian ? put_be : put_le)(out, v >> INTEGER_FORMATS[i].shift, INTEGER_FORMATS[i].bytes);
            /* A match ends here, so what follows the loop handles the floating-point formats
               alone. */
            return;
        }
    }
    /* Floats: single precision over 2^31, double over 2^31 - 1. */
    bool little = format == SND_PCM_FORMAT_FLOAT_LE || format == SND_PCM_FORMAT_FLOAT64_LE;
    if (format == SND_PCM_FORMAT_FLOAT_LE || format == SND_PCM_FORMAT_FLOAT_BE) {
        /* The cast restores the sign: 0x40000000 gives 0.5 and 0x80000000 gives -1.0. */
        float f = (float)((int32_t)v / 2147483648.0);
        uint32_t bits;
        /* Copies the bit pattern, so that the integer byte writers can store the float in either
           byte order. */
        memcpy(&bits, &f, sizeof bits);
        (little ? put_le : put_be)(out, bits, 4);
    } else {
        ZC__ASSERT(format == SND_PCM_FORMAT_FLOAT64_LE || format == SND_PCM_FORMAT_FLOAT64_BE);
        /* With this divisor 0x7FFFFFFF becomes exactly 1.0, while 0x80000000 lands a hair below
           -1.0. */
        double d = (int32_t)v / 2147483647.0;
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        (little ? put_le : put_be)(out, bits, 8);
    }
}

/* Zeroes the output first and then fills the channels both sides have. Device channels beyond
   in_channels therefore stay zero, and input channels beyond out_channels are dropped. For native
   DSD a "frame" of count is one word per channel, so it uses up hw_bytes input bytes of each
   channel. */
void TESK__alsa_pack_hw_samples(int hw_format, int out_channels, int in_bits, int in_channels, const uint8_t* in,
    uint8_t* out, int count)
{
    snd_pcm_format_t format = (snd_pcm_format_t)hw_format;
    int bytes = hw_bytes(format);
    size_t frame_bytes = (size_t)bytes * (size_t)out_channels;
    memset(out, 0, frame_bytes * (size_t)count);
    int channels = in_channels < out_channels ? in_channels : out_channels;
    if (is_native_dsd(format)) {
        /* bytes consecutive bytes of each channel make one word, the
         * earliest the most significant. */
        bool little = format == SND_PCM_FORMAT_DSD_U16_LE || format == SND_PCM_FORMAT_DSD_U32_LE;
        for (int w = 0; w < count; ++w) {
            for (int c = 0; c < channels; ++c) {
                uint8_t* word = out + (size_t)w * frame_bytes + (size_t)c * (size_t)bytes;
                for (int k = 0; k < bytes; ++k) {
                    /* Input bytes are interleaved by channel. With U32 stereo, word 1 of channel 0
                       starts at in[(1 * 4 + 0) * 2 + 0], which is in[8]. */
                    uint8_t byte = in[((size_t)w * (size_t)bytes + (size_t)k) * (size_t)in_channels + (size_t)c];
                    /* In a little-endian word the most significant byte sits last, so the earliest
                       byte goes to the highest index. */
                    word[little ? bytes - 1 - k : k] = byte;
                }
            }
        }
        return;
    }
    int in_bytes = in_bits / 8;
    if (in == NULL || out == NULL) {
        return;
    }
    for (int f = 0; f < count; ++f) {
        for (int c = 0; c < channels; ++c) {
            const uint8_t* sample = in + ((size_t)f * (size_t)in_channels + (size_t)c) * (size_t)in_bytes;
            uint32_t v = 0;
            for (int k = 0; k < in_bytes; ++k) {
                /* Left-aligns the sample whatever its width: a 16-bit sample uses shifts 16 and
                   24, so the bytes 34 12 become 0x12340000; a 24-bit one uses 8, 16 and 24. */
                v |= (uint32_t)sample[k] << (8 * (4 - in_bytes + k));
            }
            pack_pcm_sample(format, v, out + (size_t)f * frame_bytes + (size_t)c * (size_t)bytes);
        }
    }
}

/* --- The writer thread ------------------------------------------------- */

/* Whether the thread's token is still the output's. */
static bool token_current(AlsaOutputPlugin* self, int token)
{
    /* Takes the lock itself, for callers that do not hold it. The answer can be out of date once
       the lock is released, so code that changes the record compares the token again under its own
       lock. */
    pthread_mutex_lock(&self->lock);
    bool current = self->current_token == token;
    pthread_mutex_unlock(&self->lock);
    return current;
}

/* Lock held: a writer ending on its own is joined by nobody. */
static void locked_detach_self(AlsaOutputPlugin* self)
{
    /* When a teardown has already claimed the thread, has_thread is false and that teardown joins
       it. Detaching here as well would make its join undefined. */
    if (self->has_thread && pthread_equal(self->tid, pthread_self())) {
        self->has_thread = false;
        pthread_detach(self->tid);
    }
}

/* The device never became ready: the setup fails with 8004, back to IDLE. */
static void report_not_ready(AlsaOutputPlugin* self, int token)
{
    pthread_mutex_lock(&self->lock);
    /* With another token current the record belongs to someone else, so neither the state nor the
       callback is touched. */
    bool current = self->current_token == token;
    /* Copied under the lock because the callback runs after it is released, when the record may
       already have changed. */
    TESK__OutputSetupCallback cb = self->setup_cb;
    void* userdata = self->setup_cb_userdata;
    if (current) {
        /* A fresh token invalidates the one of the failed setup. */
        self->current_token = self->next_token++;
        self->state = ALSA_IDLE;
        /* The failure goes out through the setup callback, so the lost callback must not fire for
           the same output later. */
        self->cb_lost = NULL;
        self->cb_lost_userdata = NULL;
        locked_detach_self(self);
    }
    pthread_mutex_unlock(&self->lock);
    if (current && cb != NULL) {
        /* Called without the lock, so that the callback may use operations that take it. */
        cb(userdata, TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED, TESK__OUTPUT_TOKEN_INVALID);
    }
}

/* The device is gone: reported as a force teardown with the reason
 * "device_not_available" would be, without joining this thread. */
static void report_device_lost(AlsaOutputPlugin* self, int token)
{
    pthread_mutex_lock(&self->lock);
    OutputTaken taken = {0};
    bool lost = false;
    if (self->current_token == token) {
        /* Done before the output is taken, so that the old token is refused as soon as the lock is
           free. */
        self->current_token = self->next_token++;
        lost = alsa_locked_take_output(self, "device lost", &taken);
        /* Drops the output's own reference. The one the writer holds for its current buffer is
           released when the thread ends. */
        if (self->stream != NULL) {
            TESK__stream_decref(self->stream);
            self->stream = NULL;
        }
    }
    pthread_mutex_unlock(&self->lock);
    /* Finished outside the lock, and skipped when the token had changed or the output was already
       IDLE. */
    if (lost) {
        json_t* reason = json_pack("{s:s}", "reason", "device_not_available");
        output_support_finish_taken(&taken, reason);
        json_decref(reason);
    }
}

/* Waits for the unit's audio pipeline; false when the output was taken
 * away meanwhile (checked before every attempt, so that a teardown never
 * waits out the 30 s). */
static bool wait_for_pipeline(AlsaOutputPlugin* self, int token)
{
    char* value = NULL;
    for (int attempt = 0; attempt < 30; ++attempt) {
        /* Freed at the top of the next round and not at the end of this one, so that the timeout
           message can still quote the last state. */
        free(value);
        value = NULL;
        if (!token_current(self, token)) {
            return false;
        }
        value = mso_get("/pipelineState");
        if (value == NULL) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "\33[31m[output/alsa] No pipelineState.\33[0m");
            /* A state that cannot be read does not block the setup; the checks on the PCM itself
               decide then. */
            return true;
        }
        /* The value is JSON text, so the quotation marks are part of the comparison. */
        if (strcmp(value, "\"running\"") == 0) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "\33[32m[output/alsa] Pipeline is ready.\33[0m");
            free(value);
            return true;
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
            "\33[33m[output/alsa] Pipeline is not ready. '%s'. sleep(1) #%d.\33[0m", value, attempt);
        /* In short steps, so that a teardown is seen within one. */
        for (int step = 0; step < 10 && token_current(self, token); ++step) {
            sleep_ms(100);
        }
    }
    TESK__log_writef(
        self->log, TESK__LOG_LEVEL_ERROR, "\33[31m[output/alsa] Pipeline timed out not ready. '%s'.\33[0m", value);
    free(value);
    /* A timeout also lets the setup go on; false is kept for a lost token. */
    return true;
}

/* Writes frames whole: a short count is followed by the rest. Returns the
 * first negative result, or 0. */
static snd_pcm_sframes_t write_all(snd_pcm_t* pcm, const uint8_t* data, snd_pcm_uframes_t frames, size_t frame_bytes)
{
    while (frames > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, frames);
        if (written < 0) {
            /* The caller does not learn how many frames went out before the error, so it gives up
               the rest of the buffer. */
            return written;
        }
        /* If 600 of 1024 frames were taken, data moves on by 600 frames and the loop writes the
           other 424. */
        data += (size_t)written * frame_bytes;
        frames -= (snd_pcm_uframes_t)written;
    }
    return 0;
}

/* The writer's life: raise the priority, copy the setup's values, allocate the buffers, wait for
   pipeline and card, then loop. Each round updates the clock and picks the stream under the lock;
   after unlocking it reads, widens, applies the volume, packs and writes one device buffer. It
   leaves when its token is no longer current or the card is gone. Silence is written while no
   stream plays, which keeps the output's clock running between streams. */
static void* alsa_output_thread(void* arg)
{
    /* Copied and freed at once, so that no later exit has to release the argument. */
    AlsaOutputThreadState thread_state = *(AlsaOutputThreadState*)arg;
    free(arg);
    AlsaOutputPlugin* self = thread_state.self;
    const int token = thread_state.token;

    struct sched_param param = {.sched_priority = 95};
    int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    /* Without real-time rights the thread goes on at its normal priority; only a warning is
       logged. */
    if (rc != 0) {
        char text[128];
        /* pthread_setschedparam returns the error instead of setting errno. The GNU strerror_r
           returns the string to print, which need not be stored in text. */
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "sched_setscheduler failed: %s",
            strerror_r(rc, text, sizeof text));
    } else {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "sched_setscheduler succeeded");
    }

    /* The setup that created this thread still holds the lock, so the record is read only after
       that setup has finished with it. */
    pthread_mutex_lock(&self->lock);
    if (self->current_token != token) {
        pthread_mutex_unlock(&self->lock);
        return NULL;
    }
    /* These values are copied once so that the loop can use them without the lock. The PCM handle
       stays usable because alsa_output_teardown joins this thread before it closes the handle. */
    const TESK__StreamFormat pcmformat = self->pcmformat;
    const TESK__StreamFormat origformat = self->origformat;
    snd_pcm_t* const pcm = self->pcm;
    const snd_pcm_format_t hw_format = self->hw_format;
    const int hw_channels = self->hw_channels;
    const int spb = self->pcm_samples_per_buf;
    const DsdMode mode = self->effective_dsd_mode;
    pthread_mutex_unlock(&self->lock);

    /* Stream samples per device buffer of spb frames. PCM is one to one. With spb 1024, native DSD
       in 32-bit words takes 1024 * 8 * 4 = 32768 one-bit samples, and DoP or DCS takes 16 per
       frame, 16384. */
    int samples = spb;
    if (origformat.sample_type == TESK__SAMPLE_TYPE_DSD) {
        samples = mode == DSD_MODE_NATIVE ? spb * 8 * hw_bytes(hw_format) : spb * 16;
    }
    /* Measured in the PCM format because spb counts device frames, not DSD bits. */
    const int64_t ns_per_buf = TESK__stream_format_samples_to_ns(&pcmformat, spb);
    const int stream_bytes = TESK__stream_format_compute_buffer_size(&origformat, samples);
    const size_t hw_frame_bytes = (size_t)hw_channels * (size_t)hw_bytes(hw_format);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "samples per buf %d ns per buf %d samplerate %d", samples,
        (int)ns_per_buf, origformat.sample_rate);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "%d samples per buf, %d bytes per buf, %d bytes per hwbuf", samples,
        stream_bytes, (int)(hw_frame_bytes * (size_t)spb));
    uint8_t* stream_buf = calloc(1, (size_t)stream_bytes);
    uint8_t* hw_buf = calloc((size_t)spb, hw_frame_bytes);
    /* DoP carries 16 DSD bits in a 24-bit sample, hence the factor 3/2: 4096 stream bytes need
       6144, plus 8 spare. */
    uint8_t* pack_buf = origformat.sample_type == TESK__SAMPLE_TYPE_DSD ? calloc(1, (size_t)stream_bytes * 3 / 2 + 8) : NULL;
    /* True when the card's samples are wider than the stream's, such as 16 bits played as 24. DSD
       gets its width from the packers instead. */
    bool widen = origformat.sample_type == TESK__SAMPLE_TYPE_PCM && pcmformat.bits_per_sample > origformat.bits_per_sample;
    uint8_t* wide_buf = widen ? calloc(1, (size_t)TESK__stream_format_compute_buffer_size(&pcmformat, spb)) : NULL;
    TESK__Stream* stream = NULL;
    if (stream_buf == NULL || hw_buf == NULL || (origformat.sample_type == TESK__SAMPLE_TYPE_DSD && pack_buf == NULL)
        || (widen && wide_buf == NULL)) {
        /* A failed allocation is reported like a card that did not get ready, so that the setup
           still gets an answer. */
        report_not_ready(self, token);
        goto done;
    }

    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[output/alsa] [%s] waiting for device to be ready", self->unique_id);
    /* False means that another operation took the output over, so there is no failure to report
       here. */
    if (!wait_for_pipeline(self, token)) {
        goto done;
    }
    int err = snd_pcm_wait(pcm, 2000);
    if (err <= 0) {
        /* snd_pcm_wait returns 0 on a timeout, which is no error code, so -ETIMEDOUT stands in for
           the log. */
        alsa_log_error(self, "snd_pcm_wait", err < 0 ? err : -ETIMEDOUT);
        report_not_ready(self, token);
        goto done;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[output/alsa] [%s] device is ready", self->unique_id);
    /* Four tries with 100 ms between them; the fourth failure ends the setup. */
    for (int attempt = 0; (err = snd_pcm_prepare(pcm)) < 0; ++attempt) {
        if (attempt == 3) {
            alsa_log_error(self, "snd_pcm_prepare", err);
            report_not_ready(self, token);
            goto done;
        }
        sleep_ms(100);
    }

    /* The next stream sample to read. It is set when a stream starts and carried from buffer to
       buffer. */
    int64_t position = 0;
    for (;;) {
        int64_t now_raw = output_support_monotonic_ns();
        snd_pcm_sframes_t device_delay = 0;
        /* A failed query counts as an empty device queue. */
        if (snd_pcm_delay(pcm, &device_delay) < 0) {
            device_delay = 0;
        }

        pthread_mutex_lock(&self->lock);
        int64_t delay_ns
            = TESK__stream_format_samples_to_ns(&pcmformat, self->volume_delay + device_delay) + self->sync_offset_ns;
        self->last_delay_ns = delay_ns;
        /* Together with the sample count below, this ties the output's clock to the system clock:
           that sample is due to be heard at this time. locked_local_time computes from the pair,
           so both change under one lock. */
        self->last_monotonic_sample_systime = now_raw + delay_ns;
        /* Silent buffers count too, so the clock advances whether or not a stream plays. */
        self->last_monotonic_sample += samples;
        int64_t now = TESK__stream_format_samples_to_ns(&origformat, self->last_monotonic_sample);
        /* Teardowns stop the writer by changing the token, so it notices at the next buffer. */
        if (self->current_token != token) {
            pthread_mutex_unlock(&self->lock);
            break;
        }
        /* Releases the reference of the previous buffer; the stream chosen below gets a new one. */
        if (stream != NULL) {
            TESK__stream_decref(stream);
            stream = NULL;
        }
        int silent = 0;
        TESK__Stream* current = NULL;
        if (self->new_stream && self->stream != NULL) {
            /* Playback begins in the buffer that contains the start time. With now at 1000 ms and
               100 ms buffers, a start at 1050 ms begins here, while one at 1200 ms leaves current
               NULL and this buffer silent. */
            if (self->start_time < now + ns_per_buf) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
                    "starting playback: now (%lldns) + ns_per_buf(%dns) = %lldns > %lldns streamsample=%lld",
                    (long long)now, (int)ns_per_buf, (long long)now + ns_per_buf, (long long)self->start_time,
                    (long long)self->start_streamsample);
                self->new_stream = false;
                current = self->stream;
                position = self->start_streamsample;
                if (origformat.sample_type == TESK__SAMPLE_TYPE_DSD) {
                    /* DSD is read in whole bytes of eight samples, so 1003 becomes 1000. */
                    position = position / 8 * 8;
                }
                /* Start times lie within a day of the clock (start checks)
                 * and so does the sync offset, so these differences fit;
                 * the position may lie anywhere. */
                if (now < self->start_time) {
                    /* The start lies inside this buffer, so silence fills the time before it: 50
                       ms at 48000 Hz is 2400 samples. The cap keeps the silence within the buffer. */
                    int64_t lead = TESK__stream_format_ns_to_samples(&origformat, self->start_time - now);
                    silent = lead < samples ? (int)lead : samples;
                } else {
                    /* The start has already passed, so the stream is entered further in to stay in
                       time: 20 ms late at 48000 Hz skips 960 samples. */
                    position = output_support_advance(
                        position, TESK__stream_format_ns_to_samples(&origformat, now - self->start_time));
                }
            } else {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "waiting for start time...");
            }
        } else {
            /* Goes on with the stream already playing, or with NULL after a stop. */
            current = self->stream;
        }
        /* Needs the lock because alsa_output_set_remote_time changes the same drift state from
           other threads. */
        int correction = TESK__drift_correction_compute_correction(&self->drift_correction, samples);
        if (current != NULL) {
            /* The writer's own reference keeps the stream alive during the unlocked read, even if
               a stop or a new start drops the output's. */
            TESK__stream_incref(current);
            stream = current;
        }
        TESK__OutputSoftwareVolume* volume = self->volume;
        pthread_mutex_unlock(&self->lock);

        /* A fully silent buffer reads nothing and leaves position where it is. */
        if (stream == NULL || self->resync_delay_remaining_ns > 0) {
            silent = samples;
        }
        TESK__stream_format_zero_fill(&origformat, stream_buf, silent);
        if (silent < samples) {
            int offset = TESK__stream_format_compute_buffer_size(&origformat, silent);
            /* A failed read leaves silence, which is what plays then. */
            ZC__status_ignore(TESK__read_stream_with_drift_correction(
                stream, position, stream_buf + offset, samples - silent, correction, NULL, NULL));
            /* The correction changes how much of the stream fills the same space. With 4800
               samples, 2400 of them silent, a correction of 1 advances 2401. The position moves on
               after a failed read too, so the stream keeps its place in time. */
            position = output_support_advance(position, samples + correction - silent);
        }
        /* Runs on the writer alone, so no lock is needed. The count goes down by one buffer per
           round, so a delay of 0.5 s with 100 ms buffers lasts five rounds. The round that reaches
           zero reports the setup's success and its token; later rounds skip this block. */
        if (self->resync_delay_remaining_ns > 0) {
            self->resync_delay_remaining_ns -= ns_per_buf;
            if (self->resync_delay_remaining_ns <= 0) {
                self->setup_cb(self->setup_cb_userdata, ZC__STATUS_SUCCESS, token);
            }
        }
        const uint8_t* data = stream_buf;
        if (widen) {
            TESK__stream_format_repack(&origformat, stream_buf, &pcmformat, wide_buf, samples);
            data = wide_buf;
        }
        /* Processes in place. The cast is sound because data points to one of the thread's own
           buffers, stream_buf or wide_buf. */
        if (volume != NULL) {
            /* The stage leaves what it cannot process unchanged. */
            ZC__status_ignore(volume->process(volume->userdata, 0.0, (uint8_t*)data, samples));
        }
        if (mode == DSD_MODE_DOP) {
            /* DoP markers alternate from frame to frame, so the flipper lives outside the loop
               body and carries the sequence across buffers. */
            TESK__pack_dop_samples(&origformat, data, pack_buf, samples, &self->dsd_dop_flipper);
            data = pack_buf;
        } else if (mode == DSD_MODE_DCS) {
            TESK__pack_dcs_samples(&origformat, data, pack_buf, samples);
            data = pack_buf;
        }
        /* The native DSD path moves bytes and ignores the bit width; in the other modes data now
           has the width of the PCM format. */
        TESK__alsa_pack_hw_samples(hw_format, hw_channels, mode == DSD_MODE_NATIVE ? 1 : pcmformat.bits_per_sample,
            pcmformat.channels, data, hw_buf, spb);
        snd_pcm_sframes_t written = write_all(pcm, hw_buf, (snd_pcm_uframes_t)spb, hw_frame_bytes);
        if (written < 0) {
            /* Restarts the PCM after an underrun or a suspend; the 1 suppresses the library's own
               messages. The unwritten rest of this buffer is dropped and the loop goes on with the
               next. */
            int recovered = snd_pcm_recover(pcm, (int)written, 1);
            if (recovered < 0) {
                alsa_log_error(self, "snd_pcm_recover", recovered);
            }
            /* A vanished card ends the thread. After other errors the next buffer is tried. */
            if (recovered == -ENODEV) {
                report_device_lost(self, token);
                break;
            }
        }
    }
done:
    /* Reached with a stream when the loop ended while one was playing. The buffers below may be
       NULL, which free accepts. */
    if (stream != NULL) {
        TESK__stream_decref(stream);
    }
    free(stream_buf);
    free(hw_buf);
    free(pack_buf);
    free(wide_buf);
    return NULL;
}

ZC__Status alsa_locked_start_writer(AlsaOutputPlugin* self, const TESK__StreamFormat* format,
    TESK__OutputSetupCallback cb_setup, void* setup_userdata, TESK__OutputLostCallback cb_lost, void* lost_userdata)
{
    /* Allocated before anything in the record changes, so that running out of memory leaves the
       output as it was. */
    AlsaOutputThreadState* thread_state = malloc(sizeof *thread_state);
    if (thread_state == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->current_token = self->next_token++;
    self->origformat = *format;
    self->state = ALSA_STOPPED;
    TESK__drift_correction_init(&self->drift_correction, self->log, &self->origformat);
    self->cb_lost = cb_lost;
    self->cb_lost_userdata = lost_userdata;
    /* Seconds become nanoseconds; the writer counts this down in buffers of silence. */
    self->resync_delay_remaining_ns = (int64_t)(self->resync_delay_secs * 1e9);
    self->setup_cb = cb_setup;
    self->setup_cb_userdata = setup_userdata;
    /* The last offset received by alsa_dspdelayms_changed is kept in a global and so survives from
       one setup to the next. */
    self->sync_offset_ns = sSync_offset_ns;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "\33[33m[ALSA] [%s].%d restore self->sync_offset_ns to %lld.\33[0m",
        self->unique_id, 1814, (long long)self->sync_offset_ns);
    /* Comes after the restored value, so an offset set here takes precedence over it. */
    alsa_locked_apply_sync_offset(self, format);
    *thread_state = (AlsaOutputThreadState){self, self->current_token};
    /* The new thread stops at the lock held here, so it cannot see the record before has_thread is
       set. */
    if (pthread_create(&self->tid, NULL, alsa_output_thread, thread_state) != 0) {
        /* No thread exists to free the argument, so it is freed here, and the new token is
           replaced so that it cannot be used. */
        free(thread_state);
        self->state = ALSA_IDLE;
        self->cb_lost = NULL;
        self->current_token = self->next_token++;
        return TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED;
    }
    self->has_thread = true;
    return ZC__STATUS_SUCCESS;
}

/* --- Operations -------------------------------------------------------- */

bool alsa_locked_take_output(AlsaOutputPlugin* self, const char* what, OutputTaken* out)
{
    *out = (OutputTaken){0};
    /* out is already zeroed, so a caller that gets false still has a defined value. */
    if (self->state == ALSA_IDLE) {
        return false;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] %s", self->unique_id, what);
    self->state = ALSA_IDLE;
    output_support_take(out, true, &self->cb_lost, &self->cb_lost_userdata, &self->has_thread, self->tid);
    alsa_locked_on_teardown(self);
    return true;
}

void alsa_locked_on_teardown(AlsaOutputPlugin* self)
{
    /* The lock stays held through the pause, so a writer that finishes its buffer meanwhile waits
       there and starts no further one. */
    sleep_ms(100);
    if (self->volume != NULL) {
        ZC__status_ignore(self->volume->teardown(self->volume->userdata)); /* nothing plays through it any more */
    }
}

/* Lock held: 8001 for another token, 8002 when state is not allowed. */
static ZC__Status locked_check(AlsaOutputPlugin* self, int token, bool allowed)
{
    return output_support_check_token(token, self->current_token, allowed);
}

/* The output's clock at this moment. If the count stands at 48000 samples of 48000 Hz and that
   sample is due in 200 ms, the result is 1 s minus 200 ms, 0.8 s. */
static int64_t locked_local_time(AlsaOutputPlugin* self)
{
    return output_support_monotonic_ns() + TESK__stream_format_samples_to_ns(&self->origformat, self->last_monotonic_sample)
        - self->last_monotonic_sample_systime;
}

ZC__Status alsa_output_start(
    TESK__OutputPlugin* plugin, int token, int64_t wall_time, int64_t stream_time, TESK__Stream* stream)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    /* A running output must be stopped before it can start another stream. */
    ZC__Status status = locked_check(self, token, self->state == ALSA_STOPPED);
    if (status == ZC__STATUS_SUCCESS) {
        /* wall_time is on the output's own clock, the one alsa_output_get_local_time reports. */
        status = output_support_check_start_time(self->log, "alsa", wall_time, locked_local_time(self));
    }
    if (status == ZC__STATUS_SUCCESS) {
        /* Taken before the old reference is dropped, because both may be the same stream. */
        TESK__stream_incref(stream);
        if (self->stream != NULL) {
            TESK__stream_decref(self->stream);
        }
        self->stream = stream;
        self->start_streamsample = stream_time;
        self->start_time = wall_time;
        /* Tells the writer to line the stream up with start_time at its next buffer. */
        self->new_stream = true;
        self->state = ALSA_RUNNING;
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

ZC__Status alsa_output_stop(TESK__OutputPlugin* plugin, int token)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state == ALSA_RUNNING);
    if (status == ZC__STATUS_SUCCESS) {
        /* The token and the writer stay, so the card receives silence and a new start needs no new
           setup. */
        self->state = ALSA_STOPPED;
        TESK__stream_decref(self->stream);
        self->stream = NULL;
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

ZC__Status alsa_output_get_local_time(TESK__OutputPlugin* plugin, int token, int64_t* out_time)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state != ALSA_IDLE);
    if (status == ZC__STATUS_SUCCESS) {
        *out_time = locked_local_time(self);
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

ZC__Status alsa_output_set_remote_time(TESK__OutputPlugin* plugin, int token, int64_t offset, bool new_source)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state != ALSA_IDLE);
    if (status == ZC__STATUS_SUCCESS) {
        /* The local time is read under the same lock that guards the drift state, so it matches
           the clock in use. */
        TESK__drift_correction_set_remote_time(&self->drift_correction, locked_local_time(self), offset, new_source);
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

/* Reports the sync offset plus the fixed extra delay, without the card's current queue: an offset
   of 50 ms gives 350 ms. */
ZC__Status alsa_output_get_output_delay(TESK__OutputPlugin* plugin, int token, int64_t* out_delay)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state != ALSA_IDLE);
    if (status == ZC__STATUS_SUCCESS) {
        *out_delay = self->sync_offset_ns + (int64_t)EXTRA_OUTPUT_DELAY * 1000000;
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_TRACE, "[alsa/output_get_output_delay] set to %lldns", (long long)*out_delay);
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

ZC__Status alsa_output_teardown(TESK__OutputPlugin* plugin, int token)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    if (token != self->current_token) {
        pthread_mutex_unlock(&self->lock);
        return TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] teardown");
    /* Makes the writer leave its loop at the next token check. */
    self->current_token = TESK__OUTPUT_TOKEN_INVALID;
    self->state = ALSA_IDLE;
    /* The caller asked for this teardown, so it is not told that the output was lost. */
    self->cb_lost = NULL;
    self->cb_lost_userdata = NULL;
    alsa_locked_on_teardown(self);
    if (self->stream != NULL) {
        TESK__stream_decref(self->stream);
        self->stream = NULL;
    }
    /* Handle and thread id are moved out of the record under the lock, so that no other operation
       closes or joins them a second time. */
    snd_pcm_t* pcm = self->pcm;
    self->pcm = NULL;
    bool join = self->has_thread;
    pthread_t tid = self->tid;
    self->has_thread = false;
    pthread_mutex_unlock(&self->lock);
    /* The lock must be free here, since the writer needs it to see that its token is gone. The PCM
       is closed after the join because the writer uses it until it ends. */
    if (join) {
        pthread_join(tid, NULL);
    }
    if (pcm != NULL) {
        snd_pcm_close(pcm);
    }
    return ZC__STATUS_SUCCESS;
}

ZC__Status alsa_output_force_teardown(TESK__OutputPlugin* plugin, json_t* reason)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    for (;;) {
        /* Every round issues a new token, which turns away the writer and callers with the old
           one. */
        int token = self->current_token = self->next_token++;
        OutputTaken taken;
        bool kicked = alsa_locked_take_output(self, "kicking off old output in force teardown", &taken);
        pthread_mutex_unlock(&self->lock);
        if (kicked) {
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] joining thread in force teardown", self->unique_id);
            /* Runs unlocked, as the writer being joined needs the lock to finish. */
            output_support_finish_taken(&taken, reason);
        }
        pthread_mutex_lock(&self->lock);
        /* An unchanged token means that no setup came in while the lock was free. Otherwise that
           newer output is taken down as well. */
        if (self->current_token == token) {
            break;
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] force teardown required a retry", self->unique_id);
    }
    if (self->stream != NULL) {
        TESK__stream_decref(self->stream);
        self->stream = NULL;
    }
    /* Closed with the lock held since the last token check, so the handle cannot belong to a newer
       setup. */
    if (self->pcm != NULL) {
        snd_pcm_close(self->pcm);
        self->pcm = NULL;
    }
    pthread_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

void alsa_dspdelayms_changed(const char* value, void* output)
{
    AlsaOutputPlugin* self = output;
    pthread_mutex_lock(&self->lock);
    if (value != NULL) {
        /* Leading-integer rules, as the controller writes plain numbers;
         * held within a day either way, so that the writer's clock sums
         * cannot overflow. */
        long long ms = strtoll(value, NULL, 10);
        const long long limit = OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS / 1000000;
        ms = ms > limit ? limit : ms < -limit ? -limit : ms;
        /* "120" gives 120000000 ns; text that does not begin with a number gives 0. */
        self->sync_offset_ns = (int64_t)ms * 1000000;
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "\033[33m[output/alsa] MSO: dspdelayms_changed, value is %d ms\033[0m",
            (int)ms);
    } else {
        self->sync_offset_ns = 0;
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
            "\033[31m[output/alsa] MSO: dspdelayms_changed to 0, value is null.\033[0m");
    }
    /* Saved for the next setup, which restores it in alsa_locked_start_writer. */
    sSync_offset_ns = self->sync_offset_ns;
    pthread_mutex_unlock(&self->lock);
}
