/* What the ALSA output's two halves (setup; writer, clock and teardown)
 * share: the record and the functions each gives the other. */
#ifndef TESK_ALSA_OUTPUT_INTERNAL_H
#define TESK_ALSA_OUTPUT_INTERNAL_H

#include "tesk/tesk_dsp.h"
#include "tesk/tesk_log.h"
#include "tesk_alsa_output.h"
#include "tesk_output_support.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

ZC__BEGIN_DECLS

typedef enum DsdMode {
    DSD_MODE_NONE = 0,
    DSD_MODE_NATIVE = 1,
    DSD_MODE_DOP = 2,
    DSD_MODE_DCS = 3,
    DSD_MODE_NATIVE_OR_DOP = 4,
    DSD_MODE_NATIVE_OR_DCS = 5,
    DSD_MODE_DOP_OR_NATIVE = 6,
    DSD_MODE_DCS_OR_NATIVE = 7,
} DsdMode;

typedef enum AlsaOutputState {
    ALSA_IDLE = 0,
    ALSA_STOPPED = 1,
    ALSA_RUNNING = 2,
} AlsaOutputState;

/* Milliseconds added to every reported output delay. */
#define EXTRA_OUTPUT_DELAY 300

typedef struct AlsaOutputPlugin {
    TESK__OutputPlugin plugin; /* first: the plugin pointer is the interface pointer */
    ZC__Allocator* alloc;
    TESK__Log* log; /* the device's */
    pthread_mutex_t lock; /* guards everything below but what says otherwise */
    TESK__OutputMessageListeners message_listeners;
    AlsaOutputState state;
    json_t* custom_signal_path;
    json_t* soft_volume_signal_path;
    int next_token;
    TESK__StreamFormat origformat;
    TESK__StreamFormat pcmformat;
    int current_token;
    TESK__OutputLostCallback cb_lost;
    void* cb_lost_userdata;
    TESK__Stream* stream;
    int64_t last_monotonic_sample_systime;
    int64_t last_monotonic_sample;
    int64_t start_streamsample;
    int64_t start_time;
    char* unique_id; /* set by the constructor, then read-only */
    snd_pcm_t* pcm;
    unsigned periods;
    double buffer_duration_secs; /* read-only after the constructor */
    int pcm_samples_per_buf;
    snd_pcm_format_t hw_format;
    int hw_channels;
    DsdMode dsd_mode; /* read-only after the constructor */
    DsdMode effective_dsd_mode;
    int max_dsd_rate; /* read-only after the constructor */
    int max_pcm_rate; /* read-only after the constructor */
    double resync_delay_secs; /* read-only after the constructor */
    int64_t resync_delay_remaining_ns; /* the writer's own once started */
    int64_t last_delay_ns;
    int64_t sync_offset_ns;
    TESK__OutputSetupCallback setup_cb;
    void* setup_cb_userdata;
    ZC__Status get_supported_formats_status; /* read-only after the constructor */
    TESK__StreamFormat* supported_formats; /* read-only after the constructor */
    int n_supported_formats;
    int volume_delay;
    TESK__DriftCorrection drift_correction;
    pthread_t tid;
    TESK__OutputSoftwareVolume* volume;
    json_t* info; /* read-only after the constructor */
    json_t* config; /* read-only after the constructor */
    /* The flags together, which packs the record. */
    bool new_stream;
    bool dsd_dop_flipper; /* the writer's own */
    bool has_thread; /* tid is a writer not joined yet */
    bool force_max_volume; /* read-only after the constructor */
} AlsaOutputPlugin;

extern int sSavedSrate;
extern int64_t sSync_offset_ns;

bool alsa_dsd_allows_native(DsdMode mode);
bool alsa_dsd_allows_encapsulation(DsdMode mode);
/* ERROR "error in <what>: <ALSA's text> (<err>)". */
void alsa_log_error(AlsaOutputPlugin* self, const char* what, int err);
void alsa_locked_update_signal_path(AlsaOutputPlugin* self);
ZC__Status alsa_locked_get_supported_formats(
    AlsaOutputPlugin* self, ZC__Allocator* alloc, size_t* out_count, TESK__StreamFormat** out_formats);

/* Step 14 of a setup, lock held: the output is STOPPED under a new token
 * and its writer thread runs. */
ZC__Status alsa_locked_start_writer(AlsaOutputPlugin* self, const TESK__StreamFormat* format,
    TESK__OutputSetupCallback cb_setup, void* setup_userdata, TESK__OutputLostCallback cb_lost, void* lost_userdata);
/* The configured "sync_offset_ns" for the format, lock held. */
void alsa_locked_apply_sync_offset(AlsaOutputPlugin* self, const TESK__StreamFormat* format);
/* Lock held: unless IDLE, logs TRACE "[alsa] [<device>] <what>", sets IDLE,
 * runs the teardown hook and hands over the callback and the writer;
 * false when nothing ran. */
bool alsa_locked_take_output(AlsaOutputPlugin* self, const char* what, OutputTaken* out);
/* The 100 ms pause and the software volume's teardown, lock held. */
void alsa_locked_on_teardown(AlsaOutputPlugin* self);
void alsa_dspdelayms_changed(const char* value, void* output);

ZC__Status alsa_output_teardown(TESK__OutputPlugin* plugin, int token);
ZC__Status alsa_output_start(
    TESK__OutputPlugin* plugin, int token, int64_t wall_time, int64_t stream_time, TESK__Stream* stream);
ZC__Status alsa_output_get_local_time(TESK__OutputPlugin* plugin, int token, int64_t* out_time);
ZC__Status alsa_output_set_remote_time(TESK__OutputPlugin* plugin, int token, int64_t offset, bool new_source);
ZC__Status alsa_output_stop(TESK__OutputPlugin* plugin, int token);
ZC__Status alsa_output_force_teardown(TESK__OutputPlugin* plugin, json_t* reason);
ZC__Status alsa_output_get_output_delay(TESK__OutputPlugin* plugin, int token, int64_t* out_delay);

ZC__END_DECLS

#endif
