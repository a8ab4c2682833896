/* The clocked sink behind the null and capture outputs (tesk_sink_output.h).
 * What differs between the two lives in their SinkKind row; the WAV file
 * steps are the capture's alone. */
#define _GNU_SOURCE

#include "tesk_sink_output.h"

#include "tesk_output_support.h"
#include "tesk/tesk_dsp.h"
#include "tesk/tesk_log.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Plays streams against the system clock without a sound device: one implementation serves a sink
   that discards the audio and one that writes it to WAV files. Setup takes the old output away,
   checks the format and starts a writer thread; start then hands that writer a stream and a start
   time. Each pass of the writer decides under the lock, reads the stream without it and sleeps
   about one buffer. Setup and both teardowns change current_token, and a writer ends when it sees
   a token other than its own. Joins, setup callbacks and lost callbacks run with the lock
   released. */
typedef enum SinkState {
    SINK_IDLE = 0,
    SINK_STOPPED = 1,
    SINK_RUNNING = 2,
} SinkState;

/* Stored and logged only: the sink plays no DSD carrier. */
typedef enum DsdMode {
    DSD_MODE_NONE = 0,
    DSD_MODE_DOP = 1,
    DSD_MODE_DCS = 2,
} DsdMode;

/* What makes a sink the null or the capture output. */
typedef struct SinkKind {
    const char* tag; /* "null", "capture": the log prefix */
    int max_channels; /* built-in formats: 1..max_channels */
    /* A count of steps, not a factor: 5 goes up to 44100 << 4 = 705600 Hz, while 4 stops at 44100
       << 3 = 352800 Hz. */
    int multipliers; /* of 1, 2, 4, 8, 16 */
    bool offers_dsd;
    bool reads_formats_and_clock_rate; /* "supported_formats", "clock_rate" */
    /* When false, the get_output_delay entry of the interface is NULL. */
    bool offers_output_delay;
    bool captures; /* WAV files, and a writer paced to absolute targets */
} SinkKind;

static const SinkKind NULL_SINK = {"null", 8, 5, true, true, true, false};
static const SinkKind CAPTURE_SINK = {"capture", 2, 4, false, false, false, true};

/* One output's whole state, allocated zeroed, so a field the constructor does not set starts as 0,
   NULL or false. The writer reads kind, log and clock_rate without the lock because they do not
   change after construction. */
typedef struct SinkOutputPlugin {
    TESK__OutputPlugin plugin; /* first: the plugin pointer is the interface pointer */
    ZC__Allocator* alloc;
    TESK__Log* log; /* the device's */
    const SinkKind* kind;
    pthread_mutex_t lock; /* guards everything below but what says otherwise */
    TESK__OutputMessageListeners message_listeners;
    SinkState state;
    json_t* custom_signal_path; /* read-only after the constructor */
    /* Counts up from 1. A setup that succeeds uses two numbers: one while it takes the old output
       away and one for the new output. */
    int next_token;
    /* What the operations and the writer compare their own token with. Changing it is the one
       signal that makes a writer leave its loop. */
    int current_token;
    /* The format asked for. Stream positions, the output's clock and the drift correction count in
       its samples, while buffer sizes and the WAV header follow pcmformat. */
    TESK__StreamFormat origformat;
    TESK__StreamFormat pcmformat;
    TESK__OutputLostCallback cb_lost;
    void* cb_lost_userdata;
    TESK__Stream* stream;
    /* The raw monotonic time at which the latest pass's buffer ends. It belongs with
       last_monotonic_sample, the sample count reached at that moment; each pass sets both under
       the lock, and locked_local_time needs them to match. */
    int64_t last_monotonic_sample_systime;
    int64_t last_monotonic_sample;
    int64_t start_streamsample;
    /* In the output's local time, as locked_local_time gives it, not in raw monotonic time. */
    int64_t start_time;
    /* True from a start until the pass whose buffer reaches start_time; until then the writer
       plays silence. */
    bool new_stream;
    bool has_thread; /* tid is a writer not joined yet */
    double buffer_duration_secs; /* read-only after the constructor */
    int max_dsd_rate; /* read-only after the constructor */
    DsdMode dsd_mode; /* read-only after the constructor */
    /* Counted in samples of pcmformat, so for DSD it is a sixteenth of the stream samples in a
       buffer. */
    int pcm_samples_per_buf;
    double clock_rate; /* read-only after the constructor */
    double resync_delay_secs; /* read-only after the constructor */
    int64_t resync_delay_remaining_ns; /* the writer's own while it runs */
    int64_t last_delay_ns;
    TESK__OutputSetupCallback setup_cb;
    void* setup_cb_userdata;
    json_t* config; /* read-only after the constructor */
    TESK__DriftCorrection drift_correction;
    pthread_t tid;
    TESK__OutputSoftwareVolume* volume; /* kept, never applied */
    json_t* info; /* read-only after the constructor */
    /* Also identifies the open file: a pass notes it, and locked_capture drops the pass's data if
       it has changed since. */
    int wavidx; /* the next capture file's number */
    FILE* outputfile;
} SinkOutputPlugin;

/* The writer's argument, on the heap because setup may return before the thread reads it. The
   token travels along since current_token may have moved on by the time the thread first gets the
   lock. */
typedef struct SinkThreadState {
    SinkOutputPlugin* self;
    int token;
} SinkThreadState;

