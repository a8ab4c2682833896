/* The simulated sound card's mixer: an ALSA control plugin with the
 * controls a simple mixer shows as "Master": a playback volume of 0 to 255
 * steps (-127.5 dB to 0 dB) and a playback switch, each per channel of a
 * stereo card. The values live in the file the configuration names
 * ("state"), as four numbers: left and right volume, left and right
 * switch, so that a test reads what another process set. Without the file
 * the card starts at step 100, switched off.
 *
 * Configuration (type simcard): state "/path", and optionally
 * present "/path": without this file the control device cannot be opened
 * (-ENODEV), as with an unplugged USB card. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/sound/tlv.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { KEY_VOLUME = 0, KEY_SWITCH = 1, KEYS = 2, CHANNELS = 2, MAX_STEP = 255 };

static const char* const NAMES[KEYS] = {"Master Playback Volume", "Master Playback Switch"};

/* -127.5 dB at step 0, 0.5 dB per step. */
static const unsigned DB_SCALE[] = {SNDRV_CTL_TLVT_DB_SCALE, 2 * sizeof(unsigned), (unsigned)-12750, 50};

typedef struct SimCtl {
    snd_ctl_ext_t ext;
    char* state;
    long values[KEYS][CHANNELS];
    unsigned listed; /* elem_list offset handed out for the next read_event */
} SimCtl;

static void load(SimCtl* sim)
{
    long v[4] = {100, 100, 0, 0};
    char text[128] = "";
    FILE* file = fopen(sim->state, "r");
    if (file != NULL) {
        if (fgets(text, sizeof text, file) == NULL) {
            text[0] = '\0';
        }
        (void)fclose(file); /* read only */
    }
    long read[4];
    char* p = text;
    int n = 0;
    for (; n < 4; ++n) {
        char* end = NULL;
        read[n] = strtol(p, &end, 10);
        if (end == p) {
            break;
        }
        p = end;
    }
    if (n == 4) {
        memcpy(v, read, sizeof v);
    }
    memcpy(sim->values, v, sizeof v);
}

static int save(SimCtl* sim)
{
    FILE* file = fopen(sim->state, "w");
    if (file == NULL) {
        return -errno;
    }
    int written = fprintf(
        file, "%ld %ld %ld %ld\n", sim->values[0][0], sim->values[0][1], sim->values[1][0], sim->values[1][1]);
    return fclose(file) == 0 && written > 0 ? 0 : -EIO;
}

static int elem_count(snd_ctl_ext_t* ext)
{
    (void)ext;
    return KEYS;
}

static int elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    (void)ext;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, NAMES[offset % KEYS]);
    return 0;
}

static snd_ctl_ext_key_t find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    (void)ext;
    const char* name = snd_ctl_elem_id_get_name(id);
    for (unsigned k = 0; k < KEYS; ++k) {
        if (strcmp(name, NAMES[k]) == 0) {
            return k;
        }
    }
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

static int get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count)
{
    (void)ext;
    *type = key == KEY_VOLUME ? SND_CTL_ELEM_TYPE_INTEGER : SND_CTL_ELEM_TYPE_BOOLEAN;
    *acc = SND_CTL_EXT_ACCESS_READWRITE | (key == KEY_VOLUME ? SND_CTL_EXT_ACCESS_TLV_READ : 0);
    *count = CHANNELS;
    return 0;
}

static int get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    (void)ext;
    *imin = 0;
    *imax = key == KEY_VOLUME ? MAX_STEP : 1;
    *istep = 1;
    return 0;
}

static int read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    SimCtl* sim = ext->private_data;
    load(sim);
    memcpy(value, sim->values[key], sizeof sim->values[key]);
    return 0;
}

static int write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    SimCtl* sim = ext->private_data;
    long top = key == KEY_VOLUME ? MAX_STEP : 1;
    for (int c = 0; c < CHANNELS; ++c) {
        if (value[c] < 0 || value[c] > top) {
            return -EINVAL;
        }
    }
    load(sim);
    int changed = memcmp(sim->values[key], value, sizeof sim->values[key]) != 0;
    memcpy(sim->values[key], value, sizeof sim->values[key]);
    int err = save(sim);
    return err < 0 ? err : changed;
}

static int read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask)
{
    (void)ext;
    (void)id;
    (void)event_mask;
    return -EAGAIN;
}

static int tlv_rw(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int op_flag, unsigned int numid, unsigned int* tlv,
    unsigned int tlv_size)
{
    (void)ext;
    (void)numid;
    if (key != KEY_VOLUME || op_flag != 0) {
        return -ENXIO;
    }
    if (tlv_size < sizeof DB_SCALE) {
        return -ENOMEM;
    }
    memcpy(tlv, DB_SCALE, sizeof DB_SCALE);
    return 0;
}

static void ctl_close(snd_ctl_ext_t* ext)
{
    SimCtl* sim = ext->private_data;
    free(sim->state);
    free(sim);
}

static const snd_ctl_ext_callback_t CALLBACKS = {
    .elem_count = elem_count,
    .elem_list = elem_list,
    .find_elem = find_elem,
    .get_attribute = get_attribute,
    .get_integer_info = get_integer_info,
    .read_integer = read_integer,
    .write_integer = write_integer,
    .read_event = read_event,
    .close = ctl_close,
};

SND_CTL_PLUGIN_DEFINE_FUNC(simcard)
{
    (void)root;
    const char* state = NULL;
    const char* present = NULL;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(node, &id) < 0 || strcmp(id, "type") == 0 || strcmp(id, "comment") == 0) {
            continue;
        }
        if (strcmp(id, "state") == 0 && snd_config_get_string(node, &state) >= 0) {
            continue;
        }
        if (strcmp(id, "present") == 0 && snd_config_get_string(node, &present) >= 0) {
            continue;
        }
        SNDERR("simcard: invalid field %s", id);
        return -EINVAL;
    }
    if (state == NULL) {
        return -EINVAL;
    }
    if (present != NULL && access(present, F_OK) != 0) {
        return -ENODEV;
    }
    SimCtl* sim = calloc(1, sizeof *sim);
    if (sim == NULL || (sim->state = strdup(state)) == NULL) {
        free(sim);
        return -ENOMEM;
    }
    sim->ext.version = SND_CTL_EXT_VERSION;
    sim->ext.card_idx = 1;
    (void)snprintf(sim->ext.id, sizeof sim->ext.id, "simcard");
    (void)snprintf(sim->ext.driver, sizeof sim->ext.driver, "simcard");
    (void)snprintf(sim->ext.name, sizeof sim->ext.name, "Simulated card");
    (void)snprintf(sim->ext.longname, sizeof sim->ext.longname, "Simulated sound card of the test bench");
    (void)snprintf(sim->ext.mixername, sizeof sim->ext.mixername, "Simulated mixer");
    sim->ext.poll_fd = -1;
    sim->ext.callback = &CALLBACKS;
    sim->ext.private_data = sim;
    sim->ext.tlv.c = tlv_rw;
    int err = snd_ctl_ext_create(&sim->ext, name, mode);
    if (err < 0) {
        free(sim->state);
        free(sim);
        return err;
    }
    *handlep = sim->ext.handle;
    return 0;
}

/* The library's symbol macro ends with a semicolon of its own. */
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wextra-semi"
#endif
SND_CTL_PLUGIN_SYMBOL(simcard)
#ifdef __clang__
#pragma clang diagnostic pop
#endif
