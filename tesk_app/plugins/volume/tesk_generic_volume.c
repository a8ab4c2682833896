/* The dummy, incremental, software and null volume plugins
 * (tesk_generic_volume.h). */
#define _GNU_SOURCE

#include "tesk_generic_volume.h"
#include "tesk_volume_base.h"

#include "tesk/tesk_dsp.h"
#include "tesk/tesk_log.h"
#include "tesk/tesk_plugin_output.h"

#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>
#include <time.h>

/* A plugin that is its base alone: made, announced in the log, handed out. */
static ZC__Status plain_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    const TESK__VolumePlugin* slots, const char* initialized, TESK__VolumePlugin** out_volume)
{
    /* The size is that of the base itself, so this serves plugins with no fields of their own; the
       others pass the size of their larger record. */
    TESK__VolumeBase* self = TESK__volume_base_new(sizeof *self, allocator, device, config, slots);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* Passed as an argument and not as the format, so a percent sign in the text would be printed
       as it stands. */
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "%s", initialized);
    *out_volume = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

/* --- Dummy ------------------------------------------------------------- */

typedef struct DummyVolumePlugin {
    /* Must stay first: the slots receive the interface pointer and cast it straight to this type,
       which works only while the base, and the interface within it, sit at the very start. */
    TESK__VolumeBase base;
    /* Once the plugin is handed out, mute and volume are read and written under base.lock. */
    bool mute;
    double volume;
} DummyVolumePlugin;

/* The caller must hold base.lock, so that volume and mute belong to the same moment. */
static void dummy_locked_state(DummyVolumePlugin* self, TESK__VolumeState* state)
{
    state->volume_type = TESK__VOLUME_TYPE_NUMBER;
    state->min_volume = 0;
    state->max_volume = 100;
    state->volume_value = self->volume;
    state->mute_value = self->mute;
}

static ZC__Status dummy_get_state(TESK__VolumePlugin* plugin, TESK__VolumeState* out_state)
{
    DummyVolumePlugin* self = (DummyVolumePlugin*)plugin;
    pthread_mutex_lock(&self->base.lock);
    dummy_locked_state(self, out_state);
    pthread_mutex_unlock(&self->base.lock);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status dummy_set_volume(TESK__VolumePlugin* plugin, double value)
{
    DummyVolumePlugin* self = (DummyVolumePlugin*)plugin;
    if (isnan(value)) {
        return ZC__STATUS_INVALID_ARGUMENT; /* it would differ from itself at every call */
    }
    TESK__VolumeState state;
    pthread_mutex_lock(&self->base.lock);
    /* A repeated value ends without a log line or a notification: at the initial 100, setting 100
       does nothing, while 40 is stored, logged and announced. */
    bool changed = value != self->volume;
    if (changed) {
        self->volume = value;
        TESK__log_writef(
            self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/dummy] volume => %d", TESK__volume_base_whole(value));
        /* Filled while the lock is held, so the listeners get the values of this change even if
           another thread sets new ones before they run. */
        dummy_locked_state(self, &state);
    }
    pthread_mutex_unlock(&self->base.lock);
    if (changed) {
        /* Called after the unlock, because a listener that asks for the state would take the same
           lock in dummy_get_state. */
        TESK__volume_base_notify(&self->base, &state);
    }
    return ZC__STATUS_SUCCESS;
}

/* Follows the steps of dummy_set_volume. The notification carries the whole state, so listeners
   see the unchanged volume beside the new mute flag. */
static ZC__Status dummy_set_mute(TESK__VolumePlugin* plugin, bool mute)
{
    DummyVolumePlugin* self = (DummyVolumePlugin*)plugin;
    TESK__VolumeState state;
    pthread_mutex_lock(&self->base.lock);
    bool changed = mute != self->mute;
    if (changed) {
        self->mute = mute;
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/dummy] mute => %d", mute);
        dummy_locked_state(self, &state);
    }
    pthread_mutex_unlock(&self->base.lock);
    if (changed) {
        TESK__volume_base_notify(&self->base, &state);
    }
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__dummy_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume)
{
    /* Slots not named here, such as increment_volume and toggle_mute, are NULL. */
    static const TESK__VolumePlugin SLOTS = {
        .add_state_listener = TESK__volume_base_add_listener,
        .remove_state_listener = TESK__volume_base_remove_listener,
        .get_state = dummy_get_state,
        .set_volume = dummy_set_volume,
        .set_mute = dummy_set_mute,
    };
    DummyVolumePlugin* self
        = (DummyVolumePlugin*)TESK__volume_base_new(sizeof *self, allocator, device, config, &SLOTS);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* Starts at the top of the range that dummy_locked_state reports. No lock is needed, as the
       pointer has not been handed out yet. */
    self->volume = 100.0;
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/dummy] initialized");
    *out_volume = &self->base.plugin;
    return ZC__STATUS_SUCCESS;
}