static void sleep_us(int64_t us)
{
    /* Zero or negative means the caller is already late, so the next pass follows at once. */
    if (us <= 0) {
        return;
    }
    struct timespec delay = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    /* An interrupted nanosleep stores the time left in delay, so the loop sleeps just the
       remainder. */
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

/* --- Configuration and formats ----------------------------------------- */

static double config_number(json_t* config, const char* key, double fallback)
{
    /* Jansson gives 0 for a missing key and for a value that is not a number, so a configured 0
       cannot be told from an absent one: "resync_delay": 0 yields the fallback of 0.1. */
    double value = json_number_value(json_object_get(config, key));
    return value != 0 ? value : fallback;
}

/* All or nothing: the first bad entry frees the array and fails the call, and the out parameters
   are set once every entry has passed. On success the array belongs to the caller, who frees it
   with the same allocator. */
static ZC__Status parse_supported_formats(SinkOutputPlugin* self, json_t* list, ZC__Allocator* alloc,
    size_t* out_count, TESK__StreamFormat** out_formats)
{
    static const char* const FIELDS[] = {"sample_type", "sample_rate", "bits_per_sample", "channels"};
    const char* tag = self->kind->tag;
    if (!json_is_array(list)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
            "[output/%s] config was missing required array element 'supported_formats'", tag);
        return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
    }
    size_t count = json_array_size(list);
    /* The extra element keeps the allocation from being empty, so NULL means out of memory even
       for an empty list, which succeeds with a count of 0. */
    TESK__StreamFormat* formats = ZC__new0(alloc, TESK__StreamFormat, count + 1);
    if (formats == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        json_t* entry = json_array_get(list, i);
        const char* missing = NULL;
        /* Stops at the first absent field. An entry that is not an object has no fields at all, so
           it is reported as missing "sample_type". */
        for (size_t f = 0; missing == NULL && f < sizeof FIELDS / sizeof FIELDS[0]; ++f) {
            missing = json_object_get(entry, FIELDS[f]) == NULL ? FIELDS[f] : NULL;
        }
        const char* type = json_string_value(json_object_get(entry, "sample_type"));
        TESK__StreamFormat* format = &formats[i];
        const char* invalid = NULL;
        if (missing == NULL) {
            if (type != NULL && strcmp(type, "pcm") == 0) {
                format->sample_type = TESK__SAMPLE_TYPE_PCM;
            } else if (type != NULL && strcmp(type, "dsd") == 0) {
                format->sample_type = TESK__SAMPLE_TYPE_DSD;
            } else {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                    "[output/%s] while parsing supported_formats, got invalid sample type '%s'", tag,
                    type != NULL ? type : "(null)");
                ZC__free(alloc, formats);
                return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
            }
            /* Pairs each key with the field it fills, so the three numbers share one range check
               and the log can name the one that failed. */
            struct {
                const char* key;
                int* field;
            } numbers[] = {
                {"sample_rate", &format->sample_rate},
                {"bits_per_sample", &format->bits_per_sample},
                {"channels", &format->channels},
            };
            for (size_t n = 0; invalid == NULL && n < sizeof numbers / sizeof numbers[0]; ++n) {
                /* A value that is not a number reads as 0 and is refused like one. Fractions are
                   cut off after the check: 44100.7 becomes 44100, while 0.5 is below 1 and
                   invalid. */
                double value = json_number_value(json_object_get(entry, numbers[n].key));
                /* Out of the int range reads as 0 (invalid) rather than
                 * converting undefinedly. */
                *numbers[n].field = value >= 1 && value <= INT32_MAX ? (int)value : 0;
                invalid = *numbers[n].field == 0 ? numbers[n].key : NULL;
            }
        }
        if (missing != NULL) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "[output/%s] while parsing supported_formats, missing required field '%s'", tag, missing);
        } else if (invalid != NULL) {
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_ERROR, "[output/%s] while parsing supported_formats, got invalid %s", tag, invalid);
        }
        if (missing != NULL || invalid != NULL) {
            ZC__free(alloc, formats);
            return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[output/%s] [hardcoded] supports %s format %d/%d/%d", tag,
            type, format->sample_rate, format->bits_per_sample, format->channels);
    }
    *out_count = count;
    *out_formats = formats;
    return ZC__STATUS_SUCCESS;
}

