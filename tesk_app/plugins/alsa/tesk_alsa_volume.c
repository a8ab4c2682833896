/* The ALSA mixer volume (tesk_alsa_volume.h). */
#define _GNU_SOURCE

#include "tesk_alsa_volume.h"

#include "tesk/tesk_log.h"
#include "tesk_volume_base.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

/* Counts the terminator: read_settings turns away a device string of 1024 characters or more, so a
   card name is never cut short. */
#define CARD_NAME_SIZE 1024
/* The longest the events thread sleeps before it looks at events_active again, so stopping it, and
   with it a re-initialisation or a deletion, can take about this long. */
#define EVENT_WAIT_MS 500
/* A dB range this wide or narrower is shown on a linear scale. */
#define LINEAR_DB_RANGE 2400

/* Chosen by read_settings from the configuration, but LOCKED_init may fall back from DB to NUMBER
   when the element has no dB range. The mode decides the unit of volume, min_volume and
   max_volume, so those are read afresh after it is settled. */
typedef enum VolumeMode {
    VOLUME_MODE_NUMBER = 0,
    VOLUME_MODE_DB = 1,
} VolumeMode;

/* One mixer element for the volume and, if there is one, an element for mute, with the last values
   read from or written to them. Setters go through apply_change, which writes the mixer and
   re-initialises if that fails; changes made elsewhere arrive through the events thread, which
   reads the elements again and tells the listeners. Where both locks are needed, init_lock is
   taken before the base lock. The base has to stay the first member, because the slots cast the
   plugin pointer straight to this type. */
typedef struct AlsaVolumePlugin {
    TESK__VolumeBase base; /* its lock guards the record and every use of the mixer */
    json_t* config; /* our own copy */
    bool mute;
    atomic_bool events_active; /* read by the events thread without the lock */
    double volume; /* dB in DB mode, 0..100 in NUMBER mode */
    /* The range that is reported and that set_volume bounds to. In DB mode it is the element's own
       range narrowed by db_min and db_max; in NUMBER mode it is 0..100. */
    double min_volume;
    double max_volume;
    VolumeMode mode;
    /* Each has_ flag tells a configured value from an absent one, since 0 dB is a valid limit and
       can't stand for "not set". */
    bool has_db_min;
    double db_min;
    bool has_db_step;
    double db_step;
    bool has_db_max;
    double db_max;
    /* The element's range in dB, kept by get_volume_number so that NUMBER mode can report it
       beside 0..100. Both are 0 when the element has no dB range. */
    double db_min_for_number;
    double db_max_for_number;
    /* Serialises initialisations: each one stops and joins the events
     * thread, which must happen once, outside the lock the thread takes. */
    pthread_mutex_t init_lock;
    /* Says whether tid may be joined. It is true only between a successful pthread_create and the
       join in stop_events_thread. */
    bool thread_started;
    pthread_t tid;
    /* NULL when nothing is open. A mixer that opened but failed a later step stays here, and the
       next init or the deletion closes it. */
    snd_mixer_t* mixer;
    snd_mixer_elem_t* elem;
    /* May be the same element as elem, a different one, or NULL. With NULL, mute reads as false
       and set_mute changes nothing but still succeeds. */
    snd_mixer_elem_t* mute_elem;
    /* Left by the element callback, which runs inside event handling with
     * the lock held, for the events thread to report once it let go. */
    bool event_pending;
    /* Holds only the latest state: several changes handled in one pass reach the listeners as one
       notification. */
    TESK__VolumeState event_state;
} AlsaVolumePlugin;

/* --- The model probe's PCM walk ----------------------------------------- */

static int alsa_next_device(snd_ctl_t* ctl, int* device)
{
    return snd_ctl_pcm_next_device(ctl, device);
}

/* Asks for the playback side of subdevice 0, so a device without one gives an error here, which
   ends the probe's walk. */
static int alsa_playback_id(snd_ctl_t* ctl, int device, char* id, size_t size)
{
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    snd_pcm_info_set_device(info, (unsigned)device);
    snd_pcm_info_set_subdevice(info, 0);
    snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
    int err = snd_ctl_pcm_info(ctl, info);
    if (err < 0) {
        return err;
    }
    (void)snprintf(id, size, "%s", snd_pcm_info_get_id(info)); /* an id cut short still shows the model */
    return 0;
}

/* The two steps of the walk sit behind a table so that another walk can be put in their place
   without a sound card. */
static const TESK__AlsaPcmWalk ALSA_PCM_WALK = {alsa_next_device, alsa_playback_id};
static const TESK__AlsaPcmWalk* pcm_walk = &ALSA_PCM_WALK;