void TESK__dummy_volume_plugin_delete(TESK__VolumePlugin* volume)
{
    TESK__volume_base_delete(volume);
}

/* --- Incremental ------------------------------------------------------- */

static ZC__Status incremental_get_state(TESK__VolumePlugin* plugin, TESK__VolumeState* out_state)
{
    (void)plugin;
    *out_state = (TESK__VolumeState){.volume_type = TESK__VOLUME_TYPE_INCREMENTAL};
    return ZC__STATUS_SUCCESS;
}

/* No level is kept: a step is only logged, so there is no new state to tell listeners about. A
   direction other than up or down is logged as an error and still answered with success. */
static ZC__Status incremental_increment_volume(TESK__VolumePlugin* plugin, TESK__VolumeIncrement direction)
{
    TESK__VolumeBase* self = (TESK__VolumeBase*)plugin;
    switch (direction) {
    case TESK__VOLUME_INCREMENT_UP:
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[volume/incremental] Volume Up");
        break;
    case TESK__VOLUME_INCREMENT_DOWN:
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[volume/incremental] Volume Down");
        break;
    default:
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_ERROR, "[volume/incremental] unknown volume increment: %d", (int)direction);
        break;
    }
    return ZC__STATUS_SUCCESS;
}

static ZC__Status incremental_toggle_mute(TESK__VolumePlugin* plugin)
{
    TESK__log_writef(((TESK__VolumeBase*)plugin)->log, TESK__LOG_LEVEL_TRACE, "[volume/incremental] Toggle Mute");
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__incremental_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume)
{
    /* Offers steps and a mute toggle in place of absolute values, so set_volume and set_mute stay
       NULL. */
    static const TESK__VolumePlugin SLOTS = {
        .add_state_listener = TESK__volume_base_add_listener,
        .remove_state_listener = TESK__volume_base_remove_listener,
        .get_state = incremental_get_state,
        .increment_volume = incremental_increment_volume,
        .toggle_mute = incremental_toggle_mute,
    };
    return plain_new(allocator, device, config, &SLOTS, "[volume/incremental] initialized", out_volume);
}

void TESK__incremental_volume_plugin_delete(TESK__VolumePlugin* volume)
{
    TESK__volume_base_delete(volume);
}

/* --- Software ---------------------------------------------------------- */

typedef struct SoftwareVolumePlugin {
    /* First for the same reason as in DummyVolumePlugin. */
    TESK__VolumeBase base;
    /* Written under the lock, read by the writer's stage without it. */
    atomic_bool mute;
    atomic_int volume; /* dB */
    int max_attenuation; /* dB, read-only after the constructor */
    /* Copied in by the setup and copied out by softvol_process, both under base.lock, since a
       struct cannot be read in one step as the atomics are. */
    TESK__StreamFormat format; /* of the stream being processed */
    TESK__Device* device;
    /* Given to the output by address, so it must stay in place for as long as the output may call
       it. */
    TESK__OutputSoftwareVolume output_volume;
    /* Orders the signal-path reports, so that the last one sent tells the
     * latest state. Taken before the lock, never while holding it: the
     * output takes its own lock in the report and holds it around the
     * stage's teardown, which takes ours. */
    pthread_mutex_t report_lock;
} SoftwareVolumePlugin;

/* The caller must hold base.lock. Each load is atomic by itself, but only the lock makes volume
   and mute a matching pair. With a max_attenuation of -80 and a volume of -20, the state has a
   range of -80 to 0, a value of -20 and a step of 1. */
static void software_locked_state(SoftwareVolumePlugin* self, TESK__VolumeState* state)
{
    *state = (TESK__VolumeState){
        .volume_type = TESK__VOLUME_TYPE_DB,
        .min_volume = self->max_attenuation,
        .max_volume = 0,
        .volume_value = atomic_load(&self->volume),
        .mute_value = atomic_load(&self->mute),
        .volume_step = 1.0,
        .db_min_volume = self->max_attenuation,
        .db_max_volume = 0,
    };
}

static ZC__Status software_get_state(TESK__VolumePlugin* plugin, TESK__VolumeState* out_state)
{
    SoftwareVolumePlugin* self = (SoftwareVolumePlugin*)plugin;
    pthread_mutex_lock(&self->base.lock);
    software_locked_state(self, out_state);
    pthread_mutex_unlock(&self->base.lock);
    return ZC__STATUS_SUCCESS;
}