static ZC__Status builtin_formats(
    const SinkKind* kind, ZC__Allocator* alloc, size_t* out_count, TESK__StreamFormat** out_formats)
{
    static const int BASE_RATES[] = {44100, 48000};
    static const int BITS[] = {16, 24};
    static const int DSD_RATES[] = {2822400, 5644800, 11289600, 22579200};
    /* Two base rates times two bit depths make 4 formats per multiplier. The null sink has 5 * 4 +
       4 = 24 per channel count and 192 in all; the capture sink has 4 * 4 = 16 and 32. The loops
       below must produce exactly this many, since they write without a bounds check. */
    const size_t per_channel_count = (size_t)kind->multipliers * 4 + (kind->offers_dsd ? 4 : 0);
    TESK__StreamFormat* formats = ZC__new0(alloc, TESK__StreamFormat, per_channel_count * (size_t)kind->max_channels);
    if (formats == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    size_t n = 0;
    for (int channels = 1; channels <= kind->max_channels; ++channels) {
        for (int m = 0; m < kind->multipliers; ++m) {
            for (size_t r = 0; r < sizeof BASE_RATES / sizeof BASE_RATES[0]; ++r) {
                for (size_t b = 0; b < sizeof BITS / sizeof BITS[0]; ++b) {
                    formats[n++] = (TESK__StreamFormat){
                        TESK__SAMPLE_TYPE_PCM, BASE_RATES[r] << m, BITS[b], channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
                }
            }
        }
        for (size_t d = 0; kind->offers_dsd && d < sizeof DSD_RATES / sizeof DSD_RATES[0]; ++d) {
            formats[n++]
                = (TESK__StreamFormat){TESK__SAMPLE_TYPE_DSD, DSD_RATES[d], 1, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
        }
    }
    *out_count = n;
    *out_formats = formats;
    return ZC__STATUS_SUCCESS;
}

/* Builds the list anew for each call. Setup and the public query both come through here, so a
   format that is listed is also one that setup accepts. */
static ZC__Status supported_formats(
    SinkOutputPlugin* self, ZC__Allocator* alloc, size_t* out_count, TESK__StreamFormat** out_formats)
{
    /* A list that is present but malformed is an error and does not fall back to the built-in
       formats. For the capture sink the key is not looked at. */
    json_t* list = self->kind->reads_formats_and_clock_rate ? json_object_get(self->config, "supported_formats") : NULL;
    if (list != NULL) {
        return parse_supported_formats(self, list, alloc, out_count, out_formats);
    }
    return builtin_formats(self->kind, alloc, out_count, out_formats);
}

/* DSD travels as 24-bit PCM at a sixteenth of its rate. */
static TESK__StreamFormat pcm_carrier(const TESK__StreamFormat* format)
{
    if (format->sample_type != TESK__SAMPLE_TYPE_DSD) {
        return *format;
    }
    /* 2822400 Hz DSD becomes 176400 Hz PCM with the same number of channels. */
    return (TESK__StreamFormat){
        TESK__SAMPLE_TYPE_PCM, format->sample_rate / 16, 24, format->channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}

/* --- Signal path ------------------------------------------------------- */

static void locked_update_signal_path(SinkOutputPlugin* self)
{
    json_t* path = json_array();
    if (self->custom_signal_path != NULL) {
        /* Conditions are tested against the format asked for, not its carrier, so one meant for
           DSD has to name the DSD rate and 1 bit per sample. */
        output_support_append_signal_path(path, self->custom_signal_path, &self->origformat);
    } else {
        json_array_append_new(
            path, json_pack("{s:s, s:s, s:s}", "type", "output", "method", "other", "quality", "lossless"));
    }
    /* The "o" code hands path over to message, so the single decref below releases both. */
    json_t* message = json_pack("{s:o}", "signal_path", path);
    ZC__status_ignore(TESK__output_message_listeners_invoke(&self->message_listeners, message)); /* always 0 */
    json_decref(message);
}

/* --- Capture files ----------------------------------------------------- */

static void put_le(uint8_t* out, uint32_t value, int bytes)
{
    /* Lowest byte first, as WAV requires: 176400 is 0x0002B110 and is stored as 10 B1 02 00. */
    for (int i = 0; i < bytes; ++i) {
        out[i] = (uint8_t)(value >> (8 * i));
    }
}

static void log_file_error(SinkOutputPlugin* self, const char* what, const char* name)
{
    char text[128];
    /* The GNU strerror_r returns the text, which need not be in the buffer passed to it. errno is
       read here, so callers log before they make another call that could change it. */
    TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[capture] cannot %s %s: %s; this run's audio is not captured",
        what, name, strerror_r(errno, text, sizeof text));
}

/* Lock held: patches the two sizes and closes. */
static void locked_close_file(SinkOutputPlugin* self)
{
    if (self->outputfile == NULL) {
        return;
    }
    /* Writes go to the end of the file, so the current position is its length. If ftell fails it
       gives -1, and the length test below then skips the patching. */
    long length = ftell(self->outputfile);
    uint8_t size[4];
    bool written = length >= 44;
    if (written) {
        /* The first size leaves out the 8 bytes up to and including itself, the second the whole
           44-byte header. One 50 ms buffer of 44100/16/2 is 8820 bytes, so the file has 8864 and
           the sizes are 8856 and 8820. */
        put_le(size, (uint32_t)(length - 8), 4);
        written = fseek(self->outputfile, 4, SEEK_SET) == 0 && fwrite(size, 4, 1, self->outputfile) == 1;
        put_le(size, (uint32_t)(length - 44), 4);
        written = written && fseek(self->outputfile, 40, SEEK_SET) == 0 && fwrite(size, 4, 1, self->outputfile) == 1;
    }
    /* fclose writes out what stdio still buffers, so a full disk may first show here; its result
       counts as part of the writing. */
    if (fclose(self->outputfile) != 0) {
        written = false;
    }
    /* Cleared on failure too, because after fclose the handle may not be used again whatever it
       returned. */
    self->outputfile = NULL;
    if (!written) {
        log_file_error(self, "finish", "the capture file");
    }
}

/* Lock held: a new file for every start. */
static void locked_open_file(SinkOutputPlugin* self)
{
    /* The first file is capture_0000.wav, in the process's working directory. The index moves on
       even when the open fails, so a buffer read before this start no longer matches it. */
    char name[32];
    (void)snprintf(name, sizeof name, "capture_%04d.wav", self->wavidx++);
    locked_close_file(self);
    self->outputfile = fopen(name, "wb");
    if (self->outputfile == NULL) {
        log_file_error(self, "open", name);
        return;
    }
    const TESK__StreamFormat* f = &self->pcmformat;
    /* For 44100/16/2 a block is (2 * 16) >> 3 = 4 bytes and the byte rate 4 * 44100 = 176400. */
    const uint32_t block_align = ((uint32_t)f->channels * (uint32_t)f->bits_per_sample) >> 3;
    const uint32_t byte_rate = block_align * (uint32_t)f->sample_rate;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "writing wav header bps=%d channels=%d srate=%d avgrate=%d",
        f->bits_per_sample, f->channels, f->sample_rate, (int)byte_rate);
    /* The two sizes stay 0 until the file is closed. */
    static const uint8_t TEMPLATE[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
        0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    uint8_t header[sizeof TEMPLATE];
    memcpy(header, TEMPLATE, sizeof header);
    /* The one-byte casts here and below lose nothing: capture formats end at 2 channels of 24
       bits, so a block is at most 6 bytes. The second byte of each of these fields is written as
       0. */
    put_le(header + 22, (uint8_t)f->channels, 2);
    put_le(header + 24, (uint32_t)f->sample_rate, 4);
    put_le(header + 28, byte_rate, 4);
    put_le(header + 32, (uint8_t)block_align, 2);
    put_le(header + 34, (uint8_t)f->bits_per_sample, 2);
    /* Without its header the file is given up for this run. The start itself still succeeds, and
       locked_capture then finds no file and does nothing. */
    if (fwrite(header, sizeof header, 1, self->outputfile) != 1) {
        log_file_error(self, "write", name);
        (void)fclose(self->outputfile); /* the failure is reported above */
        self->outputfile = NULL;
    }
}

/* Lock held: one buffer's stream samples, unless the file is gone or a
 * later start opened another one since they were read. */
static void locked_capture(SinkOutputPlugin* self, int file_index, const uint8_t* data, int bytes)
{
    /* With capture_0000.wav open the index is 1. If a stop and a start happen while a pass reads,
       the index becomes 2 and that pass's data stays out of the new file. A pass of pure silence
       arrives with 0 bytes. */
    if (self->outputfile == NULL || file_index != self->wavidx || bytes <= 0) {
        return;
    }
    if (fwrite(data, (size_t)bytes, 1, self->outputfile) != 1) {
        log_file_error(self, "write", "the capture file");
        (void)fclose(self->outputfile); /* the failure is reported above */
        self->outputfile = NULL;
    }
}

/* --- Writer thread ----------------------------------------------------- */

typedef struct SinkPass {
    /* Carries its own reference, which the writer gives back; NULL asks for a buffer of silence. */
    TESK__Stream* stream;
    int64_t position;
    int silent; /* samples of leading silence */
    /* How many stream samples more, or fewer when negative, the read uses up than it delivers. */
    int correction;
    int file_index;
    int64_t now_raw_ns;
} SinkPass;

/* Lock held: the clock and stream decisions of one pass; false when the
 * output has been taken away. */
static bool locked_begin_pass(
    SinkOutputPlugin* self, int token, int samples_per_buf, int64_t ns_per_buf, SinkPass* pass, int64_t* position)
{
    const char* tag = self->kind->tag;
    /* Set before any return, because the writer takes over this pointer even when the result is
       false. */
    pass->stream = NULL;
    pass->now_raw_ns = output_support_monotonic_ns();
    self->last_monotonic_sample_systime = pass->now_raw_ns + ns_per_buf;
    self->last_monotonic_sample += samples_per_buf;
    /* The local time at which this buffer's sound is taken to begin. It lies one buffer ahead of
       locked_local_time, which at this instant gives now - ns_per_buf. */
    int64_t now = TESK__stream_format_samples_to_ns(&self->origformat, self->last_monotonic_sample);
    if (self->current_token != token) {
        return false;
    }
    pass->silent = 0;
    /* A stop may leave new_stream set with no stream; the other branch then passes on the NULL and
       the buffer is silent. */
    if (self->new_stream && self->stream != NULL) {
        const int64_t reach = now + ns_per_buf;
        /* A start time exactly at the end of this buffer waits for the next pass, which then
           begins with no silence and no skipped samples. */
        if (reach > self->start_time) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
                "[%s] starting playback: now (%lldns) + ns_per_buf(%lldns) = %lldns > %lldns streamsample=%lld", tag,
                (long long)now, (long long)ns_per_buf, (long long)reach, (long long)self->start_time,
                (long long)self->start_streamsample);
            self->new_stream = false;
            pass->stream = self->stream;
            *position = self->start_streamsample;
            /* Start times lie within a day of the clock (start checks), so
             * these differences fit; the position may lie anywhere. */
            if (now < self->start_time) {
                /* With 50 ms buffers at 44100 Hz, now = 50 ms and a start at 70 ms give 882
                   samples of silence, leaving 1323 to read. With a start at 30 ms the other branch
                   skips the first 882 stream samples instead, so the stream is still in time. */
                pass->silent = (int)TESK__stream_format_ns_to_samples(&self->origformat, self->start_time - now);
            } else {
                *position = output_support_advance(
                    *position, TESK__stream_format_ns_to_samples(&self->origformat, now - self->start_time));
            }
        } else {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] waiting for start time...", tag);
        }
    } else {
        pass->stream = self->stream;
    }
    pass->correction = TESK__drift_correction_compute_correction(&self->drift_correction, samples_per_buf);
    if (pass->stream != NULL) {
        /* Taken under the lock, since a stop or a new start may drop the output's own reference
           while the writer reads without the lock. */
        TESK__stream_incref(pass->stream);
    }
    pass->file_index = self->wavidx;
    return true;
}