/* NULL brings the ALSA walk back. The pointer is shared by all plugins and read without a lock
   during initialisation, so it has to be set while none is running, and the table must outlive its
   use. */
void TESK__alsa_volume_set_pcm_walk(const TESK__AlsaPcmWalk* walk)
{
    pcm_walk = walk != NULL ? walk : &ALSA_PCM_WALK;
}

/* --- Reading and writing the mixer (lock held) ---------------------------- */

static void print_snd_error(AlsaVolumePlugin* self, int code, const char* call)
{
    if (code != 0) {
        TESK__log_writef(
            self->base.log, TESK__LOG_LEVEL_ERROR, "error in %s: %s (%d)", call, snd_strerror(code), code);
    }
}

/* ALSA counts in 1/100 dB, so -2050 becomes -20.5. A channel that can't be read counts as the
   minimum kept from the previous read, because read_volume calls this before it refreshes the
   range. */
static double get_volume_db(AlsaVolumePlugin* self, snd_mixer_selem_channel_id_t channel)
{
    long value;
    if (snd_mixer_selem_get_playback_dB(self->elem, channel, &value) < 0) {
        return self->min_volume;
    }
    return (double)value / 100.0;
}

/* Where a dB value (1/100 dB) sits on the element's perceptual scale, 0..1. */
static double db_to_position(double value, long min, long max)
{
    if (max - min <= LINEAR_DB_RANGE) {
        return (value - (double)min) / (double)(max - min);
    }
    double normalised = pow(10.0, (value - (double)max) / 6000.0);
    /* Without this shift the lowest dB value would sit at the floor, 0.1 in the example, and not
       at 0. An element whose bottom is "mute" needs no shift, as its floor is practically 0. */
    if (min != SND_CTL_TLV_DB_GAIN_MUTE) {
        double floor = pow(10.0, (double)(min - max) / 6000.0);
        normalised = (normalised - floor) / (1.0 - floor);
    }
    return normalised;
}

/* The dB value (1/100 dB) of a position 0..1 on the perceptual scale. */
static long position_to_db(double position, long min, long max)
{
    if (position <= 0) {
        /* The bottom in either scale; also keeps log10 away from 0 on an
         * element whose floor is "mute". */
        return min;
    }
    if (max - min <= LINEAR_DB_RANGE) {
        return lrint((double)(max - min) * position) + min;
    }
    if (min != SND_CTL_TLV_DB_GAIN_MUTE) {
        double floor = pow(10.0, (double)(min - max) / 6000.0);
        position = (1.0 - floor) * position + floor;
    }
    return lrint(6000.0 * log10(position)) + max;
}

/* Returns a position 0..1, which read_volume scales to 0..100. It prefers the dB range and falls
   back to the raw one; write_volume makes the same choice by the same test, so that both use one
   scale. */
static double get_volume_number(AlsaVolumePlugin* self, snd_mixer_selem_channel_id_t channel)
{
    long min;
    long max;
    bool has_db = snd_mixer_selem_get_playback_dB_range(self->elem, &min, &max) >= 0;
    self->db_min_for_number = has_db ? (double)min / 100.0 : 0;
    self->db_max_for_number = has_db ? (double)max / 100.0 : 0;
    if (has_db && min < max) {
        long value;
        double db = snd_mixer_selem_get_playback_dB(self->elem, channel, &value) < 0 ? 0.0 : (double)value;
        return db_to_position(db, min, max);
    }
    /* An empty raw range has no positions to tell apart, and dividing by max - min would fail, so
       the answer is 0. */
    if (snd_mixer_selem_get_playback_volume_range(self->elem, &min, &max) < 0 || min == max) {
        return 0.0;
    }
    long raw;
    if (snd_mixer_selem_get_playback_volume(self->elem, channel, &raw) < 0) {
        raw = 0;
    }
    return (double)(raw - min) / (double)(max - min);
}

/* Reports one volume for two channels by averaging them: -20 dB on the left and -30 dB on the
   right read as -25 dB. When the dB range can't be read, the fields keep their earlier values. */