/* Without the lock: the digital-volume element of the current state, to
 * an output that shows one. */
static void software_report_signal_path(SoftwareVolumePlugin* self)
{
    /* Looked up at each report. An output without the slot cannot show the element, so the change
       goes unreported and no lock is taken. */
    TESK__OutputPlugin* output = TESK__device_get_output_plugin(self->device);
    if (output == NULL || output->set_software_volume_signal_path == NULL) {
        return;
    }
    /* The state is read only after report_lock is held, not passed in by the caller. If one thread
       sets -10 and another then sets -20, each report reads what is current at its turn, so the
       last one sent carries -20. */
    pthread_mutex_lock(&self->report_lock);
    pthread_mutex_lock(&self->base.lock);
    int volume = atomic_load(&self->volume);
    bool mute = atomic_load(&self->mute);
    /* Released before the call into the output, as the lock order described at report_lock
       demands. */
    pthread_mutex_unlock(&self->base.lock);
    /* The cast is needed because json_pack reads the f value from variable arguments as a double.
       At -12 the element has gain -12.0, quality "high" and no passthrough; at 0 it is "lossless"
       and marked as passthrough. */
    json_t* path = json_pack("[{s:s, s:f, s:b, s:s, s:b}]", "type", "digital_volume", "gain", (double)volume,
        "is_muted", mute, "quality", volume != 0 ? "high" : "lossless", "is_passthrough", volume == 0);
    ZC__status_ignore(output->set_software_volume_signal_path(output, path)); /* a report only */
    json_decref(path);
    pthread_mutex_unlock(&self->report_lock);
}

static ZC__Status software_set_volume(TESK__VolumePlugin* plugin, double value)
{
    SoftwareVolumePlugin* self = (SoftwareVolumePlugin*)plugin;
    if (isnan(value)) {
        return ZC__STATUS_INVALID_ARGUMENT; /* no whole number of dB */
    }
    /* Converted before the comparison, so a value that gives the current whole number of dB counts
       as no change. */
    int db = TESK__volume_base_whole(value);
    TESK__VolumeState state;
    pthread_mutex_lock(&self->base.lock);
    bool changed = db != atomic_load(&self->volume);
    if (changed) {
        atomic_store(&self->volume, db);
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/software] volume => %d", db);
        software_locked_state(self, &state);
    }
    pthread_mutex_unlock(&self->base.lock);
    if (changed) {
        /* Both calls need base.lock to be free: the report takes report_lock and then base.lock,
           and a listener may ask for the state. The output is told before the listeners. */
        software_report_signal_path(self);
        TESK__volume_base_notify(&self->base, &state);
    }
    return ZC__STATUS_SUCCESS;
}

/* Leaves the volume untouched, so unmuting returns to the earlier level with nothing to restore. */
static ZC__Status software_set_mute(TESK__VolumePlugin* plugin, bool mute)
{
    SoftwareVolumePlugin* self = (SoftwareVolumePlugin*)plugin;
    TESK__VolumeState state;
    pthread_mutex_lock(&self->base.lock);
    bool changed = mute != atomic_load(&self->mute);
    if (changed) {
        atomic_store(&self->mute, mute);
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/software] mute => %d", mute);
        software_locked_state(self, &state);
    }
    pthread_mutex_unlock(&self->base.lock);
    if (changed) {
        software_report_signal_path(self);
        TESK__volume_base_notify(&self->base, &state);
    }
    return ZC__STATUS_SUCCESS;
}

/* Accepts the depths for which softvol_process has a gain routine, so a new depth must be added in
   both places. PCM at 24 bits passes; PCM at 8 bits and DSD do not. */
static ZC__Status softvol_supports_format(void* userdata, const TESK__StreamFormat* format)
{
    (void)userdata;
    bool pcm = format->sample_type == TESK__SAMPLE_TYPE_PCM
        && (format->bits_per_sample == 16 || format->bits_per_sample == 24 || format->bits_per_sample == 32);
    return pcm ? ZC__STATUS_SUCCESS : TESK__VOLUME_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
}