static void* sink_output_thread(void* arg)
{
    /* Copied and freed at once, so no later return has to think of it; from here on the argument
       belongs to this thread. */
    SinkThreadState thread_state = *(SinkThreadState*)arg;
    free(arg);
    SinkOutputPlugin* self = thread_state.self;
    const int token = thread_state.token;

    pthread_mutex_lock(&self->lock);
    /* Another setup or a teardown may have replaced the token before this thread got the lock. */
    if (self->current_token != token) {
        pthread_mutex_unlock(&self->lock);
        return NULL;
    }
    /* Local copies keep this writer on its own formats and callback: while one setup is joining
       it, a second one may already write new values into the output. */
    const TESK__StreamFormat origformat = self->origformat;
    const TESK__StreamFormat pcmformat = self->pcmformat;
    const int pcm_samples_per_buf = self->pcm_samples_per_buf;
    const TESK__OutputSetupCallback setup_cb = self->setup_cb;
    void* const setup_cb_userdata = self->setup_cb_userdata;
    pthread_mutex_unlock(&self->lock);

    const bool dsd = origformat.sample_type == TESK__SAMPLE_TYPE_DSD;
    /* Stream reads count in samples of the format asked for. At 2822400 Hz DSD the carrier's 8820
       samples stand for 141120 stream samples, and both last 50 ms. */
    const int samples_per_buf = dsd ? pcm_samples_per_buf * 16 : pcm_samples_per_buf;
    const int64_t ns_per_buf = TESK__stream_format_samples_to_ns(&pcmformat, pcm_samples_per_buf);
    const int carrier_bytes = TESK__stream_format_compute_buffer_size(&pcmformat, pcm_samples_per_buf);
    uint8_t* buffer = malloc((size_t)carrier_bytes);
    int64_t sleep_error = 0;
    int64_t position = 0;
    /* The reference of the pass being played. It is given back at the start of the next pass, once
       the lock is free again. */
    TESK__Stream* held = NULL;

    while (buffer != NULL) {
        SinkPass pass;
        pthread_mutex_lock(&self->lock);
        bool current = locked_begin_pass(self, token, samples_per_buf, ns_per_buf, &pass, &position);
        pthread_mutex_unlock(&self->lock);
        if (held != NULL) {
            TESK__stream_decref(held); /* the previous pass's */
        }
        /* Assigned before the break, where the value is NULL, so held does not keep a pointer
           whose reference has just been released. */
        held = pass.stream;
        if (!current) {
            break;
        }

        int silent_bytes = TESK__stream_format_compute_buffer_size(&origformat, pass.silent);
        /* Until the resync delay has run out the whole buffer is silence, even if a stream has
           been started. Marking all of it silent leaves no bytes to capture. */
        if (pass.stream == NULL || self->resync_delay_remaining_ns > 0) {
            TESK__stream_format_zero_fill(&origformat, buffer, samples_per_buf);
            silent_bytes = carrier_bytes;
        } else {
            TESK__stream_format_zero_fill(&origformat, buffer, pass.silent);
            ZC__Status status = TESK__read_stream_with_drift_correction(pass.stream, position, buffer + silent_bytes,
                samples_per_buf - pass.silent, pass.correction, NULL, NULL);
            /* A failed read is logged and the pass goes on; the position still advances below, so
               later audio keeps its place in time. */
            if (status != ZC__STATUS_SUCCESS) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[%s] stream read failed: %s", self->kind->tag,
                    ZC__status_to_string(status));
            }
            /* With 2205 samples per buffer, a correction of 3 and 882 samples of silence, the
               stream moves on by 1326. */
            position = output_support_advance(position, samples_per_buf + pass.correction - pass.silent);
        }
        /* The default 0.1 s takes two passes of 50 ms, and the second reports that setup has
           succeeded. This block is not entered again afterwards, so the callback runs once. It
           runs on this thread without the lock and may therefore call the plugin's operations. */
        if (self->resync_delay_remaining_ns > 0) {
            self->resync_delay_remaining_ns -= ns_per_buf;
            if (self->resync_delay_remaining_ns <= 0 && setup_cb != NULL) {
                setup_cb(setup_cb_userdata, ZC__STATUS_SUCCESS, token);
            }
        }

        if (self->kind->captures) {
            pthread_mutex_lock(&self->lock);
            /* Leading silence is left out, so a file begins with the first stream sample of its
               run. */
            locked_capture(self, pass.file_index, buffer + silent_bytes, carrier_bytes - silent_bytes);
            pthread_mutex_unlock(&self->lock);
            /* Measured from the start of the pass, so the time spent reading and writing comes off
               the sleep: 2 ms of work in a 50 ms buffer leaves 48 ms. */
            sleep_us((pass.now_raw_ns + ns_per_buf - output_support_monotonic_ns()) / 1000);
        } else {
            int64_t period_us = ns_per_buf / 1000;
            if (self->clock_rate != 1.0) {
                /* A rate of 2.0 halves a 50000 us period to 25000 us, so the sink uses up the
                   stream twice as fast. */
                period_us = (int64_t)((double)period_us / self->clock_rate);
            }
            /* Takes back what the last sleep overran. If 50000 us were asked for and 50080 passed,
               the next request is 49920. */
            int64_t asked = period_us - sleep_error;
            int64_t before = output_support_monotonic_ns();
            sleep_us(asked);
            sleep_error = (output_support_monotonic_ns() - before) / 1000 - asked;
        }
    }
    if (held != NULL) {
        TESK__stream_decref(held);
    }
    free(buffer);
    return NULL;
}

