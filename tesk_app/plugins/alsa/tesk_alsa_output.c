/* The ALSA output: record, configuration, formats and setup. The writer
 * thread, the clock and the teardowns are in tesk_alsa_output_writer.c. */
#define _GNU_SOURCE
#include "tesk_alsa_output_internal.h"
#include "tesk_output_support.h"

#include "mso_client.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The rate of the previous successful setup and the latest delay from the
 * controller state: process-wide, as the card is; guarded by the lock of
 * the (one) output. */
int sSavedSrate;
int64_t sSync_offset_ns;

/* Read in both directions: the constructor turns the config word into a mode, and dsd_mode_word
   turns the mode back into a word for the start-up lines. DSD_MODE_NONE has no row, so an unknown
   word leaves the mode at none and none prints through the fallback. */
static const struct {
    const char* word;
    DsdMode mode;
} DSD_MODES[] = {
    {"native", DSD_MODE_NATIVE},
    {"dop", DSD_MODE_DOP},
    {"dcs", DSD_MODE_DCS},
    {"native_or_dop", DSD_MODE_NATIVE_OR_DOP},
    {"native_or_dcs", DSD_MODE_NATIVE_OR_DCS},
    {"dop_or_native", DSD_MODE_DOP_OR_NATIVE},
    {"dcs_or_native", DSD_MODE_DCS_OR_NATIVE},
};

static const char* dsd_mode_word(DsdMode mode)
{
    for (size_t i = 0; i < sizeof DSD_MODES / sizeof DSD_MODES[0]; ++i) {
        if (DSD_MODES[i].mode == mode) {
            return DSD_MODES[i].word;
        }
    }
    return "none";
}

/* The >= leans on the order of the enum: from DSD_MODE_NATIVE_OR_DOP upwards there may be only
   combined modes. A new single mode placed up there would be taken as allowing native output. */
bool alsa_dsd_allows_native(DsdMode mode)
{
    return mode == DSD_MODE_NATIVE || mode >= DSD_MODE_NATIVE_OR_DOP;
}

/* Also depends on the enum order: DSD_MODE_NONE and DSD_MODE_NATIVE must stay below DSD_MODE_DOP,
   as each mode from there on permits packing DSD into PCM frames. */
bool alsa_dsd_allows_encapsulation(DsdMode mode)
{
    return mode >= DSD_MODE_DOP;
}

/* True only for the two modes that name encapsulation first. locked_open_device then skips the
   native attempt, provided the PCM carrier is among the supported formats. */
static bool dsd_prefers_encapsulation(DsdMode mode)
{
    return mode == DSD_MODE_DOP_OR_NATIVE || mode == DSD_MODE_DCS_OR_NATIVE;
}

/* Selects between the two encapsulations once native output is ruled out: a mode that mentions dcs
   gives DSD_MODE_DCS, the other encapsulating modes give DSD_MODE_DOP. */
static bool dsd_is_dcs(DsdMode mode)
{
    return mode == DSD_MODE_DCS || mode == DSD_MODE_NATIVE_OR_DCS || mode == DSD_MODE_DCS_OR_NATIVE;
}

/* err has to be a negative ALSA or errno code, since snd_strerror translates it. Callers that
   refuse something without a failed call set -EINVAL first. */
void alsa_log_error(AlsaOutputPlugin* self, const char* what, int err)
{
    TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "error in %s: %s (%d)", what, snd_strerror(err), err);
}

/* --- Configuration ----------------------------------------------------- */

static double config_number(json_t* config, const char* key, double fallback)
{
    /* json_number_value gives 0 for a missing key and for a value that is no number, so 0 serves
       as "not set". A configured 0 therefore also yields the fallback. */
    double value = json_number_value(json_object_get(config, key));
    return value != 0 ? value : fallback;
}

/* Fills supported_formats from the config in place of a probe. The first bad entry ends the parse
   with an error; the partly filled array stays in self, and the constructor releases it through
   plugin_free. */
static ZC__Status parse_supported_formats(AlsaOutputPlugin* self, json_t* list)
{
    static const char* const FIELDS[] = {"sample_type", "sample_rate", "bits_per_sample", "channels"};
    if (!json_is_array(list)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
            "[output/alsa] config was missing required array element 'supported_formats'");
        return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
    }
    size_t count = json_array_size(list);
    /* One spare element keeps the request above zero bytes for an empty list, so NULL can only
       mean that memory ran out. */
    self->supported_formats = ZC__new0(self->alloc, TESK__StreamFormat, count + 1);
    if (self->supported_formats == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        json_t* entry = json_array_get(list, i);
        /* Presence is checked for all four fields before any is read, so a missing field is
           reported by name rather than as an invalid value. An entry that is no object fails here
           too, because json_object_get returns NULL for it. */
        for (size_t f = 0; f < sizeof FIELDS / sizeof FIELDS[0]; ++f) {
            if (json_object_get(entry, FIELDS[f]) == NULL) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                    "[output/alsa] [%s] while parsing supported_formats, missing required field '%s'",
                    self->unique_id, FIELDS[f]);
                return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
            }
        }
        /* Zeroing leaves the subtype and the original MQA rate at 0, which matters because formats
           are later compared as whole records. */
        TESK__StreamFormat format = {0};
        const char* type = json_string_value(json_object_get(entry, "sample_type"));
        if (type != NULL && strcmp(type, "pcm") == 0) {
            format.sample_type = TESK__SAMPLE_TYPE_PCM;
        } else if (type != NULL && strcmp(type, "dsd") == 0) {
            format.sample_type = TESK__SAMPLE_TYPE_DSD;
        } else {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "[output/alsa] [%s] while parsing supported_formats, got invalid sample type '%s'", self->unique_id,
                type != NULL ? type : "(null)");
            return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
        }
        /* Pairs each key with the member it fills, so one loop applies the same range check to the
           three numbers. */
        struct {
            const char* key;
            int* field;
        } numbers[] = {
            {"sample_rate", &format.sample_rate},
            {"bits_per_sample", &format.bits_per_sample},
            {"channels", &format.channels},
        };
        for (size_t n = 0; n < sizeof numbers / sizeof numbers[0]; ++n) {
            /* Fractions are cut off, so 44100.7 becomes 44100, while 0.5 lies below 1 and is
               refused. Text in place of a number reads as 0 and is refused as well. */
            double value = json_number_value(json_object_get(entry, numbers[n].key));
            /* Out of the int range reads as 0 (invalid) rather than
             * converting undefinedly. */
            *numbers[n].field = value >= 1 && value <= INT32_MAX ? (int)value : 0;
            if (*numbers[n].field == 0) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                    "[output/alsa] [%s] while parsing supported_formats, got invalid %s", self->unique_id,
                    numbers[n].key);
                return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
            }
        }
        self->supported_formats[self->n_supported_formats++] = format;
        printf("[output/alsa] [%s] [hardcoded] supports %s format %d/%d/%d\n", self->unique_id, type,
            format.sample_rate, format.bits_per_sample, format.channels);
    }
    return ZC__STATUS_SUCCESS;
}

/* --- Format probe ------------------------------------------------------ */

static const snd_pcm_format_t PROBE_16[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_3LE,
    SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_S24_3BE,
    SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT_BE, SND_PCM_FORMAT_FLOAT64_LE,
    SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_UNKNOWN};
/* The PROBE lists say which sample formats can hold a given depth; their order does not affect the
   result, as one hit is enough. This one leaves out the 16-bit formats, but accepts 32-bit floats,
   whose precision covers 24 bits. */
static const snd_pcm_format_t PROBE_24[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_3BE,
    SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_FLOAT_LE,
    SND_PCM_FORMAT_FLOAT_BE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_UNKNOWN};