static ZC__Status read_volume(AlsaVolumePlugin* self)
{
    if (self->mode == VOLUME_MODE_DB) {
        double left = get_volume_db(self, SND_MIXER_SCHN_FRONT_LEFT);
        double right = get_volume_db(self, SND_MIXER_SCHN_FRONT_RIGHT);
        long min;
        long max;
        int err = snd_mixer_selem_get_playback_dB_range(self->elem, &min, &max);
        if (err < 0) {
            print_snd_error(self, err, "snd_mixer_selem_get_playback_dB_range()");
            return TESK__VOLUME_PLUGIN_STATUS_DEVICE_INIT_FAILED;
        }
        self->min_volume = (double)min / 100.0;
        self->max_volume = (double)max / 100.0;
        /* A configured limit can only narrow the range. An element of -100..20 dB with db_min -60
           and db_max 0 is shown as -60..0, while a db_min of -120 would change nothing. */
        if (self->has_db_min && self->min_volume < self->db_min) {
            self->min_volume = self->db_min;
        }
        if (self->has_db_max && self->max_volume > self->db_max) {
            self->max_volume = self->db_max;
        }
        self->volume = (left + right) / 2;
    } else {
        double left = get_volume_number(self, SND_MIXER_SCHN_FRONT_LEFT);
        double right = get_volume_number(self, SND_MIXER_SCHN_FRONT_RIGHT);
        self->min_volume = 0;
        self->max_volume = 100;
        self->volume = (left + right) / 2 * 100;
    }
    return ZC__STATUS_SUCCESS;
}

/* Muted means that both channels are switched off; one that is still on counts as not muted. An
   element without a playback switch is not an error, it just can't be muted. Reading also writes
   the switch back, so the two channels agree afterwards. */
static ZC__Status read_mute(AlsaVolumePlugin* self)
{
    if (self->mute_elem == NULL || !snd_mixer_selem_has_playback_switch(self->mute_elem)) {
        self->mute = false;
        return ZC__STATUS_SUCCESS;
    }
    int left;
    int right;
    int err = snd_mixer_selem_get_playback_switch(self->mute_elem, SND_MIXER_SCHN_FRONT_LEFT, &left);
    if (err < 0) {
        print_snd_error(self, err, "snd_mixer_selem_get_playback_switch(LEFT)");
        return TESK__VOLUME_PLUGIN_STATUS_DEVICE_INIT_FAILED;
    }
    err = snd_mixer_selem_get_playback_switch(self->mute_elem, SND_MIXER_SCHN_FRONT_RIGHT, &right);
    if (err < 0) {
        print_snd_error(self, err, "snd_mixer_selem_get_playback_switch(RIGHT)");
        return TESK__VOLUME_PLUGIN_STATUS_DEVICE_INIT_FAILED;
    }
    self->mute = !left && !right;
    /* Both channels follow what was read: on unless both were off. */
    print_snd_error(self, snd_mixer_selem_set_playback_switch_all(self->mute_elem, !self->mute),
        "snd_mixer_selem_set_playback_switch_all");
    return ZC__STATUS_SUCCESS;
}

/* Reads the volume before the mute and stops at the first failure, in which case the record may
   hold a new volume beside the old mute. Callers report the state only on success. */
static ZC__Status LOCKED_update_state_from_alsa(AlsaVolumePlugin* self)
{
    ZC__Status status = read_volume(self);
    if (status == ZC__STATUS_SUCCESS) {
        status = read_mute(self);
    }
    if (status == ZC__STATUS_SUCCESS) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE,
            "[volume/alsa] read values: min=%f, max=%f, value=%f, mute=%d", self->min_volume,
            self->max_volume, self->volume, self->mute);
    }
    return status;
}

/* Makes the copy that is handed to callers and listeners, so that they never touch the record
   itself. Fields not set here, such as the step in NUMBER mode, are zero from the initialiser. */
static void LOCKED_get_state(AlsaVolumePlugin* self, TESK__VolumeState* state)
{
    *state = (TESK__VolumeState) {.mute_value = self->mute};
    if (self->mode == VOLUME_MODE_DB) {
        state->volume_type = TESK__VOLUME_TYPE_DB;
        state->min_volume = state->db_min_volume = self->min_volume;
        state->max_volume = state->db_max_volume = self->max_volume;
        state->volume_step = self->has_db_step ? self->db_step : 0;
        /* Another program can move the element outside the configured limits, so the reported
           value is bounded here. The stored one is not: with db_max -10 and the element at -5, -10
           is reported, yet setting -10 still differs from the stored -5 and is written. */
        state->volume_value = fmin(fmax(self->volume, self->min_volume), self->max_volume);
    } else {
        state->volume_type = TESK__VOLUME_TYPE_NUMBER;
        state->min_volume = self->min_volume;
        state->max_volume = self->max_volume;
        state->volume_value = self->volume;
        state->db_min_volume = self->db_min_for_number;
        state->db_max_volume = self->db_max_for_number;
    }
}

/* Writes the volume in the current mode; on failure *call names the mixer
 * call that failed. */