/* --- Operations -------------------------------------------------------- */

/* Lock held: 8001 for another token, 8002 when the state is not allowed. */
static ZC__Status locked_check(SinkOutputPlugin* self, int token, bool allowed)
{
    return output_support_check_token(token, self->current_token, allowed);
}

static void locked_drop_stream(SinkOutputPlugin* self)
{
    if (self->stream != NULL) {
        TESK__stream_decref(self->stream);
        self->stream = NULL;
    }
}

/* Lock held: unless IDLE, logs "[<tag>] <what>" (when given), sets IDLE, closes the
 * capture file and hands over the callback; the writer is handed over
 * whenever one runs. */
static bool locked_take_output(SinkOutputPlugin* self, const char* what, OutputTaken* out)
{
    /* Callers change current_token before they come here, so the writer handed over is already
       bound to end. The stream stays in place, and the callers drop it themselves. */
    bool taken = self->state != SINK_IDLE;
    if (taken) {
        if (what != NULL) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] %s", self->kind->tag, what);
        }
        self->state = SINK_IDLE;
        locked_close_file(self);
    }
    output_support_take(out, taken, &self->cb_lost, &self->cb_lost_userdata, &self->has_thread, self->tid);
    return taken;
}

/* Call without the lock and after current_token has changed. The writer needs the lock to see the
   new token, so a join with the lock held, or with the token unchanged, would not return. */
