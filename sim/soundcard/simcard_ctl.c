/* The simulated sound card's mixer: an ALSA control plugin whose controls
 * a simple mixer shows as the elements the configuration lists. Each
 * element is a stereo playback volume ("NAME Playback Volume", steps 0 to
 * N, optionally with a dB scale) and/or a stereo playback switch ("NAME
 * Playback Switch"), each channel set on its own.
 *
 * The values live in the file the configuration names ("state"), one line
 * per control in the order of the list: left value, right value and a
 * count of changes. Every handle, in any process, reads and writes that
 * file under a file lock, so a test sees what another process set. Every
 * handle also watches the file (inotify, its poll descriptor): when any
 * handle changes a control, each handle that has subscribed to events
 * reads one value event for it, the writer's own handle included, as the
 * kernel does; a write of the value already there changes nothing and
 * sends none. Without the file every volume starts at its top step and
 * every switch on.
 *
 * Configuration (type simcard):
 *   state "/path"     the values (required)
 *   present "/path"   without this file the control device cannot be
 *                     opened (-ENODEV), as with an unplugged USB card
 *   fail "/path"      holds a count N: the next N writes fail with -EIO
 *                     (the file is rewritten with N - 1)
 *   elements [ { name "Master" [index 0] [volume true] [switch true]
 *                [db [ -10350 0 ]] [steps 207] } ... ]
 *                     db: the volume's range in 1/100 dB, spread evenly
 *                     over the steps (default: one step per 0.5 dB, or
 *                     255 steps without dB); without "elements" the card
 *                     has one element "Master", -103.5 dB to 0 dB. */
#define _GNU_SOURCE
#include "simcard_count.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/sound/tlv.h>
#include <errno.h>
#include <fcntl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

enum { CHANNELS = 2, MAX_CONTROLS = 32, NAME_SIZE = 44, DEFAULT_STEPS = 255, DB_PER_STEP = 50 };

typedef struct Control {
    char name[NAME_SIZE];
    unsigned index;
    bool is_switch;
    long top; /* the highest step; 1 for a switch */
    bool has_db;
    int db_min; /* 1/100 dB at step 0 */
    int db_step; /* 1/100 dB per step */
} Control;

/* One control's line of the state file. */
typedef struct Value {
    long channel[CHANNELS];
    unsigned long changes;
} Value;

typedef struct SimCtl {
    snd_ctl_ext_t ext;
    int state; /* descriptor of the state file */
    char* fail;
    int watch; /* inotify descriptor: the poll descriptor */
    unsigned count;
    Control controls[MAX_CONTROLS];
    unsigned long seen[MAX_CONTROLS]; /* change counts already reported */
} SimCtl;

static void default_value(const Control* control, Value* value)
{
    value->channel[0] = value->channel[1] = control->top;
    value->changes = 0;
}

/* Reads every control's value; the caller holds the file lock. */
static void read_values(SimCtl* sim, Value* values)
{
    char text[MAX_CONTROLS * 64 + 1];
    ssize_t got = pread(sim->state, text, sizeof text - 1, 0);
    text[got > 0 ? got : 0] = '\0';
    char* p = text;
    for (unsigned k = 0; k < sim->count; ++k) {
        Value* v = &values[k];
        int used = 0;
        if (sscanf(p, "%ld %ld %lu\n%n", &v->channel[0], &v->channel[1], &v->changes, &used) != 3
            || used == 0) {
            default_value(&sim->controls[k], v);
            p += strlen(p);
            continue;
        }
        p += used;
    }
}

static int write_values(SimCtl* sim, const Value* values)
{
    char text[MAX_CONTROLS * 64 + 1];
    size_t length = 0;
    for (unsigned k = 0; k < sim->count; ++k) {
        length += (size_t)snprintf(text + length, sizeof text - length, "%ld %ld %lu\n", values[k].channel[0],
            values[k].channel[1], values[k].changes);
    }
    if (ftruncate(sim->state, 0) != 0 || pwrite(sim->state, text, length, 0) != (ssize_t)length) {
        return -EIO;
    }
    return 0;
}

static void load(SimCtl* sim, Value* values)
{
    (void)flock(sim->state, LOCK_SH); /* cannot fail on a descriptor we hold */
    read_values(sim, values);
    (void)flock(sim->state, LOCK_UN);
}

static int elem_count(snd_ctl_ext_t* ext)
{
    return (int)((SimCtl*)ext->private_data)->count;
}

static void fill_id(const SimCtl* sim, unsigned key, snd_ctl_elem_id_t* id)
{
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, sim->controls[key].name);
    snd_ctl_elem_id_set_index(id, sim->controls[key].index);
}

static int elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    SimCtl* sim = ext->private_data;
    if (offset >= sim->count) {
        return -EINVAL;
    }
    fill_id(sim, offset, id);
    return 0;
}

static snd_ctl_ext_key_t find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    SimCtl* sim = ext->private_data;
    const char* name = snd_ctl_elem_id_get_name(id);
    unsigned index = snd_ctl_elem_id_get_index(id);
    for (unsigned k = 0; k < sim->count; ++k) {
        if (strcmp(name, sim->controls[k].name) == 0 && index == sim->controls[k].index) {
            return k;
        }
    }
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