static ZC__Status softvol_setup(void* userdata, const TESK__StreamFormat* format, int* out_delay)
{
    SoftwareVolumePlugin* self = userdata;
    /* Tested before the copy, so a refused setup leaves the previous format in place. */
    if (format->sample_type == TESK__SAMPLE_TYPE_DSD) {
        return TESK__VOLUME_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
    }
    pthread_mutex_lock(&self->base.lock);
    self->format = *format;
    TESK__log_writef(
        self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/software] init bitspersample=%d", format->bits_per_sample);
    pthread_mutex_unlock(&self->base.lock);
    /* After the unlock, because the report takes base.lock itself. It gives the output the current
       state at the start of a stream, without waiting for a change of volume or mute. */
    software_report_signal_path(self);
    /* The samples are changed in place and none are held back, hence no delay. The caller may pass
       NULL if it does not want the figure. */
    if (out_delay != NULL) {
        *out_delay = 0;
    }
    return ZC__STATUS_SUCCESS;
}

/* The cast makes the product 64 bits wide whatever the width of time_t: 12 s and 34 ns give
   12000000034. */
static int64_t monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* Scales or silences one buffer in place, and returns success on every path. nsamples counts
   samples per channel, not single values. */
static ZC__Status softvol_process(void* userdata, double extra_db, uint8_t* data, int nsamples)
{
    SoftwareVolumePlugin* self = userdata;
    int64_t began = monotonic_ns();
    /* The format changes only in a setup, which the writer does not
     * overlap; the lock is uncontended here but for that moment. */
    pthread_mutex_lock(&self->base.lock);
    /* Works from a copy, so a setter never has to wait for the sample loop, only for the copying
       of a struct. */
    TESK__StreamFormat format = self->format;
    pthread_mutex_unlock(&self->base.lock);
    /* Attenuations in dB add up: a volume of -10 and an extra_db of -3.5 become one gain for
       -13.5. A volume set after this load takes effect with the next buffer. */
    double gain = TESK__db_attenuation_to_linear_gain(atomic_load(&self->volume) + extra_db);
    /* Comes before the look at the sample type, and clears the buffer instead of applying the
       gain. */
    if (atomic_load(&self->mute)) {
        int bytes = TESK__stream_format_compute_buffer_size(&format, nsamples);
        /* A negative count would turn into a huge size_t in memset. */
        if (bytes > 0) {
            memset(data, 0, (size_t)bytes);
        }
        return ZC__STATUS_SUCCESS;
    }
    if (format.sample_type == TESK__SAMPLE_TYPE_DSD) {
        double played_ms = (double)nsamples * 1000.0 / format.sample_rate;
        double spent_ms = (double)(monotonic_ns() - began) / 1e6;
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/software] [DSD] processed %fms in %fms (%f%% CPU)",
            played_ms, spent_ms, spent_ms / played_ms * 100.0);
        return ZC__STATUS_SUCCESS;
    }
    static const struct {
        int bits;
        void (*apply)(uint8_t* data, double gain, int values);
    } GAINS[] = {{16, TESK__pcm_gain_16}, {24, TESK__pcm_gain_24}, {32, TESK__pcm_gain_32}};
    /* At most one row matches; a depth without a row leaves the samples as they came. */
    for (size_t i = 0; i < sizeof GAINS / sizeof GAINS[0]; ++i) {
        if (GAINS[i].bits == format.bits_per_sample) {
            /* The gain routines count single values, so 512 samples of a stereo stream are passed
               as 1024. */
            GAINS[i].apply(data, gain, nsamples * format.channels);
        }
    }
    return ZC__STATUS_SUCCESS;
}