static void finish_taken_output(SinkOutputPlugin* self, OutputTaken* taken, const char* what, json_t* reason)
{
    if (taken->join && what != NULL) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] %s", self->kind->tag, what);
    }
    output_support_finish_taken(taken, reason);
}

/* Lock held, setup's steps 5 and 6: 0 when the writer runs. */
static ZC__Status locked_open(SinkOutputPlugin* self, const TESK__StreamFormat* format, const char* text,
    TESK__OutputSetupCallback cb_setup, void* setup_userdata, TESK__OutputLostCallback cb_lost, void* lost_userdata)
{
    /* Taking the old output away left its stream attached; the new output must begin with none. */
    locked_drop_stream(self);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "%s output setup: format is %s", self->kind->tag, text);
    size_t count = 0;
    TESK__StreamFormat* formats = NULL;
    ZC__Status status = supported_formats(self, self->alloc, &count, &formats);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    bool found = false;
    /* The format has to equal a listed one as a whole; no nearest match is looked for. */
    for (size_t i = 0; !found && i < count; ++i) {
        found = TESK__stream_format_equals(&formats[i], format);
    }
    ZC__free(self->alloc, formats);
    if (!found) {
        return TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
    }
    TESK__StreamFormat carrier = pcm_carrier(format);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] opening %d/%d/%d", self->kind->tag, carrier.sample_rate,
        carrier.bits_per_sample, carrier.channels);
    /* Allocated before any field changes, so running out of memory leaves the output idle with
       nothing to undo. */
    SinkThreadState* thread_state = malloc(sizeof *thread_state);
    if (thread_state == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* The new output gets a number of its own. In the very first setup the takeover uses 1 and the
       output 2: success is reported with 2, while a failure is reported with 1. */
    self->current_token = self->next_token++;
    self->origformat = *format;
    self->pcmformat = carrier;
    self->state = SINK_STOPPED;
    /* A twentieth of a second: 2205 samples at 44100 Hz, 2400 at 48000 Hz. */
    self->pcm_samples_per_buf = carrier.sample_rate / 20;
    TESK__drift_correction_init(&self->drift_correction, self->log, &self->origformat);
    self->cb_lost = cb_lost;
    self->cb_lost_userdata = lost_userdata;
    self->resync_delay_remaining_ns = (int64_t)(self->resync_delay_secs * 1e9);
    self->setup_cb = cb_setup;
    self->setup_cb_userdata = setup_userdata;
    *thread_state = (SinkThreadState){self, self->current_token};
    /* The new thread first waits for the lock, which setup holds until it is done, so it finds
       every field set, has_thread included. */
    if (pthread_create(&self->tid, NULL, sink_output_thread, thread_state) != 0) {
        free(thread_state);
        /* Undoes the opening: no writer exists to be joined, no loss is left to report, and the
           token given to the failed output is retired. */
        self->state = SINK_IDLE;
        self->cb_lost = NULL;
        self->cb_lost_userdata = NULL;
        self->current_token = self->next_token++;
        return TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED;
    }
    self->has_thread = true;
    locked_update_signal_path(self);
    return ZC__STATUS_SUCCESS;
}

static void output_setup(TESK__OutputPlugin* plugin, const TESK__StreamFormat* format,
    TESK__OutputSetupCallback cb_setup, void* cb_setup_userdata, TESK__OutputLostCallback cb_lost,
    void* cb_lost_userdata)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    char text[TESK__STREAM_FORMAT_MAX_STRLEN];
    TESK__stream_format_to_string(format, text);
    pthread_mutex_lock(&self->lock);
    /* Retires the old output's token, which ends its writer, and marks this call as the latest
       one. Both are needed before the lock is given up below. */
    const int token = self->current_token = self->next_token++;
    OutputTaken taken;
    (void)locked_take_output(self, "kicking off old output", &taken); /* whatever ran is finished below */
    /* The old writer may be waiting for this lock, and the lost callback may call back into the
       plugin. */
    pthread_mutex_unlock(&self->lock);
    json_t* reason = taken.cb != NULL ? json_pack("{s:s}", "reason", "setup") : NULL;
    finish_taken_output(self, &taken, "joining thread", reason);
    json_decref(reason);

    pthread_mutex_lock(&self->lock);
    ZC__Status status;
    /* Another setup or a teardown came in while the lock was free. The later call wins, and this
       one must leave its output alone. */
    if (self->current_token != token) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "%s output setup: lost the race", self->kind->tag);
        status = TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    } else {
        status = locked_open(self, format, text, cb_setup, cb_setup_userdata, cb_lost, cb_lost_userdata);
    }
    pthread_mutex_unlock(&self->lock);
    /* Failures are reported here on the caller's thread. Success is reported by the writer after
       the resync delay, so setup returning does not mean that the output is ready. */
    if (status != ZC__STATUS_SUCCESS && cb_setup != NULL) {
        cb_setup(cb_setup_userdata, status, token);
    }
}