/* 32-bit floats are absent because they carry only 24 bits of precision; 64-bit floats hold a full
   32-bit sample. */
static const snd_pcm_format_t PROBE_32[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_FLOAT64_LE,
    SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_UNKNOWN};

/* Multiples of 44100 Hz: 64 stands for 2822400 Hz and 1024 for 45158400 Hz, which still fits an
   int. */
static const int DSD_MULTIPLES[] = {64, 128, 256, 512, 1024};

/* The native DSD formats with the divisor of their word rate, in the order
 * setup tries them. */
static const struct {
    snd_pcm_format_t format;
    /* The number of DSD bits in one word of a channel, hence the factor between the DSD rate and
       the frame rate ALSA is asked for: 2822400 Hz is 88200 frames in 32-bit words and 352800 in
       bytes. */
    int divisor;
} NATIVE_DSD[] = {
    {SND_PCM_FORMAT_DSD_U32_LE, 32},
    {SND_PCM_FORMAT_DSD_U32_BE, 32},
    {SND_PCM_FORMAT_DSD_U16_LE, 16},
    {SND_PCM_FORMAT_DSD_U16_BE, 16},
    {SND_PCM_FORMAT_DSD_U8, 8},
};

/* Appends a format unless an equal one is stored. The duplicate check is needed because a DSD rate
   can be found both natively and encapsulated, and both give the same record. Nothing here checks
   the capacity; the array must be large enough for the whole probe, see MAX_FORMATS. */
static void add_format(AlsaOutputPlugin* self, TESK__SampleType type, int rate, int bits, int channels)
{
    TESK__StreamFormat format = {type, rate, bits, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
    for (int i = 0; i < self->n_supported_formats; ++i) {
        if (TESK__stream_format_equals(&self->supported_formats[i], &format)) {
            return;
        }
    }
    self->supported_formats[self->n_supported_formats++] = format;
}

/* Starts again from the full configuration space, then fixes the sample format before testing the
   rate, so the rate is judged for that very format. Each test returns 0 when the device accepts,
   and direction 0 asks for the exact rate. */
static bool params_accept(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t format, unsigned rate)
{
    return snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_test_format(pcm, params, format) == 0
        && snd_pcm_hw_params_set_format(pcm, params, format) == 0
        && snd_pcm_hw_params_test_rate(pcm, params, rate, 0) == 0;
}

/* Succeeds when the device takes the rate and at least one format of the list. The test calls do
   not narrow params, so a single reset at the top serves the whole loop. The list must end in
   SND_PCM_FORMAT_UNKNOWN. */
static bool params_accept_any(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const snd_pcm_format_t* formats,
    unsigned rate)
{
    if (snd_pcm_hw_params_any(pcm, params) < 0 || snd_pcm_hw_params_test_rate(pcm, params, rate, 0) != 0) {
        return false;
    }
    for (; *formats != SND_PCM_FORMAT_UNKNOWN; ++formats) {
        if (snd_pcm_hw_params_test_format(pcm, params, *formats) == 0) {
            return true;
        }
    }
    return false;
}

/* Asks the device what it can play and stores the result in self. A failure is not returned but
   kept in get_supported_formats_status, so the plugin is still created and each later request for
   the formats, including the one in a setup, reports that status. */
static void probe_formats(AlsaOutputPlugin* self)
{
    /* Room for ten channel counts with 41 formats each: 6 multipliers times 2 base rates times 3
       depths gives 36 PCM formats, plus 5 DSD rates. Extending one of the tables or the channel
       loop means raising this number. */
    enum { MAX_FORMATS = 410 };
    self->supported_formats = ZC__new0(self->alloc, TESK__StreamFormat, MAX_FORMATS);
    if (self->supported_formats == NULL) {
        self->get_supported_formats_status = ZC__STATUS_OUT_OF_MEMORY;
        return;
    }
    /* The handle lives only as long as the probe and is closed on each way out, because an open
       handle could make the later open in a setup fail on a card that allows one user. */
    snd_pcm_t* pcm = NULL;
    int err = snd_pcm_open(&pcm, self->unique_id, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        alsa_log_error(self, "snd_pcm_open", err);
        self->get_supported_formats_status = TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
        return;
    }
    snd_pcm_hw_params_t* params = NULL;
    if (snd_pcm_hw_params_malloc(&params) < 0 || (err = snd_pcm_hw_params_any(pcm, params)) < 0) {
        alsa_log_error(self, "snd_pcm_hw_params_any", err);
        self->get_supported_formats_status = TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED;
        snd_pcm_hw_params_free(params);
        snd_pcm_close(pcm);
        return;
    }
    /* The range is set here, not read from the device. With 0 to 2, the loop below does its work
       for 1 and 2 channels and skips 3 to 10. */
    const int min_channels = 0;
    const int max_channels = 2;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] probing formats", self->unique_id);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s]     device supports channels range %d-%d",
        self->unique_id, min_channels, max_channels);
    for (int c = 1; c <= 10; ++c) {
        if (c < min_channels || c > max_channels) {
            continue;
        }
        /* Native DSD is tested at the word rate, not the DSD rate: for 2822400 Hz the 32-bit
           formats are tried at 88200, the 16-bit ones at 176400 and the 8-bit one at 352800. */
        if (alsa_dsd_allows_native(self->dsd_mode)) {
            for (size_t m = 0; m < sizeof DSD_MULTIPLES / sizeof DSD_MULTIPLES[0]; ++m) {
                int rate = DSD_MULTIPLES[m] * 44100;
                for (size_t f = 0; f < sizeof NATIVE_DSD / sizeof NATIVE_DSD[0]; ++f) {
                    if (params_accept(pcm, params, NATIVE_DSD[f].format, (unsigned)(rate / NATIVE_DSD[f].divisor))) {
                        add_format(self, TESK__SAMPLE_TYPE_DSD, rate, 1, c);
                        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
                            "[alsa] [%s] supports DSD format %d/%d/%d (Native)", self->unique_id, rate, 1, c);
                        /* One accepted word format is enough to offer the rate; locked_open_device
                           goes through the same table again to pick the format it really uses. */
                        break;
                    }
                }
            }
        }
        static const int MULTIPLIERS[] = {1, 2, 4, 8, 16, 32};
        static const int BASES[] = {44100, 48000};
        static const struct {
            int bits;
            const snd_pcm_format_t* formats;
        } DEPTHS[] = {{16, PROBE_16}, {24, PROBE_24}, {32, PROBE_32}};
        /* Covers 44100 to 1536000 Hz. Rates above max_pcm_rate are still tested, since they may be
           needed as carriers for DSD even though they are not offered as PCM. */
        for (size_t mi = 0; mi < sizeof MULTIPLIERS / sizeof MULTIPLIERS[0]; ++mi) {
            for (size_t b = 0; b < sizeof BASES / sizeof BASES[0]; ++b) {
                int rate = BASES[b] * MULTIPLIERS[mi];
                for (size_t d = 0; d < sizeof DEPTHS / sizeof DEPTHS[0]; ++d) {
                    if (!params_accept_any(pcm, params, DEPTHS[d].formats, (unsigned)rate)) {
                        continue;
                    }
                    /* Deliberately no early exit for a rate above the limit: at 352800 Hz with a
                       limit of 192000 no PCM format is added, yet the carrier check below must
                       still run for DSD128. */
                    if (rate <= self->max_pcm_rate) {
                        add_format(self, TESK__SAMPLE_TYPE_PCM, rate, DEPTHS[d].bits, c);
                        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] supports PCM format %d/%d/%d",
                            self->unique_id, rate, DEPTHS[d].bits, c);
                    }
                    /* The carrier is 24-bit PCM, so only that depth goes on to the DSD rates.
                       Testing them for the other depths would add nothing but duplicates. */
                    if (!alsa_dsd_allows_encapsulation(self->dsd_mode) || DEPTHS[d].bits != 24) {
                        continue;
                    }
                    for (size_t m = 0; m < sizeof DSD_MULTIPLES / sizeof DSD_MULTIPLES[0]; ++m) {
                        int dsd_rate = DSD_MULTIPLES[m] * 44100;
                        /* max_dsd_rate is a multiple like 64 or 256, not a rate in Hz. A carrier
                           frame takes 16 DSD bits per channel, so 64 * 44100 / 16 = 176400 matches
                           the PCM rate 44100 * 4. The 48000 family never matches. */
                        if (DSD_MULTIPLES[m] <= self->max_dsd_rate && dsd_rate / 16 == rate) {
                            add_format(self, TESK__SAMPLE_TYPE_DSD, dsd_rate, 1, c);
                            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
                                "[alsa] [%s] supports DSD format %d/%d/%d (Encapsulated)", self->unique_id, dsd_rate,
                                1, c);
                        }
                    }
                }
            }
        }
    }
    snd_pcm_hw_params_free(params);
    snd_pcm_close(pcm);
}