static int write_volume(AlsaVolumePlugin* self, double value, const char** call)
{
    if (self->elem == NULL) {
        /* A re-initialisation failed: there is nothing to write to until
         * the next one succeeds. */
        *call = "snd_mixer_find_selem";
        return -ENODEV;
    }
    if (self->mode == VOLUME_MODE_DB) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "set volume to %f", value);
        *call = "snd_mixer_selem_set_playback_dB_all";
        return snd_mixer_selem_set_playback_dB_all(self->elem, (long)(value * 100), 0);
    }
    double position = value / 100;
    long min;
    long max;
    /* An element with an empty or missing dB range is written in raw steps. On a raw range of
       0..255, a value of 40 becomes position 0.4 and step 102, which reads back as 40. */
    if (snd_mixer_selem_get_playback_dB_range(self->elem, &min, &max) >= 0 && min < max) {
        *call = "snd_mixer_selem_set_playback_dB_all";
        return snd_mixer_selem_set_playback_dB_all(self->elem, position_to_db(position, min, max), 0);
    }
    *call = "snd_mixer_selem_get_playback_volume_range";
    int err = snd_mixer_selem_get_playback_volume_range(self->elem, &min, &max);
    if (err < 0) {
        return err;
    }
    *call = "snd_mixer_selem_set_playback_volume_all";
    return snd_mixer_selem_set_playback_volume_all(self->elem, lrint((double)(max - min) * position) + min);
}

/* The switch is on when sound passes, the opposite of mute, so a value of 0 turns it on. mute_elem
   must not be NULL, which acts_on checks beforehand. */
static int write_mute(AlsaVolumePlugin* self, double value, const char** call)
{
    *call = "snd_mixer_selem_set_playback_switch_all";
    return snd_mixer_selem_set_playback_switch_all(self->mute_elem, value == 0);
}

/* --- Mixer events --------------------------------------------------------- */

static int mixer_element_callback(snd_mixer_elem_t* elem, unsigned int mask)
{
    (void)mask;
    AlsaVolumePlugin* self = snd_mixer_elem_get_callback_private(elem);
    /* Events count only while the thread is meant to run, so one that comes up during a stop is
       dropped; init reads the full state again anyway. */
    if (!atomic_load(&self->events_active)) {
        return 0;
    }
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_INFO, "[volume/alsa] changed!");
    /* The callback reads every value again instead of looking at the mask, so one path serves both
       the volume and the mute element. A failed read leaves no event to report. */
    if (LOCKED_update_state_from_alsa(self) == ZC__STATUS_SUCCESS) {
        LOCKED_get_state(self, &self->event_state);
        self->event_pending = true;
    }
    return 0;
}

/* Handles what is queued first and sleeps afterwards, so a change that came in while the thread
   was starting isn't missed. The callback runs inside snd_mixer_handle_events and leaves its
   result in the record; the loop takes it out under the lock and notifies once the lock is free. */
static void* mixer_events_thread(void* arg)
{
    AlsaVolumePlugin* self = arg;
    while (atomic_load(&self->events_active)) {
        pthread_mutex_lock(&self->base.lock);
        /* What fails here shows as a failed read in the element callback. */
        (void)snd_mixer_handle_events(self->mixer);
        bool pending = self->event_pending;
        TESK__VolumeState state = self->event_state;
        self->event_pending = false;
        pthread_mutex_unlock(&self->base.lock);
        if (pending) {
            TESK__volume_base_notify(&self->base, &state);
        }
        (void)snd_mixer_wait(self->mixer, EVENT_WAIT_MS); /* an error or a time-out alike: look again */
    }
    return NULL;
}

/* Must be called without the base lock: the thread takes it on each turn, so joining while holding
   it would never end. Does nothing when no thread was started. */
static void stop_events_thread(AlsaVolumePlugin* self)
{
    if (self->thread_started) {
        atomic_store(&self->events_active, false);
        pthread_join(self->tid, NULL);
        self->thread_started = false;
    }
}

/* --- Initialisation ------------------------------------------------------- */

static void read_db_key(AlsaVolumePlugin* self, const char* key, bool* has, double* value)
{
    json_t* member = json_object_get(self->config, key);
    if (json_is_number(member)) {
        *has = true;
        *value = json_number_value(member);
    }
}

typedef struct Settings {
    char card[CARD_NAME_SIZE];
    bool has_index;
    int index;
    /* Points into the plugin's own configuration, so it is valid only as long as that is kept. */
    const char* name; /* NULL when absent */
} Settings;