static int get_attribute(
    snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count)
{
    const Control* control = &((SimCtl*)ext->private_data)->controls[key];
    *type = control->is_switch ? SND_CTL_ELEM_TYPE_BOOLEAN : SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE
        | (control->has_db ? SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK : 0);
    *count = CHANNELS;
    return 0;
}

static int get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    *imin = 0;
    *imax = ((SimCtl*)ext->private_data)->controls[key].top;
    *istep = 1;
    return 0;
}

static int read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    SimCtl* sim = ext->private_data;
    Value values[MAX_CONTROLS];
    load(sim, values);
    memcpy(value, values[key].channel, sizeof values[key].channel);
    return 0;
}

static int write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    SimCtl* sim = ext->private_data;
    for (int c = 0; c < CHANNELS; ++c) {
        if (value[c] < 0 || value[c] > sim->controls[key].top) {
            return -EINVAL;
        }
    }
    if (simcard_take_one(sim->fail)) {
        return -EIO;
    }
    (void)flock(sim->state, LOCK_EX); /* cannot fail on a descriptor we hold */
    Value values[MAX_CONTROLS];
    read_values(sim, values);
    bool changed = memcmp(values[key].channel, value, sizeof values[key].channel) != 0;
    int err = 0;
    if (changed) {
        memcpy(values[key].channel, value, sizeof values[key].channel);
        values[key].changes++;
        err = write_values(sim, values);
    }
    (void)flock(sim->state, LOCK_UN);
    return err < 0 ? err : changed;
}

static void subscribe_events(snd_ctl_ext_t* ext, int subscribe)
{
    SimCtl* sim = ext->private_data;
    if (!subscribe) {
        return;
    }
    /* Events tell of changes from now on. */
    Value values[MAX_CONTROLS];
    load(sim, values);
    for (unsigned k = 0; k < sim->count; ++k) {
        sim->seen[k] = values[k].changes;
    }
}

/* One value event per control changed since its last event. */
static int read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask)
{
    SimCtl* sim = ext->private_data;
    char drain[4096];
    while (read(sim->watch, drain, sizeof drain) > 0) { }
    if (!ext->subscribed) {
        return -EAGAIN;
    }
    Value values[MAX_CONTROLS];
    load(sim, values);
    for (unsigned k = 0; k < sim->count; ++k) {
        if (values[k].changes != sim->seen[k]) {
            sim->seen[k] = values[k].changes;
            fill_id(sim, k, id);
            *event_mask = SND_CTL_EVENT_MASK_VALUE;
            return 1;
        }
    }
    return -EAGAIN;
}

static int tlv_rw(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int op_flag, unsigned int numid,
    unsigned int* tlv, unsigned int tlv_size)
{
    (void)numid;
    const Control* control = &((SimCtl*)ext->private_data)->controls[key];
    if (!control->has_db || op_flag != 0) {
        return -ENXIO;
    }
    const unsigned scale[] = {
        SNDRV_CTL_TLVT_DB_SCALE, 2 * sizeof(unsigned), (unsigned)control->db_min, (unsigned)control->db_step};
    if (tlv_size < sizeof scale) {
        return -ENOMEM;
    }
    memcpy(tlv, scale, sizeof scale);
    return 0;
}

static void sim_free(SimCtl* sim)
{
    if (sim->watch >= 0) {
        (void)close(sim->watch); /* nothing to flush */
    }
    if (sim->state >= 0) {
        (void)close(sim->state);
    }
    free(sim->fail);
    free(sim);
}

static void ctl_close(snd_ctl_ext_t* ext)
{
    sim_free(ext->private_data);
}

static const snd_ctl_ext_callback_t CALLBACKS = {
    .elem_count = elem_count,
    .elem_list = elem_list,
    .find_elem = find_elem,
    .get_attribute = get_attribute,
    .get_integer_info = get_integer_info,
    .read_integer = read_integer,
    .write_integer = write_integer,
    .subscribe_events = subscribe_events,
    .read_event = read_event,
    .close = ctl_close,
};

/* --- Configuration ------------------------------------------------------ */

typedef struct ElementConfig {
    const char* name;
    long index;
    bool volume;
    bool switch_;
    bool has_db;
    long db[2];
    long steps;
} ElementConfig;

static int read_bool(snd_config_t* node, bool* out)
{
    int value = snd_config_get_bool(node);
    if (value < 0) {
        return value;
    }
    *out = value != 0;
    return 0;
}

static int read_db(snd_config_t* node, long* db)
{
    int n = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, node)
    {
        if (n == 2 || snd_config_get_integer(snd_config_iterator_entry(i), &db[n]) < 0) {
            return -EINVAL;
        }
        ++n;
    }
    return n == 2 && db[0] < db[1] ? 0 : -EINVAL;
}