/* --- Hardware description ---------------------------------------------- */

static void get_hw_info(AlsaOutputPlugin* self, json_t* config)
{
    /* Everything here is descriptive: a failure is logged or passed over, self->info then lacks
       "alsa_device", and the constructor carries on. The handles start as NULL because the cleanup
       at the end can be reached before they are set. */
    snd_pcm_t* pcm = NULL;
    snd_pcm_info_t* info = NULL;
    snd_ctl_t* ctl = NULL;
    snd_ctl_card_info_t* card = NULL;
    int err = snd_pcm_open(&pcm, self->unique_id, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        alsa_log_error(self, "snd_pcm_open", err);
        return;
    }
    if (snd_pcm_info_malloc(&info) < 0 || (err = snd_pcm_info(pcm, info)) < 0) {
        alsa_log_error(self, "snd_pcm_info", err);
        goto done;
    }
    int card_index = snd_pcm_info_get_card(info);
    char name[32];
    (void)snprintf(name, sizeof name, "hw:%d", card_index); /* always fits */
    /* A negative index means the PCM belongs to no card, in which case there is no control device
       to ask. */
    if (card_index < 0 || snd_ctl_open(&ctl, name, 0) < 0 || snd_ctl_card_info_malloc(&card) < 0
        || snd_ctl_card_info(ctl, card) < 0) {
        goto done;
    }
    /* Created after the last jump to the cleanup, which therefore need not release it. A new jump
       added below would have to. */
    json_t* device = json_object();
    /* The strings belong to the card record. json_string copies them, so the record can be freed
       at the end while the JSON object lives on. */
    const struct {
        const char* key;
        const char* value;
    } fields[] = {
        {"id", snd_ctl_card_info_get_id(card)},
        {"name", snd_ctl_card_info_get_name(card)},
        {"longname", snd_ctl_card_info_get_longname(card)},
        {"mixername", snd_ctl_card_info_get_mixername(card)},
        {"components", snd_ctl_card_info_get_components(card)},
        {"driver", snd_ctl_card_info_get_driver(card)},
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (fields[i].value != NULL) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "pcm card %s %s", fields[i].key, fields[i].value);
            json_object_set_new(device, fields[i].key, json_string(fields[i].value));
        }
    }
    /* Only a JSON true turns the lookup off. The file is there for USB audio cards; for other
       cards the open fails and the entry is left out. */
    if (!json_is_true(json_object_get(config, "disable_usb_hw_info"))) {
        char path[64];
        (void)snprintf(path, sizeof path, "/proc/asound/card%d/usbid", card_index); /* always fits */
        FILE* file = fopen(path, "r");
        if (file != NULL) {
            char text[1024];
            /* One byte is held back for the terminator written below, so even a full read stays
               inside the buffer. */
            size_t n = fread(text, 1, sizeof text - 1, file);
            (void)fclose(file); /* read only */
            text[n] = '\0';
            text[strcspn(text, "\r\n")] = '\0';
            if (n > 0) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "pcm card usb id %s", text);
                json_object_set_new(device, "usbid", json_string(text));
            }
        }
    }
    /* Hands the reference to self->info, which keeps it until plugin_free.
       alsa_locked_update_signal_path puts the same object into each default signal path. */
    json_object_set_new(self->info, "alsa_device", device);
done:
    snd_ctl_card_info_free(card);
    if (ctl != NULL) {
        snd_ctl_close(ctl);
    }
    snd_pcm_info_free(info);
    snd_pcm_close(pcm);
}

/* --- Signal path and mixer --------------------------------------------- */

void alsa_locked_update_signal_path(AlsaOutputPlugin* self)
{
    /* Call with the lock held. The path is built in playing order: the steps of the software
       volume, then either the custom path or the default steps. The listeners are invoked under
       the lock, so they must not call a slot that takes it, as the mutex is not recursive. */
    json_t* path = json_array();
    if (self->soft_volume_signal_path != NULL) {
        if (!json_is_array(self->soft_volume_signal_path)) {
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_WARNING, "invalid software volume signal path: must be JSON_ARRAY");
            ZC__ASSERT(json_is_array(self->soft_volume_signal_path));
        }
        /* Adds references to the elements, leaving the stored array as it is for the next update. */
        json_array_extend(path, self->soft_volume_signal_path);
    }
    /* A custom path replaces both the encapsulation step and the output step, but not the steps of
       the software volume, which are already in front. */
    if (self->custom_signal_path != NULL) {
        output_support_append_signal_path(path, self->custom_signal_path, &self->origformat);
    } else {
        /* Goes by the mode the last setup really chose, not the configured one. With
           native_or_dop, the step appears only when the native attempt failed and DoP was used. */
        if (self->origformat.sample_type == TESK__SAMPLE_TYPE_DSD
            && (self->effective_dsd_mode == DSD_MODE_DOP || self->effective_dsd_mode == DSD_MODE_DCS)) {
            json_array_append_new(path, json_pack("{s:s, s:s, s:s}", "type", "dsd_encapsulate", "quality", "lossless",
                                            "method", self->effective_dsd_mode == DSD_MODE_DOP ? "dop" : "dcs"));
        }
        json_t* output = json_object();
        /* A borrowed reference, hence json_object_set, which takes its own; the _new variant would
           use up the one self->info holds. */
        json_t* device = json_object_get(self->info, "alsa_device");
        if (device != NULL) {
            json_object_set(output, "alsa_device", device);
        }
        json_object_set_new(output, "type", json_string("output"));
        json_object_set_new(output, "method", json_string("alsa"));
        json_object_set_new(output, "quality", json_string("lossless"));
        json_array_append_new(path, output);
    }
    /* The "o" gives the path to the message, so the one json_decref below releases both. A
       listener that wants to keep the message must take a reference. */
    json_t* message = json_pack("{s:o}", "signal_path", path);
    ZC__status_ignore(TESK__output_message_listeners_invoke(&self->message_listeners, message)); /* always 0 */
    json_decref(message);
}

/* Raises the card's own level to its maximum. It runs after the writer has started, and since a
   failure is only logged, playback goes on without it. */