/* Turns the configuration into settings and the plugin's mode and limits. It runs again on each
   initialisation, so a configured "db" mode is tried again even if the last attempt fell back to
   NUMBER. Only the device is required; a mode that is present must be "number" or "db". */
static ZC__Status read_settings(AlsaVolumePlugin* self, Settings* settings)
{
    const char* device = json_string_value(json_object_get(self->config, "device"));
    if (device == NULL || strlen(device) >= sizeof settings->card) {
        return TESK__VOLUME_PLUGIN_STATUS_INVALID_CONFIG;
    }
    (void)snprintf(settings->card, sizeof settings->card, "%.*s", (int)strcspn(device, ","), device);
    json_t* index = json_object_get(self->config, "index");
    /* A missing or non-integer index reads as 0 below, which is also a real index, so this flag
       has to tell the two apart. */
    settings->has_index = json_is_integer(index);
    settings->index = (int)json_integer_value(index);
    settings->name = json_string_value(json_object_get(self->config, "name"));
    json_t* mode = json_object_get(self->config, "mode");
    if (mode != NULL) {
        const char* text = json_string_value(mode);
        if (text != NULL && strcmp(text, "number") == 0) {
            self->mode = VOLUME_MODE_NUMBER;
        } else if (text != NULL && strcmp(text, "db") == 0) {
            self->mode = VOLUME_MODE_DB;
        } else {
            TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE,
                "[volume/alsa] [%s] invalid value for 'mode': '%s'", settings->card,
                text != NULL ? text : "");
            return TESK__VOLUME_PLUGIN_STATUS_INVALID_CONFIG;
        }
    }
    read_db_key(self, "db_min", &self->has_db_min, &self->db_min);
    read_db_key(self, "db_max", &self->has_db_max, &self->db_max);
    read_db_key(self, "db_step", &self->has_db_step, &self->db_step);

    const char* card = settings->card;
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] [%s] Settings", card);
    if (settings->has_index) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] [%s]     mixer index:    %d",
            card, settings->index);
    }
    if (settings->name != NULL) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] [%s]     element name:   %s",
            card, settings->name);
    }
    if (mode != NULL) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] [%s]     mode:           %s",
            card, json_string_value(mode));
    }
    const struct {
        const char* label;
        bool has;
        double value;
    } db_keys[] = {
        {"db_min:        ", self->has_db_min, self->db_min},
        {"db_max:        ", self->has_db_max, self->db_max},
        {"db_step:       ", self->has_db_step, self->db_step},
    };
    for (size_t i = 0; i < sizeof db_keys / sizeof db_keys[0]; i++) {
        if (db_keys[i].has) {
            TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] [%s]     %s %d", card,
                db_keys[i].label, (int)db_keys[i].value);
        }
    }
    return ZC__STATUS_SUCCESS;
}

/* The steps build on one another: attach the card, register the simple element class, then load
   the elements. Until the load has succeeded there is nothing for choose_elements to find. */
static ZC__Status open_mixer(AlsaVolumePlugin* self, const char* card)
{
    int err = snd_mixer_open(&self->mixer, 0);
    if (err < 0) {
        /* Cleared so that neither init nor the deletion tries to close a mixer that never opened. */
        self->mixer = NULL;
        print_snd_error(self, err, "snd_mixer_open");
        return TESK__VOLUME_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    }
    const char* call = "snd_mixer_attach";
    err = snd_mixer_attach(self->mixer, card);
    if (err >= 0) {
        call = "snd_mixer_selem_register";
        err = snd_mixer_selem_register(self->mixer, NULL, NULL);
    }
    if (err >= 0) {
        call = "snd_mixer_load";
        err = snd_mixer_load(self->mixer);
    }
    if (err < 0) {
        print_snd_error(self, err, call);
        return TESK__VOLUME_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    }
    return ZC__STATUS_SUCCESS;
}

/* True when a PCM of the card is a pcm512x converter, whose volume is the
 * element "Digital". Anything failing only ends the probe. */
static bool probe_pcm512x(AlsaVolumePlugin* self, const char* card)
{
    snd_ctl_t* ctl = NULL;
    if (snd_ctl_open(&ctl, card, 0) < 0) {
        return false;
    }
    bool found = false;
    snd_ctl_card_info_t* info;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl, info) >= 0) {
        /* The walk starts from -1, gets the first device from that, and is given -1 again when
           there are no more. */
        int device = -1;
        while (pcm_walk->next_device(ctl, &device) >= 0 && device >= 0) {
            char id[128];
            if (pcm_walk->playback_id(ctl, device, id, sizeof id) < 0) {
                break;
            }
            if (strstr(id, "pcm512x") != NULL) {
                TESK__log_writef(
                    self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] model probe found pcm512x");
                found = true;
            }
        }
    }
    (void)snd_ctl_close(ctl); /* only read from */
    return found;
}