static int read_element(snd_config_t* node, ElementConfig* element)
{
    *element = (ElementConfig) {.volume = true, .switch_ = true};
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, node)
    {
        snd_config_t* field = snd_config_iterator_entry(i);
        const char* id;
        int err = snd_config_get_id(field, &id);
        if (err >= 0) {
            if (strcmp(id, "name") == 0) {
                err = snd_config_get_string(field, &element->name);
            } else if (strcmp(id, "index") == 0) {
                err = snd_config_get_integer(field, &element->index);
            } else if (strcmp(id, "volume") == 0) {
                err = read_bool(field, &element->volume);
            } else if (strcmp(id, "switch") == 0) {
                err = read_bool(field, &element->switch_);
            } else if (strcmp(id, "db") == 0) {
                err = read_db(field, element->db);
                element->has_db = true;
            } else if (strcmp(id, "steps") == 0) {
                err = snd_config_get_integer(field, &element->steps);
            } else {
                err = -EINVAL;
            }
        }
        if (err < 0) {
            SNDERR("simcard: invalid element field %s", id);
            return -EINVAL;
        }
    }
    if (element->steps == 0) {
        element->steps = element->has_db ? (element->db[1] - element->db[0]) / DB_PER_STEP : DEFAULT_STEPS;
    }
    bool fits = element->name != NULL && strlen(element->name) + sizeof " Playback Volume" <= NAME_SIZE;
    return fits && element->index >= 0 && element->steps > 0 && (element->volume || element->switch_)
        ? 0
        : -EINVAL;
}

static int add_control(SimCtl* sim, const ElementConfig* element, bool is_switch)
{
    if (sim->count == MAX_CONTROLS) {
        return -EINVAL;
    }
    Control* control = &sim->controls[sim->count++];
    (void)snprintf(control->name, sizeof control->name, "%s Playback %s", element->name,
        is_switch ? "Switch" : "Volume"); /* the length was checked */
    control->index = (unsigned)element->index;
    control->is_switch = is_switch;
    control->top = is_switch ? 1 : element->steps;
    control->has_db = !is_switch && element->has_db;
    control->db_min = (int)element->db[0];
    control->db_step = (int)((element->db[1] - element->db[0]) / element->steps);
    return 0;
}

static int add_element(SimCtl* sim, const ElementConfig* element)
{
    int err = element->volume ? add_control(sim, element, false) : 0;
    return err == 0 && element->switch_ ? add_control(sim, element, true) : err;
}

static int read_elements(SimCtl* sim, snd_config_t* list)
{
    if (list == NULL) {
        const ElementConfig master = {.name = "Master",
            .volume = true,
            .switch_ = true,
            .has_db = true,
            .db = {-10350, 0},
            .steps = 207};
        return add_element(sim, &master);
    }
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, list)
    {
        ElementConfig element;
        int err = read_element(snd_config_iterator_entry(i), &element);
        if (err == 0) {
            err = add_element(sim, &element);
        }
        if (err < 0) {
            return err;
        }
    }
    return sim->count > 0 ? 0 : -EINVAL;
}

/* Opens the state file (made when missing) and its watch. */
static int open_state(SimCtl* sim, const char* state)
{
    sim->state = open(state, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (sim->state < 0) {
        return -errno;
    }
    sim->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (sim->watch < 0 || inotify_add_watch(sim->watch, state, IN_MODIFY) < 0) {
        return -errno;
    }
    sim->ext.poll_fd = sim->watch;
    return 0;
}

SND_CTL_PLUGIN_DEFINE_FUNC(simcard)
{
    (void)root;
    const char* state = NULL;
    const char* present = NULL;
    const char* fail = NULL;
    snd_config_t* elements = NULL;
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
        if (strcmp(id, "fail") == 0 && snd_config_get_string(node, &fail) >= 0) {
            continue;
        }
        if (strcmp(id, "elements") == 0 && snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND) {
            elements = node;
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
    if (sim == NULL) {
        return -ENOMEM;
    }
    sim->state = sim->watch = -1;
    int err = read_elements(sim, elements);
    if (err == 0 && fail != NULL && (sim->fail = strdup(fail)) == NULL) {
        err = -ENOMEM;
    }
    if (err == 0) {
        err = open_state(sim, state);
    }
    if (err < 0) {
        sim_free(sim);
        return err;
    }
    sim->ext.version = SND_CTL_EXT_VERSION;
    sim->ext.card_idx = 1;
    (void)snprintf(sim->ext.id, sizeof sim->ext.id, "simcard");
    (void)snprintf(sim->ext.driver, sizeof sim->ext.driver, "simcard");
    (void)snprintf(sim->ext.name, sizeof sim->ext.name, "Simulated card");
    (void)snprintf(sim->ext.longname, sizeof sim->ext.longname, "Simulated sound card of the test bench");
    (void)snprintf(sim->ext.mixername, sizeof sim->ext.mixername, "Simulated mixer");
    sim->ext.callback = &CALLBACKS;
    sim->ext.private_data = sim;
    sim->ext.tlv.c = tlv_rw;
    err = snd_ctl_ext_create(&sim->ext, name, mode);
    if (err < 0) {
        sim_free(sim);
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