static void locked_force_max_volume(AlsaOutputPlugin* self)
{
    char card[1024];
    /* The mixer belongs to the card, not to the PCM device, so the part from the comma on is
       dropped: "hw:1,0" becomes "hw:1". A name without a comma is used whole. */
    size_t length = strcspn(self->unique_id, ",");
    /* Equal length is refused too, because the terminator needs a byte of its own. */
    if (length >= sizeof card) {
        return;
    }
    memcpy(card, self->unique_id, length);
    card[length] = '\0';
    snd_mixer_t* mixer = NULL;
    int err = snd_mixer_open(&mixer, 0);
    if (err < 0) {
        alsa_log_error(self, "snd_mixer_open", err);
        return;
    }
    /* The three steps build on each other, so the chain stops at the first failure and remembers
       its name; one place then logs it and closes the mixer. */
    const char* failed = NULL;
    if ((err = snd_mixer_attach(mixer, card)) < 0) {
        failed = "snd_mixer_attach";
    } else if ((err = snd_mixer_selem_register(mixer, NULL, NULL)) < 0) {
        failed = "snd_mixer_selem_register";
    } else if ((err = snd_mixer_load(mixer)) < 0) {
        failed = "snd_mixer_load";
    }
    if (failed != NULL) {
        alsa_log_error(self, failed, err);
        snd_mixer_close(mixer);
        return;
    }
    /* Two flags, because the volume and the switch can sit on different elements. Only the first
       element of each kind is changed; later ones keep their settings. */
    bool volume_done = false;
    bool switch_done = false;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem != NULL; elem = snd_mixer_elem_next(elem)) {
        if (!volume_done && snd_mixer_selem_has_playback_volume(elem)) {
            long min = 0;
            long max = 0;
            snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
            (void)snd_mixer_selem_set_playback_volume_all(elem, max); /* a failure leaves the level as it was */
            volume_done = true;
        }
        if (!switch_done && snd_mixer_selem_has_playback_switch(elem)) {
            (void)snd_mixer_selem_set_playback_switch_all(elem, 1); /* a failure leaves it as it was */
            switch_done = true;
        }
    }
    snd_mixer_close(mixer);
}

/* --- Setup ------------------------------------------------------------- */

/* Stops a service that may hold the card. The argument list is fixed, so
 * nothing from outside reaches the command. */
static void stop_service(const char* name)
{
    /* The full path is run without a shell or a search of PATH. The cast only satisfies the
       parameter type of posix_spawn. The exit status is not examined, as the open that follows in
       the setup shows whether the card is available. */
    char* const argv[] = {"/bin/systemctl", "stop", (char*)name, NULL};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ) == 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0) {
        }
    }
}

/* Unlike in the PROBE lists, order counts here: locked_open_device takes the first entry the
   device accepts. Without software volume a 16-bit stream prefers its own width. */
static const snd_pcm_format_t ORDER_16[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_S32_LE,
    SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_S24_3LE,
    SND_PCM_FORMAT_S24_3BE, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_FLOAT_BE,
    SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_UNKNOWN};
/* Used when a software volume is set. Scaling a 16-bit sample down in a 16-bit container drops its
   low bits, so the wider formats come first and S16 is the last resort. */
static const snd_pcm_format_t ORDER_16_LARGER[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE,
    SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_3BE,
    SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_FLOAT_BE, SND_PCM_FORMAT_FLOAT64_BE,
    SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_UNKNOWN};
static const snd_pcm_format_t ORDER_24[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_S24_3LE,
    SND_PCM_FORMAT_S24_3BE, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_FLOAT_LE,
    SND_PCM_FORMAT_FLOAT_BE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_UNKNOWN};
/* Differs from ORDER_24 in placing the floats ahead of the 24-bit integers, which have no spare
   bits for a scaled sample. */
static const snd_pcm_format_t ORDER_24_LARGER[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE,
    SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT_BE, SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_FLOAT64_BE,
    SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_3BE,
    SND_PCM_FORMAT_UNKNOWN};
/* There is no larger variant, as each entry already holds 32 bits. 32-bit floats are left out for
   their lower precision. */
static const snd_pcm_format_t ORDER_32[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE, SND_PCM_FORMAT_FLOAT64_LE,
    SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_UNKNOWN};

/* The bits pcmformat takes when a larger sample is preferred and the device
 * format is chosen: its own width for integer formats, 32 for floats. */
static int widened_bits(snd_pcm_format_t format, int bits)
{
    /* A 16-bit stream becomes 32 with S32_LE, 24 with S24_3LE and stays 16 with S16_LE. The width
       never shrinks. */
    switch (format) {
    case SND_PCM_FORMAT_S32_LE:
    case SND_PCM_FORMAT_S32_BE:
    case SND_PCM_FORMAT_FLOAT_LE:
    case SND_PCM_FORMAT_FLOAT_BE:
    case SND_PCM_FORMAT_FLOAT64_LE:
    case SND_PCM_FORMAT_FLOAT64_BE:
        return 32;
    case SND_PCM_FORMAT_S24_LE:
    case SND_PCM_FORMAT_S24_BE:
    case SND_PCM_FORMAT_S24_3LE:
    case SND_PCM_FORMAT_S24_3BE:
        return bits < 24 ? 24 : bits;
    default:
        return bits;
    }
}

/* Sets the channel count, or the largest the device allows. */
static ZC__Status set_channels(AlsaOutputPlugin* self, snd_pcm_hw_params_t* params, int channels)
{
    /* The count obtained goes to hw_channels, while pcmformat keeps that of the stream, so the two
       can differ: a mono stream on a device that only takes stereo leaves 1 in pcmformat and 2 in
       hw_channels. */
    int err = snd_pcm_hw_params_set_channels(self->pcm, params, (unsigned)channels);
    if (err < 0) {
        alsa_log_error(self, "failed to snd_pcm_hw_params_set_channels exactly. trying to set max channels instead",
            err);
        unsigned last = 0;
        err = snd_pcm_hw_params_set_channels_last(self->pcm, params, &last);
        if (err < 0) {
            alsa_log_error(self, "snd_pcm_hw_params_set_channels_last", err);
            return TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
        }
        channels = (int)last;
    }
    self->hw_channels = channels;
    return ZC__STATUS_SUCCESS;
}

/* Compares whole formats through TESK__stream_format_equals. An empty list contains nothing, so a
   setup against it is refused. */
static bool formats_contain(const TESK__StreamFormat* formats, size_t count, const TESK__StreamFormat* format)
{
    for (size_t i = 0; i < count; ++i) {
        if (TESK__stream_format_equals(&formats[i], format)) {
            return true;
        }
    }
    return false;
}

/* Tells the device which speaker each channel is for. Mono and stereo keep the device's default,
   and a failure is only logged, since the stream can play without a map. */
static void set_chmap(AlsaOutputPlugin* self, int channels)
{
    static const unsigned FULL[] = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RL,
        SND_CHMAP_RR, SND_CHMAP_RLC, SND_CHMAP_RRC};
    static const unsigned MAPS[][7] = {
        {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC},
        {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR},
        {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_RL, SND_CHMAP_RR},
        {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR},
        {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_RC},
    };
    if (channels <= 2) {
        return;
    }
    /* The positions follow the header in the same block, one unsigned per channel, so the size
       depends on the count. */
    snd_pcm_chmap_t* map = malloc(sizeof *map + sizeof(unsigned) * (size_t)channels);
    if (map == NULL) {
        return;
    }
    map->channels = (unsigned)channels;
    for (int i = 0; i < channels; ++i) {
        /* 3 to 7 channels use the row at channels - 3, so 5 channels read MAPS[2]: front left,
           right, centre, rear left, rear right. From 8 on FULL is used, and a ninth or later
           channel is marked unknown because FULL ends at 8. */
        map->pos[i] = channels <= 7 ? MAPS[channels - 3][i] : i < 8 ? FULL[i] : SND_CHMAP_UNKNOWN;
    }
    int err = snd_pcm_set_chmap(self->pcm, map);
    if (err < 0) {
        alsa_log_error(self, "snd_pcm_set_chmap", err);
    }
    free(map);
}