static ZC__Status output_teardown(TESK__OutputPlugin* plugin, int token)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    /* Any state is accepted, so the token is compared directly. A second teardown with the same
       token is refused, because the first one replaced it. */
    if (token != self->current_token) {
        pthread_mutex_unlock(&self->lock);
        return TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] teardown", self->kind->tag);
    self->current_token = TESK__OUTPUT_TOKEN_INVALID;
    OutputTaken taken;
    (void)locked_take_output(self, NULL, &taken); /* teardown reports no loss */
    taken.cb = NULL;
    /* Dropping the stream before the join is fine, since a pass that still reads from it holds its
       own reference. */
    locked_drop_stream(self);
    pthread_mutex_unlock(&self->lock);
    finish_taken_output(self, &taken, NULL, NULL);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status output_force_teardown(TESK__OutputPlugin* plugin, json_t* reason)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    for (;;) {
        /* A new number in every round ends the running writer and lets the check below notice a
           setup that got in between. */
        int token = self->current_token = self->next_token++;
        OutputTaken taken;
        (void)locked_take_output(self, "kicking off old output in force teardown", &taken);
        pthread_mutex_unlock(&self->lock);
        finish_taken_output(self, &taken, "joining thread in force teardown", reason);
        pthread_mutex_lock(&self->lock);
        /* If a setup ran while the lock was free, the token differs and a new output may be
           running, so the loop takes that one away too. The lock is held on leaving, which the
           drop below relies on. */
        if (self->current_token == token) {
            break;
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] force teardown required a retry", self->kind->tag);
    }
    locked_drop_stream(self);
    pthread_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

static int64_t locked_local_time(SinkOutputPlugin* self)
{
    /* Starts from the sample count at the end of the latest buffer and corrects for the time still
       missing or already past. With 2205 samples at 44100 Hz (50 ms) ending at raw time 1050 ms, a
       call at 1020 ms gives 1020 + 50 - 1050 = 20 ms. */
    return output_support_monotonic_ns() + TESK__stream_format_samples_to_ns(&self->origformat, self->last_monotonic_sample)
        - self->last_monotonic_sample_systime;
}

static ZC__Status output_start(
    TESK__OutputPlugin* plugin, int token, int64_t wall_time, int64_t stream_time, TESK__Stream* stream)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    /* A running output has to be stopped before it can be started again. */
    ZC__Status status = locked_check(self, token, self->state == SINK_STOPPED);
    if (status == ZC__STATUS_SUCCESS) {
        status = output_support_check_start_time(self->log, self->kind->tag, wall_time, locked_local_time(self));
    }
    if (status == ZC__STATUS_SUCCESS) {
        /* Referenced before the old one is dropped, so that passing the stream already attached
           cannot free it in between. */
        TESK__stream_incref(stream);
        locked_drop_stream(self);
        self->stream = stream;
        /* A position in samples, in spite of the parameter's name, while wall_time is in
           nanoseconds. */
        self->start_streamsample = stream_time;
        self->start_time = wall_time;
        self->new_stream = true;
        self->state = SINK_RUNNING;
        if (self->kind->captures) {
            locked_open_file(self);
        }
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

static ZC__Status output_stop(TESK__OutputPlugin* plugin, int token)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state == SINK_RUNNING);
    if (status == ZC__STATUS_SUCCESS) {
        /* The writer keeps running and plays silence, so the clock goes on and a later start with
           the same token needs no new setup. */
        self->state = SINK_STOPPED;
        locked_close_file(self);
        locked_drop_stream(self);
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

static ZC__Status output_get_local_time(TESK__OutputPlugin* plugin, int token, int64_t* out_time)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    /* Allowed while stopped as well, so a caller can read the clock first and choose a start time
       from it. */
    ZC__Status status = locked_check(self, token, self->state != SINK_IDLE);
    if (status == ZC__STATUS_SUCCESS) {
        *out_time = locked_local_time(self);
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

static ZC__Status output_set_remote_time(TESK__OutputPlugin* plugin, int token, int64_t offset, bool new_source)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state != SINK_IDLE);
    if (status == ZC__STATUS_SUCCESS) {
        /* Uses the same local clock that start times are checked against, read under the same lock
           as the drift state it updates. */
        TESK__drift_correction_set_remote_time(&self->drift_correction, locked_local_time(self), offset, new_source);
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

static ZC__Status output_get_output_delay(TESK__OutputPlugin* plugin, int token, int64_t* out_delay)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = locked_check(self, token, self->state != SINK_IDLE);
    if (status == ZC__STATUS_SUCCESS) {
        *out_delay = self->last_delay_ns;
    }
    pthread_mutex_unlock(&self->lock);
    return status;
}

static ZC__Status output_get_supported_formats(
    TESK__OutputPlugin* plugin, ZC__Allocator* alloc, size_t* out_count, TESK__StreamFormat** out_formats)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    /* Needs no token, so the formats can be asked for before any setup. The array comes from the
       caller's allocator, not the plugin's, and is the caller's to free. */
    ZC__Status status = supported_formats(self, ZC__allocator_default(alloc), out_count, out_formats);
    pthread_mutex_unlock(&self->lock);
    return status;
}

/* Hands out a new reference that the caller releases. No lock is needed, because info does not
   change after construction. */