static ZC__Status softvol_teardown(void* userdata)
{
    SoftwareVolumePlugin* self = userdata;
    /* Nothing is changed in between: taking the lock makes the teardown wait until a thread that
       holds it, such as a setter, has let go. */
    pthread_mutex_lock(&self->base.lock);
    pthread_mutex_unlock(&self->base.lock);
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__software_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume)
{
    static const TESK__VolumePlugin SLOTS = {
        .add_state_listener = TESK__volume_base_add_listener,
        .remove_state_listener = TESK__volume_base_remove_listener,
        .get_state = software_get_state,
        .set_volume = software_set_volume,
        .set_mute = software_set_mute,
    };
    /* Both output checks come before the allocation, so these failures have nothing to free. */
    TESK__OutputPlugin* output = TESK__device_get_output_plugin(device);
    if (output == NULL) {
        return TESK__VOLUME_PLUGIN_STATUS_OUTPUT_PLUGIN_NOT_FOUND;
    }
    if (output->set_software_volume == NULL) {
        return TESK__VOLUME_PLUGIN_STATUS_OUTPUT_PLUGIN_NOT_SUPPORTED;
    }
    SoftwareVolumePlugin* self
        = (SoftwareVolumePlugin*)TESK__volume_base_new(sizeof *self, allocator, device, config, &SLOTS);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->device = device;
    /* userdata is how the callbacks find this plugin again; only softvol_supports_format does
       without it. */
    self->output_volume = (TESK__OutputSoftwareVolume){
        .userdata = self,
        .supports_format = softvol_supports_format,
        .setup = softvol_setup,
        .process = softvol_process,
        .teardown = softvol_teardown,
    };
    /* The lock, the two atomics and the attenuation must be ready before set_software_volume
       below: from that call on the output has the callbacks, and a setup uses the lock and the
       atomics for its report. */
    pthread_mutex_init(&self->report_lock, NULL);
    atomic_init(&self->volume, 0);
    atomic_init(&self->mute, false);
    double attenuation = json_number_value(json_object_get(config, "max_attenuation"));
    /* The range is tested before the cast, since converting a double that does not fit an int is
       undefined. A missing or non-numeric entry reads as 0, which selects -80. Fractions are cut
       toward zero: -60.7 becomes -60, while -0.5 becomes 0 and so -80 as well. */
    self->max_attenuation = attenuation >= INT32_MIN && attenuation <= INT32_MAX && (int)attenuation != 0
        ? (int)attenuation
        : -80;
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/software] preferred max attenuation=%ds",
        self->max_attenuation);
    ZC__Status status = output->set_software_volume(output, &self->output_volume);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_ERROR,
            "[volume/software] failed to set_software_volume on output plugin: %s", ZC__status_to_string(status));
        /* The locks exist by now, so a refusal by the output goes through the normal delete
           function. *out_volume is left unwritten. */
        TESK__software_volume_plugin_delete(&self->base.plugin);
        return status;
    }
    /* json_object_set_new takes over the reference it is given, so there is nothing to release
       here. */
    json_object_set_new(self->base.info, "requires_external_persistence", json_true());
    /* Agrees with softvol_supports_format, which refuses DSD. */
    json_object_set_new(self->base.info, "supports_dsd", json_false());
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/software] initialized");
    *out_volume = &self->base.plugin;
    return ZC__STATUS_SUCCESS;
}

void TESK__software_volume_plugin_delete(TESK__VolumePlugin* volume)
{
    /* Tested here because report_lock lies inside the record. It is destroyed first, as the record
       must not be touched once the base has been deleted. */
    if (volume != NULL) {
        pthread_mutex_destroy(&((SoftwareVolumePlugin*)volume)->report_lock);
    }
    TESK__volume_base_delete(volume);
}

/* --- Null -------------------------------------------------------------- */

static ZC__Status null_listener(TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata)
{
    (void)plugin;
    (void)cb;
    (void)userdata;
    /* Serves as both the add and the remove slot. The callback is dropped, which costs a listener
       nothing: the state of this plugin never changes. */
    return ZC__STATUS_SUCCESS;
}

static ZC__Status null_get_state(TESK__VolumePlugin* plugin, TESK__VolumeState* out_state)
{
    (void)plugin;
    /* A constant answer, so no lock is taken: no volume type, an empty range and not muted. */
    out_state->volume_type = TESK__VOLUME_TYPE_NONE;
    out_state->min_volume = 0;
    out_state->max_volume = 0;
    out_state->volume_value = 0;
    out_state->mute_value = false;
    return ZC__STATUS_SUCCESS;
}

/* The slot is filled but refuses, so a caller learns from the status, not from a NULL slot, that
   there is no volume to set. */
static ZC__Status null_set_volume(TESK__VolumePlugin* plugin, double value)
{
    (void)plugin;
    (void)value;
    return ZC__STATUS_NOT_SUPPORTED;
}

/* Refuses false too, although that is the value null_get_state reports. */
static ZC__Status null_set_mute(TESK__VolumePlugin* plugin, bool mute)
{
    (void)plugin;
    (void)mute;
    return ZC__STATUS_NOT_SUPPORTED;
}

ZC__Status TESK__null_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume)
{
    /* The other three plugins use the listener functions of the base; this one puts null_listener
       in both slots. */
    static const TESK__VolumePlugin SLOTS = {
        .add_state_listener = null_listener,
        .remove_state_listener = null_listener,
        .get_state = null_get_state,
        .set_volume = null_set_volume,
        .set_mute = null_set_mute,
    };
    return plain_new(allocator, device, config, &SLOTS, "[volume/null] initialized", out_volume);
}

void TESK__null_volume_plugin_delete(TESK__VolumePlugin* volume)
{
    TESK__volume_base_delete(volume);
}