/* Call with the lock held. "sync_offset_ns" is either one number for all formats or an array of
   entries chosen by rate and, optionally, subtype. When it is neither, or nothing matches, the
   current offset stays in force. */
void alsa_locked_apply_sync_offset(AlsaOutputPlugin* self, const TESK__StreamFormat* format)
{
    json_t* setting = json_object_get(self->config, "sync_offset_ns");
    if (json_is_number(setting)) {
        /* The value is in nanoseconds and is bounded before it is stored; the log line shows it in
           milliseconds, so 5000000 is logged as 5. */
        self->sync_offset_ns = output_support_bounded_offset_ns(json_number_value(setting));
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "\33[33m[ALSA] [%s].%d Set sync_offset_ns to %d.\33[0m",
            self->unique_id, 1858, (int)(self->sync_offset_ns / 1000000));
        return;
    }
    if (!json_is_array(setting)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "\33[33m[ALSA] [%s].%d sync_offset_ns %lld ms at %d Hz.\33[0m",
            self->unique_id, 1862, (long long)(self->sync_offset_ns / 1000000), format->sample_rate);
        return;
    }
    static const struct {
        const char* word;
        TESK__SampleSubtype subtype;
    } SUBTYPES[] = {{"mqa", TESK__SAMPLE_SUBTYPE_MQA}, {"mqa_core", TESK__SAMPLE_SUBTYPE_MQA_CORE}};
    size_t i;
    json_t* entry;
    /* The first match wins. An entry without a subtype fits any stream of its rate, so it hides a
       more specific entry for the same rate that comes later in the array. */
    json_array_foreach(setting, i, entry)
    {
        json_t* rate = json_object_get(entry, "sample_rate");
        json_t* offset = json_object_get(entry, "offset");
        /* A malformed entry ends the whole search rather than being skipped, so the entries behind
           it are not used and the offset stays unchanged. */
        if (!json_is_number(rate) || !json_is_number(offset)) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ALSA] [%s] invalid config entry for sync_offset_ns at index %d",
                self->unique_id, (int)i);
            return;
        }
        /* The rate must match exactly; there is no fallback to the nearest one. */
        if (json_number_value(rate) != format->sample_rate) {
            continue;
        }
        const char* subtype = json_string_value(json_object_get(entry, "sample_subtype"));
        if (subtype != NULL) {
            size_t s = 0;
            /* The bound is tested before the compare, so an unknown word stops the loop at the
               table size, which the next check treats as an invalid entry. */
            while (s < sizeof SUBTYPES / sizeof SUBTYPES[0] && strcmp(SUBTYPES[s].word, subtype) != 0) {
                ++s;
            }
            if (s == sizeof SUBTYPES / sizeof SUBTYPES[0]) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
                    "[ALSA] [%s] invalid sample subtype for sync_offset_ns at index %d: '%s'", self->unique_id, (int)i,
                    subtype);
                return;
            }
            if (SUBTYPES[s].subtype != format->sample_subtype) {
                continue;
            }
        }
        self->sync_offset_ns = output_support_bounded_offset_ns(json_number_value(offset));
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "\33[33m[ALSA] [%s].%d Set sync_offset_ns to %lld.\33[0m",
            self->unique_id, 1847, (long long)self->sync_offset_ns);
        return;
    }
}

/* Steps 4 to 13 of a setup, lock held: the device opened and configured
 * for the format, or the failure status. */
static ZC__Status locked_open_device(AlsaOutputPlugin* self, const TESK__StreamFormat* format, const char* text,
    TESK__StreamFormat* formats, size_t nformats)
{
    /* The list already leaves out formats the software volume cannot handle, so those are refused
       here before any device is touched. */
    if (!formats_contain(formats, nformats, format)) {
        return TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "opening [%s] %d/%d/%d", text, format->sample_rate,
        format->bits_per_sample, format->channels);
    if (format->sample_subtype == TESK__SAMPLE_SUBTYPE_MQA || format->sample_subtype == TESK__SAMPLE_SUBTYPE_MQA_CORE) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ALSA] [%s] Audio content is %s, ORFS=%d", self->unique_id,
            format->sample_subtype == TESK__SAMPLE_SUBTYPE_MQA ? "MQA" : "MQA_CORE", format->mqa_original_sample_rate);
    }

    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "out_mso/output_setup: Test for alsaloop/bluealsa-aplay");
    /* A trial open to see whether the card is free. If it is not, two services that may hold it
       are stopped, and stop_service waits for each command to end. The trial handle must be closed
       again, or it could itself block the open below. */
    snd_pcm_t* probe = NULL;
    if (snd_pcm_open(&probe, self->unique_id, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "out_mso/output_setup: failed open, stop services");
        stop_service("usbaudio");
        stop_service("bluealsa-aplay");
    } else {
        snd_pcm_close(probe);
    }

    TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "out_mso/output_setup: Set the MSO appropriately");
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "out_mso/output_setup: mso_set(zaph)");
    /* Power and input are set before the PCM is opened. The third argument is the same false in
       both calls, and the inner quotes of the input are part of the value. */
    mso_set_bool("/powerIsOn", true, false);
    mso_set("/input", "\"zaph\"", false);

    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "out_mso/output_setup: snd_pcm_open");
    int err = snd_pcm_open(&self->pcm, self->unique_id, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        /* Resets the handle so that a later setup, which closes any non-NULL pcm, does not act on
           a failed open. After the failures further down the handle stays open and the next setup
           closes it. */
        self->pcm = NULL;
        alsa_log_error(self, "snd_pcm_open", err);
        return TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    }
    snd_pcm_hw_params_t* params = NULL;
    if ((err = snd_pcm_hw_params_malloc(&params)) < 0 || (err = snd_pcm_hw_params_any(self->pcm, params)) < 0) {
        alsa_log_error(self, "snd_pcm_hw_params_any", err);
        snd_pcm_hw_params_free(params);
        return TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED;
    }
    ZC__Status status = ZC__STATUS_SUCCESS;
/* Logs err, sets status and leaves through out, so err must hold a negative code before it is
   used. It ends at the #undef because it depends on the local names of this function. */