/* Returns NULL when the card has no element of exactly this name and index. The element belongs to
   the mixer and is gone once that is closed. */
static snd_mixer_elem_t* find_element(snd_mixer_t* mixer, const char* name, int index)
{
    snd_mixer_selem_id_t* id;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_selem_id_set_index(id, (unsigned)index);
    return snd_mixer_find_selem(mixer, id);
}

/* Walks the elements in mixer order and returns the first one (of the
 * index, when given) that has, logging the choice as it goes. */
static snd_mixer_elem_t* search_element(
    AlsaVolumePlugin* self, const Settings* settings, int (*has)(snd_mixer_elem_t*), const char* lacking)
{
    /* The loop goes on after the choice, so that the log lists every element of the card with the
       reason it was taken or passed over. The first match is kept. */
    snd_mixer_elem_t* chosen = NULL;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(self->mixer); e != NULL; e = snd_mixer_elem_next(e)) {
        int index = (int)snd_mixer_selem_get_index(e);
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa]     card has element %d, %s",
            index, snd_mixer_selem_get_name(e));
        const char* verdict;
        if (settings->has_index && index != settings->index) {
            verdict = "(skipping: element doesn't match 'index' from JSON configuration)";
        } else if (!has(e)) {
            verdict = lacking;
        } else if (chosen != NULL) {
            verdict = "(skipping: already chose element)";
        } else {
            verdict = "(using this mixer element)";
            chosen = e;
        }
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa]         %s", verdict);
    }
    return chosen;
}

/* Tries the most specific way first. A name and an index together pick the element directly, and a
   pcm512x card uses "Digital"; in both cases the same element serves volume and mute, and if it
   isn't found there is no search. Otherwise the two are searched for separately and may end up as
   different elements. */
static void choose_elements(AlsaVolumePlugin* self, const Settings* settings)
{
    if (settings->has_index && settings->name != NULL) {
        self->elem = self->mute_elem = find_element(self->mixer, settings->name, settings->index);
    } else if (probe_pcm512x(self, settings->card)) {
        self->elem = self->mute_elem = find_element(self->mixer, "Digital", 0);
    } else {
        TESK__log_writef(
            self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] searching for volume control element");
        self->elem = search_element(self, settings, snd_mixer_selem_has_playback_volume,
            "(skipping: element doesn't support playback volume)");
        if (self->elem != NULL) {
            TESK__log_writef(
                self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] searching for mute element");
            self->mute_elem = search_element(self, settings, snd_mixer_selem_has_playback_switch,
                "(skipping: element doesn't support playback switch)");
        }
    }
}

/* Runs with the base lock held and no events thread alive. It expects mixer and both elements to
   be NULL, as init leaves them. On failure it closes nothing, since the next init or the deletion
   does that. */
static ZC__Status LOCKED_init(AlsaVolumePlugin* self)
{
    Settings settings;
    ZC__Status status = read_settings(self, &settings);
    if (status == ZC__STATUS_SUCCESS) {
        status = open_mixer(self, settings.card);
    }
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    choose_elements(self, &settings);
    if (self->elem == NULL) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_ERROR, "[volume/alsa] couldn't find mixer element");
        return TESK__VOLUME_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    }
    long min;
    long max;
    /* Has to come before the first read: read_volume treats a missing dB range in DB mode as a
       failure, which would make such an element unusable. */
    if (self->mode == VOLUME_MODE_DB && snd_mixer_selem_get_playback_dB_range(self->elem, &min, &max) < 0) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_WARNING,
            "[volume/alsa] switching to number mode because we snd_mixer_selem_get_playback_dB_range failed");
        self->mode = VOLUME_MODE_NUMBER;
    }
    /* Both elements report to the same callback. If they are one and the same, setting it twice
       does no harm; mute_elem may be NULL and is then skipped. */
    snd_mixer_elem_t* elems[] = {self->elem, self->mute_elem};
    for (size_t i = 0; i < 2; i++) {
        if (elems[i] != NULL) {
            snd_mixer_elem_set_callback_private(elems[i], self);
            snd_mixer_elem_set_callback(elems[i], mixer_element_callback);
        }
    }
    status = LOCKED_update_state_from_alsa(self);
    if (status == ZC__STATUS_SUCCESS) {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE,
            "[volume/alsa] initialized min_volume=%d max_volume=%d volume=%d mute=%d", (int)self->min_volume,
            (int)self->max_volume, (int)self->volume, self->mute);
        TESK__VolumeState state;
        LOCKED_get_state(self, &state);
        TESK__volume_base_notify(&self->base, &state);
    }
    return status;
}