static ZC__Status output_get_info(TESK__OutputPlugin* plugin, json_t** out_info)
{
    *out_info = json_incref(((SinkOutputPlugin*)plugin)->info);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status output_set_software_volume(TESK__OutputPlugin* plugin, TESK__OutputSoftwareVolume* volume)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    /* The pointer alone is stored; plugin_free does not release it. */
    self->volume = volume;
    pthread_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status output_send_message(TESK__OutputPlugin* plugin, json_t* message)
{
    SinkOutputPlugin* self = (SinkOutputPlugin*)plugin;
    /* JSON_ENCODE_ANY lets a bare string or number through as well. If encoding fails the result
       is NULL, which logs as empty text and which free accepts. */
    char* text = json_dumps(message, JSON_COMPACT | JSON_ENCODE_ANY);
    TESK__log_writef(
        self->log, TESK__LOG_LEVEL_TRACE, "[%s] GOT MESSAGE %s", self->kind->tag, text != NULL ? text : "");
    free(text);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status output_add_listener(TESK__OutputPlugin* plugin, TESK__OutputMessageCallback cb, void* userdata)
{
    return TESK__output_message_listeners_add(&((SinkOutputPlugin*)plugin)->message_listeners, cb, userdata);
}

static ZC__Status output_remove_listener(TESK__OutputPlugin* plugin, TESK__OutputMessageCallback cb, void* userdata)
{
    return TESK__output_message_listeners_remove(&((SinkOutputPlugin*)plugin)->message_listeners, cb, userdata);
}

/* --- Life cycle -------------------------------------------------------- */

static void plugin_free(SinkOutputPlugin* self)
{
    /* Also runs when the constructor fails, before the mutex has been initialised, so destroying
       the mutex is left to sink_delete. */
    TESK__output_message_listeners_destroy(&self->message_listeners);
    json_decref(self->info);
    json_decref(self->config);
    json_decref(self->custom_signal_path);
    ZC__free(self->alloc, self);
}

static ZC__Status sink_new(const SinkKind* kind, ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__OutputPlugin** out_output)
{
    static const struct {
        const char* word;
        DsdMode mode;
    } DSD_MODES[] = {{"dop", DSD_MODE_DOP}, {"dcs", DSD_MODE_DCS}};
    allocator = ZC__allocator_default(allocator);
    SinkOutputPlugin* self = ZC__new0(allocator, SinkOutputPlugin, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    const char* tag = kind->tag;
    self->alloc = allocator;
    self->kind = kind;
    self->log = TESK__device_get_log(device);
    self->current_token = TESK__OUTPUT_TOKEN_INVALID;
    self->next_token = 1;
    self->state = SINK_IDLE;
    self->config = json_incref(config);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] initializing output", tag);
    self->buffer_duration_secs = config_number(config, "buffer_duration", 0.04);
    TESK__log_writef(
        self->log, TESK__LOG_LEVEL_TRACE, "[%s] preferred buffer duration=%fs", tag, self->buffer_duration_secs);
    json_t* signal_path = json_object_get(config, "signal_path");
    /* A deep copy, so changes made later to the caller's config do not reach the path that setups
       filter. Anything but an array counts as not configured, and the default path is then sent. */
    self->custom_signal_path = json_is_array(signal_path) ? json_deep_copy(signal_path) : NULL;
    self->resync_delay_secs = config_number(config, "resync_delay", 0.1);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] resync delay=%fs", tag, self->resync_delay_secs);
    double max_dsd = json_number_value(json_object_get(config, "max_dsd_rate"));
    /* Values outside 1 to INT32_MAX, and missing ones, become 256; the test comes first because
       converting such a double to int would be undefined. */
    self->max_dsd_rate = max_dsd >= 1 && max_dsd <= INT32_MAX ? (int)max_dsd : 256;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] max dsd rate=%d", tag, self->max_dsd_rate);
    self->clock_rate = 1.0;
    if (kind->reads_formats_and_clock_rate) {
        double rate = config_number(config, "clock_rate", 1.0);
        /* A rate the writer cannot divide by keeps real time. */
        self->clock_rate = rate > 0 ? rate : 1.0;
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[%s] clock rate=%f", tag, self->clock_rate);
    }
    const char* mode = json_string_value(json_object_get(config, "dsd_mode"));
    /* The words are matched exactly; an unknown one leaves the mode at the zeroed DSD_MODE_NONE
       without an error. */
    for (size_t i = 0; mode != NULL && i < sizeof DSD_MODES / sizeof DSD_MODES[0]; ++i) {
        if (strcmp(DSD_MODES[i].word, mode) == 0) {
            self->dsd_mode = DSD_MODES[i].mode;
        }
    }
    self->plugin = (TESK__OutputPlugin){
        .get_info = output_get_info,
        .get_supported_formats = output_get_supported_formats,
        .setup = output_setup,
        .teardown = output_teardown,
        .start = output_start,
        .get_local_time = output_get_local_time,
        .set_remote_time = output_set_remote_time,
        .stop = output_stop,
        .force_teardown = output_force_teardown,
        .set_software_volume = output_set_software_volume,
        .send_message = output_send_message,
        .add_message_listener = output_add_listener,
        .remove_message_listener = output_remove_listener,
        .get_output_delay = kind->offers_output_delay ? output_get_output_delay : NULL,
    };
    /* The "O" code takes another reference to config, so info and self->config are released
       independently in plugin_free. */
    self->info = json_pack("{s:O}", "config", config);
    if (self->info == NULL || TESK__output_message_listeners_init(&self->message_listeners, allocator) != 0) {
        plugin_free(self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* Comes after the last step that can fail, so no error path has a mutex to destroy. */
    pthread_mutex_init(&self->lock, NULL);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[output/%s] initialized", tag);
    *out_output = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

static void sink_delete(TESK__OutputPlugin* output)
{
    if (output == NULL) {
        return;
    }
    SinkOutputPlugin* self = (SinkOutputPlugin*)output;
    pthread_mutex_lock(&self->lock);
    locked_close_file(self); /* a caller that skipped the teardown still gets a whole file */
    pthread_mutex_unlock(&self->lock);
    pthread_mutex_destroy(&self->lock);
    plugin_free(self);
}

/* Differs from the capture constructor only in the SinkKind row it passes, which the object keeps
   for its whole life. */
ZC__Status TESK__null_output_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__OutputPlugin** out_output)
{
    return sink_new(&NULL_SINK, allocator, device, config, out_output);
}

void TESK__null_output_plugin_delete(TESK__OutputPlugin* output)
{
    sink_delete(output);
}

/* With this row, "supported_formats" and "clock_rate" in config have no effect; the sink runs in
   real time with the built-in formats. */
ZC__Status TESK__capture_output_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__OutputPlugin** out_output)
{
    return sink_new(&CAPTURE_SINK, allocator, device, config, out_output);
}

void TESK__capture_output_plugin_delete(TESK__OutputPlugin* output)
{
    sink_delete(output);
}