#define FAIL(what, code)                                                                                               \
    do {                                                                                                               \
        alsa_log_error(self, what, err);                                                                               \
        status = code;                                                                                                 \
        goto out;                                                                                                      \
    } while (0)
    if ((err = snd_pcm_hw_params_set_access(self->pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        FAIL("snd_pcm_hw_params_set_access", TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED);
    }
    /* Cleared first, so a PCM stream after a DSD one does not inherit the old mode and show an
       encapsulation step in its signal path. */
    self->effective_dsd_mode = DSD_MODE_NONE;
    bool native = false;
    if (format->sample_type == TESK__SAMPLE_TYPE_DSD && alsa_dsd_allows_native(self->dsd_mode)) {
        /* The PCM format that would carry this stream encapsulated: 2822400 Hz DSD becomes 176400
           Hz at 24 bits, 16 of them holding DSD data. */
        TESK__StreamFormat carrier
            = {TESK__SAMPLE_TYPE_PCM, format->sample_rate / 16, 24, format->channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
        /* Native is skipped only if encapsulation is preferred and the carrier is supported. With
           dop_or_native on a card without the carrier format, the native attempt still takes
           place. */
        if (!(dsd_prefers_encapsulation(self->dsd_mode) && formats_contain(formats, nformats, &carrier))) {
            status = set_channels(self, params, format->channels);
            if (status != ZC__STATUS_SUCCESS) {
                goto out;
            }
            for (size_t f = 0; f < sizeof NATIVE_DSD / sizeof NATIVE_DSD[0] && !native; ++f) {
                if (snd_pcm_hw_params_set_format(self->pcm, params, NATIVE_DSD[f].format) == 0
                    && snd_pcm_hw_params_set_rate(
                           self->pcm, params, (unsigned)(format->sample_rate / NATIVE_DSD[f].divisor), 0)
                        == 0) {
                    self->hw_format = NATIVE_DSD[f].format;
                    /* Keeps the type and bits of the stream but switches to the word rate, so that
                       the buffer size below is computed in device frames: 2822400 Hz in 32-bit
                       words gives 88200. */
                    self->pcmformat = *format;
                    self->pcmformat.sample_rate = format->sample_rate / NATIVE_DSD[f].divisor;
                    self->effective_dsd_mode = DSD_MODE_NATIVE;
                    native = true;
                }
            }
        }
    }
    /* Reached by PCM, by DSD meant for encapsulation and by DSD whose native attempt failed. In
       the last case a mode that allows no encapsulation leaves pcmformat as DSD, which is refused
       just below. */
    if (!native) {
        if (format->sample_type == TESK__SAMPLE_TYPE_DSD && alsa_dsd_allows_encapsulation(self->dsd_mode)) {
            self->pcmformat = (TESK__StreamFormat){
                TESK__SAMPLE_TYPE_PCM, format->sample_rate / 16, 24, format->channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
            self->effective_dsd_mode = dsd_is_dcs(self->dsd_mode) ? DSD_MODE_DCS : DSD_MODE_DOP;
        } else {
            self->pcmformat = *format;
        }
        if (self->pcmformat.sample_type != TESK__SAMPLE_TYPE_PCM) {
            err = -EINVAL;
            FAIL("snd_pcm_hw_params_set_format", TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
        }
        /* Tests the type of the stream, not that of pcmformat, which is PCM for encapsulated DSD
           too. Such frames must reach the card bit for bit, so they are never widened for the
           volume. */
        bool larger = self->volume != NULL && format->sample_type == TESK__SAMPLE_TYPE_PCM;
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "out_mso/output_setup: prefer larger samples = %d", larger);
        const snd_pcm_format_t* order = NULL;
        /* Other depths are refused: there is no order of device formats for them. */
        switch (self->pcmformat.bits_per_sample) {
        case 16:
            order = larger ? ORDER_16_LARGER : ORDER_16;
            break;
        case 24:
            order = larger ? ORDER_24_LARGER : ORDER_24;
            break;
        case 32:
            order = ORDER_32;
            break;
        default:
            status = TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
            goto out;
        }
        /* The test returns 0 for an accepted format, so the loop stops at the first one the device
           takes or at the end marker. */
        while (*order != SND_PCM_FORMAT_UNKNOWN && snd_pcm_hw_params_test_format(self->pcm, params, *order) != 0) {
            ++order;
        }
        if (*order == SND_PCM_FORMAT_UNKNOWN) {
            err = -EINVAL;
            FAIL("snd_pcm_hw_params_set_format", TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
        }
        self->hw_format = *order;
        /* Keeps pcmformat in step with the wider container, so the volume, which is set up with
           pcmformat for PCM streams, works at that width. A 16-bit stream on S32_LE is handled as
           32 bits from here on. */
        if (larger) {
            self->pcmformat.bits_per_sample = widened_bits(*order, self->pcmformat.bits_per_sample);
        }
        if ((err = snd_pcm_hw_params_set_format(self->pcm, params, self->hw_format)) < 0) {
            FAIL("snd_pcm_hw_params_set_format", TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ALSA] [%s] using hw pcmformat %s bitspersample %d",
            self->unique_id, snd_pcm_format_name(self->hw_format), self->pcmformat.bits_per_sample);
        /* Direction 0 demands the exact rate; a near one would play at the wrong speed. */
        if ((err = snd_pcm_hw_params_set_rate(self->pcm, params, (unsigned)self->pcmformat.sample_rate, 0)) < 0) {
            FAIL("snd_pcm_hw_params_set_rate", TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
        }
        status = set_channels(self, params, self->pcmformat.channels);
        if (status != ZC__STATUS_SUCCESS) {
            goto out;
        }
    }

    /* Two periods are a request. The call below writes back what the device grants, and the sizes
       that follow use that number. */
    self->periods = 2;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ALSA] [%s] Requesting %d periods", self->unique_id,
        (int)self->periods);
    if ((err = snd_pcm_hw_params_set_periods_near(self->pcm, params, &self->periods, NULL)) < 0) {
        FAIL("snd_pcm_hw_params_set_periods_near", TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED);
    }
    /* At 44100 Hz and 0.04 seconds this asks for 1764 frames, 882 in each of two periods. The
       buffer call then replaces frames with the size the device chose. */
    snd_pcm_uframes_t frames = (snd_pcm_uframes_t)(int)(self->pcmformat.sample_rate * self->buffer_duration_secs);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[ALSA] [%s] Requesting %d frames/buffer (%d frames/period)",
        self->unique_id, (int)frames, (int)(frames / self->periods));
    if ((err = snd_pcm_hw_params_set_buffer_size_near(self->pcm, params, &frames)) < 0) {
        FAIL("snd_pcm_hw_params_set_buffer_size_near", TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED);
    }
    /* Computed again from the granted sizes, not the requested ones; a remainder of the division
       is dropped. */
    self->pcm_samples_per_buf = (int)(frames / self->periods);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
        "[ALSA] [%s] Initialized with %d periods with %d frames/period and %d frames/buffer", self->unique_id,
        (int)self->periods, self->pcm_samples_per_buf, (int)frames);
    /* Tries up to four times with 100 ms between attempts, so a lasting refusal costs about 300
       ms, with the lock held all the while. */
    for (int attempt = 0;; ++attempt) {
        err = snd_pcm_hw_params(self->pcm, params);
        if (err >= 0) {
            break;
        }
        if (attempt == 3) {
            FAIL("snd_pcm_hw_params", TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
        }
        nanosleep(&(struct timespec){0, 100000000L}, NULL);
    }
    /* Uses hw_channels, the count the card was really configured with, and comes after
       snd_pcm_hw_params because a map can only be set on a configured stream. */
    set_chmap(self, self->hw_channels);
#undef FAIL
/* Shared by success and failure: the parameters are needed no longer once installed, while
   self->pcm is left open on both paths. */
out:
    snd_pcm_hw_params_free(params);
    return status;
}

/* Replaces whatever is playing with an output for the new format. The old one is detached under
   the lock and finished outside it, then the device is opened under the lock again. On success
   cb_setup is left to alsa_locked_start_writer; on failure it is called here with an invalid
   token. */
static void output_setup(TESK__OutputPlugin* plugin, const TESK__StreamFormat* format,
    TESK__OutputSetupCallback cb_setup, void* setup_userdata, TESK__OutputLostCallback cb_lost, void* lost_userdata)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    char text[TESK__STREAM_FORMAT_MAX_STRLEN];
    TESK__stream_format_to_string(format, text);

    pthread_mutex_lock(&self->lock);
    /* Marks this setup as the latest. The lock is released further down, and if a second setup
       then takes token 2, the first one, holding token 1, sees the difference and gives up. */
    int token = self->current_token = self->next_token++;
    OutputTaken taken;
    bool kicked = alsa_locked_take_output(self, "kicking off old output", &taken);
    pthread_mutex_unlock(&self->lock);
    /* Done without the lock: finishing may join the writer thread, which itself takes the lock, so
       joining with it held would never end. */
    if (kicked) {
        if (taken.join) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] joining thread", self->unique_id);
        }
        json_t* reason = json_pack("{s:s}", "reason", "setup");
        output_support_finish_taken(&taken, reason);
        json_decref(reason);
    }

    pthread_mutex_lock(&self->lock);
    ZC__Status status = ZC__STATUS_SUCCESS;
    TESK__StreamFormat* formats = NULL;
    size_t nformats = 0;
    /* Compared only after the lock is taken again, as another caller may have moved current_token
       in between. The loser reports DEVICE_OPEN_FAILED and leaves the stream and device of the
       winner alone. */
    if (self->current_token != token) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "alsa output setup: lost the race");
        status = TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    } else {
        /* Leftovers of an earlier output or of a setup that failed after the open are released
           here; the card may refuse a second open while the old handle exists. */
        if (self->stream != NULL) {
            TESK__stream_decref(self->stream);
            self->stream = NULL;
        }
        if (self->pcm != NULL) {
            snd_pcm_close(self->pcm);
            self->pcm = NULL;
        }
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "\33[33m[output/alsa] MSO: alsa output setup: format is %s\33[0m",
            text);
        /* The list is a private copy from the default allocator and is freed with the same
           allocator once the lock is released. */
        status = alsa_locked_get_supported_formats(self, ZC__allocator_default(NULL), &nformats, &formats);
        if (status == ZC__STATUS_SUCCESS) {
            status = locked_open_device(self, format, text, formats, nformats);
        }
    }
    if (status == ZC__STATUS_SUCCESS) {
        /* The writer is started only after the device is fully configured. Its status replaces the
           one from the open, so a failed start also reaches the failure callback below. */
        status = alsa_locked_start_writer(self, format, cb_setup, setup_userdata, cb_lost, lost_userdata);
    }
    if (status == ZC__STATUS_SUCCESS) {
        if (self->force_max_volume) {
            locked_force_max_volume(self);
        }
        /* Compares the rate of the stream, not that of a DSD carrier. sSavedSrate begins at 0, so
           the first successful setup also waits. The lock is kept during the two seconds, which
           holds up the other slots that need it. */
        if (format->sample_rate != sSavedSrate) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "\33[33m[ALSA] Sleep(2) on changed srate from %d to %d.\33[0m",
                sSavedSrate, format->sample_rate);
            nanosleep(&(struct timespec){2, 0}, NULL);
        }
        sSavedSrate = format->sample_rate;
        /* Comes last in this block, since the path depends on effective_dsd_mode and origformat,
           both of which must describe the new stream. */
        alsa_locked_update_signal_path(self);
    }
    /* Copied while the lock is held, because output_set_software_volume or another setup may
       change the members as soon as it is released. */
    TESK__OutputSoftwareVolume* volume = self->volume;
    TESK__StreamFormat volume_format = format->sample_type == TESK__SAMPLE_TYPE_DSD ? self->origformat : self->pcmformat;
    pthread_mutex_unlock(&self->lock);
    ZC__free(ZC__allocator_default(NULL), formats);
    /* Called without the lock, so the volume is free to call back into the plugin. PCM streams
       pass the possibly widened pcmformat, DSD streams origformat instead of the carrier or word
       rate. */
    if (status == ZC__STATUS_SUCCESS && volume != NULL) {
        int delay = 0;
        ZC__status_ignore(volume->setup(volume->userdata, &volume_format, &delay)); /* as the card plays */
        /* The writer, already running, reads it under the lock. */
        pthread_mutex_lock(&self->lock);
        self->volume_delay = delay;
        pthread_mutex_unlock(&self->lock);
    }
    /* Also outside the lock, so the callback may start another setup at once. */
    if (status != ZC__STATUS_SUCCESS) {
        cb_setup(setup_userdata, status, TESK__OUTPUT_TOKEN_INVALID);
    }
}