/* Serves the first start and each recovery after a failed write. The order matters: stop the
   thread, close the old mixer, open and read the new one, and only then start a thread for it. On
   failure no thread runs, and the plugin stays without events until a later call succeeds. */
static ZC__Status init(AlsaVolumePlugin* self)
{
    pthread_mutex_lock(&self->init_lock);
    stop_events_thread(self);
    pthread_mutex_lock(&self->base.lock);
    if (self->mixer != NULL) {
        (void)snd_mixer_close(self->mixer); /* opened afresh below */
        self->mixer = NULL;
        /* The elements belonged to the mixer just closed. Left in place they would dangle, and
           write_volume and acts_on rely on NULL to see that there is nothing to write to. */
        self->elem = self->mute_elem = NULL;
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_INFO, "[volume/alsa] re-initializing");
    } else {
        TESK__log_writef(self->base.log, TESK__LOG_LEVEL_INFO, "[volume/alsa] initializing");
    }
    ZC__Status status = LOCKED_init(self);
    if (status == ZC__STATUS_SUCCESS) {
        /* Set before the thread is created, as the thread would otherwise find it false and end at
           once. The new thread then waits for the base lock until this function lets go of it. */
        atomic_store(&self->events_active, true);
        self->thread_started = pthread_create(&self->tid, NULL, mixer_events_thread, self) == 0;
        if (!self->thread_started) {
            atomic_store(&self->events_active, false);
            TESK__log_writef(
                self->base.log, TESK__LOG_LEVEL_ERROR, "[volume/alsa] cannot start the events thread");
            status = TESK__VOLUME_PLUGIN_STATUS_DEVICE_INIT_FAILED;
        }
    }
    pthread_mutex_unlock(&self->base.lock);
    pthread_mutex_unlock(&self->init_lock);
    return status;
}

/* --- Slots ----------------------------------------------------------------- */

static ZC__Status alsa_get_state(TESK__VolumePlugin* plugin, TESK__VolumeState* out_state)
{
    AlsaVolumePlugin* self = (AlsaVolumePlugin*)plugin;
    pthread_mutex_lock(&self->base.lock);
    LOCKED_get_state(self, out_state);
    pthread_mutex_unlock(&self->base.lock);
    return ZC__STATUS_SUCCESS;
}

/* What set_volume and set_mute share: the field they change, the values
 * it can take, and how it reaches the mixer. */
typedef struct Change {
    /* Brings a wanted value into the allowed range. It is called again after a re-initialisation,
       because the range may have changed. */
    double (*bound)(const AlsaVolumePlugin* self, double value); /* lock held */
    double (*current)(const AlsaVolumePlugin* self);
    void (*store)(AlsaVolumePlugin* self, double value);
    int (*write)(AlsaVolumePlugin* self, double value, const char** call);
    /* Set for mute, which a card may lack, so that a change without an element is skipped and not
       treated as a failed write. */
    bool needs_mute_element;
} Change;

/* A value equal to the stored one causes no write and no notification. This is asked again after a
   re-initialisation, when the device may already hold the wanted value or have lost its mute
   element. */
static bool acts_on(const AlsaVolumePlugin* self, const Change* change, double value)
{
    return change->current(self) != value && (!change->needs_mute_element || self->mute_elem != NULL);
}

/* Stores (and logs) and writes a new value; a failed write re-initialises once and
 * tries again against the freshly read state. */
static ZC__Status apply_change(AlsaVolumePlugin* self, const Change* change, double wanted)
{
    TESK__VolumeState state;
    pthread_mutex_lock(&self->base.lock);
    double value = change->bound(self, wanted);
    bool stored = acts_on(self, change, value);
    if (stored) {
        change->store(self, value);
        const char* call = NULL;
        if (change->write(self, value, &call) < 0) {
            /* init takes this lock itself and joins a thread that needs it, so calling it with the
               lock held would hang. Other callers may get in meanwhile, which is why value and
               record are looked at again afterwards. */
            pthread_mutex_unlock(&self->base.lock);
            ZC__Status status = init(self);
            if (status != ZC__STATUS_SUCCESS) {
                return status;
            }
            pthread_mutex_lock(&self->base.lock);
            value = change->bound(self, wanted); /* against the range read afresh */
            if (acts_on(self, change, value)) {
                change->store(self, value);
                print_snd_error(self, change->write(self, value, &call), call);
            }
        }
        /* Copied while the lock is held, so that the listeners get one consistent state although
           they are called after it is released. */
        LOCKED_get_state(self, &state);
    }
    pthread_mutex_unlock(&self->base.lock);
    if (stored) {
        TESK__volume_base_notify(&self->base, &state);
    }
    return ZC__STATUS_SUCCESS;
}