/* --- The remaining slots ----------------------------------------------- */

ZC__Status alsa_locked_get_supported_formats(
    AlsaOutputPlugin* self, ZC__Allocator* alloc, size_t* out_count, TESK__StreamFormat** out_formats)
{
    /* A failed probe is remembered, so each request repeats its status until the plugin is created
       anew. */
    if (self->get_supported_formats_status != ZC__STATUS_SUCCESS) {
        return self->get_supported_formats_status;
    }
    /* The caller owns the copy and must free it with the allocator it passed. The spare element
       keeps an empty list from looking like a failed allocation. */
    TESK__StreamFormat* copy = ZC__new0(alloc, TESK__StreamFormat, (size_t)self->n_supported_formats + 1);
    if (copy == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    size_t count = 0;
    for (int i = 0; i < self->n_supported_formats; ++i) {
        /* With a software volume set, only the formats it supports are listed. The result can thus
           change when a volume is set or removed, although supported_formats itself does not. */
        if (self->volume != NULL
            && self->volume->supports_format(self->volume->userdata, &self->supported_formats[i]) != ZC__STATUS_SUCCESS) {
            continue;
        }
        copy[count++] = self->supported_formats[i];
    }
    *out_count = count;
    *out_formats = copy;
    return ZC__STATUS_SUCCESS;
}

/* The public slot only adds the lock; output_setup calls the locked variant directly because it
   already holds it. */
static ZC__Status output_get_supported_formats(
    TESK__OutputPlugin* plugin, ZC__Allocator* alloc, size_t* out_count, TESK__StreamFormat** out_formats)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    ZC__Status status = alsa_locked_get_supported_formats(self, ZC__allocator_default(alloc), out_count, out_formats);
    pthread_mutex_unlock(&self->lock);
    return status;
}

/* Returns the shared object with an added reference, not a copy. The caller must release it with
   json_decref and should not alter it. */
static ZC__Status output_get_info(TESK__OutputPlugin* plugin, json_t** out_info)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "output_get_info");
    *out_info = json_incref(self->info);
    return ZC__STATUS_SUCCESS;
}

/* Stores a bare pointer; NULL removes the volume. The object must outlive its use, including a
   setup in progress, which calls it after releasing the lock. The choice of device format follows
   the new volume only at the next setup. */
static ZC__Status output_set_software_volume(TESK__OutputPlugin* plugin, TESK__OutputSoftwareVolume* volume)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    self->volume = volume;
    pthread_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

/* Takes its own reference and gives up the old one, then tells the listeners at once while still
   holding the lock. NULL removes the volume steps from the path. */
static ZC__Status output_set_software_volume_signal_path(TESK__OutputPlugin* plugin, json_t* path)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    pthread_mutex_lock(&self->lock);
    json_decref(self->soft_volume_signal_path);
    self->soft_volume_signal_path = json_incref(path);
    alsa_locked_update_signal_path(self);
    pthread_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

/* Only logs the message. JSON_ENCODE_ANY is needed for values that are neither object nor array,
   for which json_dumps would otherwise return NULL. */
static ZC__Status output_send_message(TESK__OutputPlugin* plugin, json_t* message)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)plugin;
    char* text = json_dumps(message, JSON_COMPACT | JSON_ENCODE_ANY);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[alsa] [%s] GOT MESSAGE %s", self->unique_id,
        text != NULL ? text : "");
    free(text);
    return ZC__STATUS_SUCCESS;
}

/* Does not take self->lock. alsa_locked_update_signal_path invokes the listeners with it held, so
   taking it here would block a listener that registers another one. */
static ZC__Status output_add_listener(TESK__OutputPlugin* plugin, TESK__OutputMessageCallback cb, void* userdata)
{
    return TESK__output_message_listeners_add(&((AlsaOutputPlugin*)plugin)->message_listeners, cb, userdata);
}