/* Into the range the state reports (dB in DB mode, 0..100 in NUMBER mode),
 * so that the element holds what is reported and no conversion to the
 * mixer's integers goes out of range. */
static double bound_volume(const AlsaVolumePlugin* self, double value)
{
    return fmin(fmax(value, self->min_volume), self->max_volume);
}

/* The bound for mute, whose values are only 0 and 1 and need no limits. */
static double any_value(const AlsaVolumePlugin* self, double value)
{
    (void)self;
    return value;
}

static double current_volume(const AlsaVolumePlugin* self)
{
    return self->volume;
}

static void store_volume(AlsaVolumePlugin* self, double value)
{
    self->volume = value;
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] volume => %f", value);
}

static double current_mute(const AlsaVolumePlugin* self)
{
    return self->mute;
}

static void store_mute(AlsaVolumePlugin* self, double value)
{
    self->mute = value != 0;
    TESK__log_writef(self->base.log, TESK__LOG_LEVEL_TRACE, "[volume/alsa] mute => %d", self->mute);
}

static ZC__Status alsa_set_volume(TESK__VolumePlugin* plugin, double value)
{
    static const Change VOLUME = {bound_volume, current_volume, store_volume, write_volume, false};
    /* Has to be caught before bounding: fmax ignores a NaN operand, so bound_volume would quietly
       turn it into the minimum volume. */
    if (isnan(value)) {
        return ZC__STATUS_INVALID_ARGUMENT; /* no position on any scale */
    }
    return apply_change((AlsaVolumePlugin*)plugin, &VOLUME, value);
}

/* The flag travels as a double, 0 or 1, so that mute can share apply_change with the volume. */
static ZC__Status alsa_set_mute(TESK__VolumePlugin* plugin, bool mute)
{
    static const Change MUTE = {any_value, current_mute, store_mute, write_mute, true};
    return apply_change((AlsaVolumePlugin*)plugin, &MUTE, mute);
}

/* --- Creation and deletion ------------------------------------------------- */

void TESK__alsa_volume_plugin_delete(TESK__VolumePlugin* volume)
{
    if (volume == NULL) {
        return;
    }
    AlsaVolumePlugin* self = (AlsaVolumePlugin*)volume;
    stop_events_thread(self);
    if (self->mixer != NULL) {
        (void)snd_mixer_close(self->mixer); /* nothing is left to tell */
    }
    pthread_mutex_destroy(&self->init_lock);
    json_decref(self->config);
    TESK__volume_base_delete(volume);
}

ZC__Status TESK__alsa_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume)
{
    static const TESK__VolumePlugin SLOTS = {
        .add_state_listener = TESK__volume_base_add_listener,
        .remove_state_listener = TESK__volume_base_remove_listener,
        .get_state = alsa_get_state,
        .set_volume = alsa_set_volume,
        .set_mute = alsa_set_mute,
    };
    json_t* copy = json_deep_copy(config);
    /* Copying NULL gives NULL too, so only a NULL copy of a real configuration means that memory
       ran out. Without a configuration the creation goes on, but then fails in read_settings for
       want of a device. */
    if (config != NULL && copy == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    AlsaVolumePlugin* self = (AlsaVolumePlugin*)TESK__volume_base_new(
        sizeof *self, allocator, device, copy != NULL ? copy : json_null(), &SLOTS);
    if (self == NULL) {
        json_decref(copy);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* From here on the plugin's deletion releases the copy; before this, the failure path above
       has to do it. */
    self->config = copy;
    /* init and the deletion both use this lock, so it must exist before either can run. They also
       look at mixer and thread_started, which are not set here, so the record has to come zeroed
       from TESK__volume_base_new. */
    pthread_mutex_init(&self->init_lock, NULL);
    atomic_init(&self->events_active, false);
    self->mode = VOLUME_MODE_NUMBER;
    /* Whatever made the initialisation fail, the caller sees one general error, and out_volume is
       left untouched. */
    if (init(self) != ZC__STATUS_SUCCESS) {
        TESK__alsa_volume_plugin_delete(&self->base.plugin);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    *out_volume = &self->base.plugin;
    return ZC__STATUS_SUCCESS;
}