static ZC__Status output_remove_listener(TESK__OutputPlugin* plugin, TESK__OutputMessageCallback cb, void* userdata)
{
    return TESK__output_message_listeners_remove(&((AlsaOutputPlugin*)plugin)->message_listeners, cb, userdata);
}

/* Works like the software volume variant, but replaces the output part of the path. NULL brings
   back the default steps. */
ZC__Status TESK__alsa_mso_output_plugin_update_signal_path(TESK__OutputPlugin* output, json_t* custom_signal_path)
{
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)output;
    pthread_mutex_lock(&self->lock);
    json_decref(self->custom_signal_path);
    self->custom_signal_path = json_incref(custom_signal_path);
    alsa_locked_update_signal_path(self);
    pthread_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

/* --- Life cycle -------------------------------------------------------- */

static void plugin_free(AlsaOutputPlugin* self)
{
    /* Serves both the constructor's failure paths and the delete. Members not set yet are NULL
       from the zeroed allocation. The mutex is not touched, because the constructor can only fail
       before creating it and the delete destroys it beforehand. */
    TESK__output_message_listeners_destroy(&self->message_listeners);
    json_decref(self->info);
    json_decref(self->config);
    json_decref(self->custom_signal_path);
    json_decref(self->soft_volume_signal_path);
    ZC__free(self->alloc, self->supported_formats);
    ZC__free(self->alloc, self->unique_id);
    ZC__free(self->alloc, self);
}

/* Builds the plugin from the config: device check, settings, slots, hardware description, formats,
   and at the end the delay callback. Settings come before the probe because it reads the DSD mode
   and rate limits. out_output is written only on success. */
ZC__Status TESK__alsa_mso_output_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__OutputPlugin** out_output)
{
    const char* name = json_string_value(json_object_get(config, "device"));
    if (name == NULL) {
        return TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG;
    }
    /* Catches a wrong or busy device before anything is allocated. Only a JSON true skips it,
       which allows the plugin to be created while the device is absent. */
    if (!json_is_true(json_object_get(config, "skip_startup_device_check"))) {
        snd_pcm_t* pcm = NULL;
        if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            return TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
        }
        snd_pcm_close(pcm);
    }
    allocator = ZC__allocator_default(allocator);
    AlsaOutputPlugin* self = ZC__new0(allocator, AlsaOutputPlugin, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = TESK__device_get_log(device);
    /* No output is current until the first setup, which takes token 1. */
    self->current_token = TESK__OUTPUT_TOKEN_INVALID;
    self->next_token = 1;
    self->state = ALSA_IDLE;
    self->unique_id = ZC__allocator_strdup(allocator, name);
    /* The reference keeps the config alive for later reads: alsa_locked_apply_sync_offset looks up
       the offset in it for a given format. */
    self->config = json_incref(config);
    if (self->unique_id == NULL || TESK__output_message_listeners_init(&self->message_listeners, allocator) != 0) {
        plugin_free(self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }

    self->buffer_duration_secs = config_number(config, "buffer_duration", 0.04);
    self->force_max_volume = json_is_true(json_object_get(config, "force_max_volume"));
    json_t* signal_path = json_object_get(config, "signal_path");
    /* A deep copy, so later changes to the config do not alter the path. Anything but an array
       counts as no custom path. */
    self->custom_signal_path = json_is_array(signal_path) ? json_deep_copy(signal_path) : NULL;
    self->resync_delay_secs = config_number(config, "resync_delay", 0.1);
    self->max_pcm_rate = 192000;
    json_t* max_dsd = json_object_get(config, "max_dsd_rate");
    double max_dsd_value = json_number_value(max_dsd);
    /* A multiple of 44100 Hz: 256 admits encapsulated DSD64, DSD128 and DSD256. Missing or out of
       range gives 1024, the highest entry of DSD_MULTIPLES, and thus no limit. */
    self->max_dsd_rate = max_dsd_value >= 1 && max_dsd_value <= INT32_MAX ? (int)max_dsd_value : 1024;
    self->dsd_mode = DSD_MODE_NONE;
    const char* mode = json_string_value(json_object_get(config, "dsd_mode"));
    for (size_t i = 0; mode != NULL && i < sizeof DSD_MODES / sizeof DSD_MODES[0]; ++i) {
        if (strcmp(DSD_MODES[i].word, mode) == 0) {
            self->dsd_mode = DSD_MODES[i].mode;
        }
    }
    printf("\33[33m[output/alsa] initializing output uniqueid=%s\33[0m\n", self->unique_id);
    printf("[output/alsa] preferred buffer duration=%fs\33[0m\n", self->buffer_duration_secs);
    printf("[output/alsa] force_max_volume=%d\33[0m\n", self->force_max_volume);
    printf("[output/alsa] resync delay=%fs\33[0m\n", self->resync_delay_secs);
    printf("[ALSA] max pcm rate=%d\n", self->max_pcm_rate);
    printf("[output/alsa] max dsd rate=%d\n", self->max_dsd_rate);
    printf("[output/alsa] dsd_mode=%s\n", dsd_mode_word(self->dsd_mode));

    /* The slots cast the plugin pointer straight back to AlsaOutputPlugin, which is valid only
       while this member is the first of the record. */
    self->plugin = (TESK__OutputPlugin){
        .get_info = output_get_info,
        .get_supported_formats = output_get_supported_formats,
        .setup = output_setup,
        .teardown = alsa_output_teardown,
        .start = alsa_output_start,
        .get_local_time = alsa_output_get_local_time,
        .set_remote_time = alsa_output_set_remote_time,
        .stop = alsa_output_stop,
        .force_teardown = alsa_output_force_teardown,
        .set_software_volume = output_set_software_volume,
        .set_software_volume_signal_path = output_set_software_volume_signal_path,
        .send_message = output_send_message,
        .add_message_listener = output_add_listener,
        .remove_message_listener = output_remove_listener,
        .get_output_delay = alsa_output_get_output_delay,
    };
    /* The capital O adds a reference, so self->config keeps its own. It must exist before
       get_hw_info, which stores the card description in it. */
    self->info = json_pack("{s:O}", "config", config);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[output/alsa] getting hardware info");
    get_hw_info(self, config);

    json_t* formats = json_object_get(config, "supported_formats");
    /* The key's presence decides, not its type: a value that is no array, even a JSON null, is an
       invalid config and does not lead to a probe. */
    if (formats != NULL) {
        ZC__Status status = parse_supported_formats(self, formats);
        if (status != ZC__STATUS_SUCCESS) {
            plugin_free(self);
            return status;
        }
    } else {
        printf("[output/alsa] probing formats\n");
        probe_formats(self);
    }
    pthread_mutex_init(&self->lock, NULL);
    /* Registered only once the mutex and the members are ready, because the callback receives self
       and may run from this moment on. */
    mso_set_cb("/status/raw/delayms", alsa_dspdelayms_changed, self);
    printf("\33[33m[output/alsa] (MSO) initialized\33[0m\n");
    (void)fflush(stdout); /* the lines are a courtesy to whoever watches */
    *out_output = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

/* Accepts NULL. The writer, the stream and the PCM handle are not released here, so the output
   must be torn down before. The callback is removed first, as it would otherwise be left with a
   pointer to freed memory. */
void TESK__alsa_mso_output_plugin_delete(TESK__OutputPlugin* output)
{
    if (output == NULL) {
        return;
    }
    AlsaOutputPlugin* self = (AlsaOutputPlugin*)output;
    mso_unset_cb(alsa_dspdelayms_changed);
    pthread_mutex_destroy(&self->lock);
    plugin_free(self);
}
