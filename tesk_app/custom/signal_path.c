/*
 * Turns controller state into a JSON array with one object for each active processing stage,
 * followed by two objects that are added whatever the state. Values come in through the getter the
 * caller passes; json_get_mso is such a getter over the client's text. Each fetched value is a
 * reference owned here and is released once its stage is done, even when the stage adds nothing. A
 * value that is absent or of another JSON type counts as a stage that is off.
 */
#include "signal_path.h"

#include "mso_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Slot pointers are formatted into buffers of this size: a slot number of
 * more than three digits is cut short, as the controller never has that
 * many slots. */
#define SLOT_POINTER_SIZE 20

json_t* json_get_mso(const char* path, void* unused)
{
    (void)unused;
    char* text = mso_get(path);
    if (!text) {
        return NULL;
    }
    /* JSON_DECODE_ANY admits bare values such as 48000 or "on"; without it jansson takes only an
       object or an array. Text that does not parse gives NULL, so callers see it as absent. */
    json_t* value = json_loads(text, JSON_DECODE_ANY, NULL);
    free(text);
    return value;
}

static bool is_string(json_t* value, const char* text)
{
    /* The type check comes first because json_string_value gives NULL for anything but a string,
       and strcmp must not get that. */
    return json_is_string(value) && strcmp(json_string_value(value), text) == 0;
}

/* Sets key to the state's value under path; an absent value leaves the
 * member out. */
static void set_from_state(
    json_t* element, const char* key, tesk_app_state_getter get, void* context, const char* path)
{
    json_t* value = get(path, context);
    if (value) {
        /* The object takes over the reference, so value is not released here. */
        json_object_set_new(element, key, value);
    }
}

/* The name of the slot that the number under slot_path selects, from the
 * slots of the state's member section ("/cal" or "/peq"). */
static void set_preset(
    json_t* element, tesk_app_state_getter get, void* context, const char* slot_path, const char* section)
{
    json_t* slot = get(slot_path, context);
    /* An absent or non-integer slot number becomes 0, and the name is then looked up under
       slots/0. */
    long long number = json_is_integer(slot) ? (long long)json_integer_value(slot) : 0;
    json_decref(slot);
    char pointer[SLOT_POINTER_SIZE];
    /* "/peq/slots/" takes 11 characters and "/name" 5, which leaves 3 of the 19 usable ones for
       the number, a minus sign included. */
    int length = snprintf(pointer, sizeof pointer, "%s/slots/%lld/name", section, number);
    (void)length; /* a longer pointer is cut short on purpose */
    set_from_state(element, "preset", get, context, pointer);
}

static json_t* enhanced(const char* type, const char* sub_type)
{
    return json_pack("{ssssss}", "type", type, "sub_type", sub_type, "quality", "enhanced");
}

static void add_tone_control(json_t* report, json_t* level, const char* sub_type)
{
    /* A level of 0 or 0.0 adds no element. The O in the format takes a further reference, so the
       caller still releases its own. */
    if (json_is_number(level) && json_number_value(level) != 0) {
        json_array_append_new(report,
            json_pack(
                "{sssssssO}", "quality", "enhanced", "type", "eq", "sub_type", sub_type, "gain", level));
    }
}

json_t* tesk_app_build_signal_path(tesk_app_state_getter get, void* context)
{
    json_t* report = json_array();
    if (!report) {
        return NULL;
    }

    json_t* surround = get("/status/SurroundMode", context);
    if (json_is_string(surround) && !is_string(surround, "Direct")) {
        json_t* element = enhanced("torvane", "upmixing");
        /* Unlike the _new form, json_object_set adds a reference of its own, so surround is still
           released below. */
        json_object_set(element, "mode", surround);
        json_array_append_new(report, element);
    }
    json_decref(surround);

    json_t* sorel = get("/cal/sorelactive", context);
    if (is_string(sorel, "on")) {
        json_t* element = enhanced("torvane", "sorel");
        set_preset(element, get, context, "/cal/currentsorelslot", "/cal");
        json_array_append_new(report, element);
    }
    json_decref(sorel);

    json_t* peq = get("/peq/peqsw", context);
    if (json_is_true(peq)) {
        json_t* element = enhanced("torvane", "parametric_eq");
        set_preset(element, get, context, "/peq/currentpeqslot", "/peq");
        json_array_append_new(report, element);
    }
    json_decref(peq);

    json_t* in_rate = get("/status/raw/inputSampleRate", context);
    json_t* out_rate = get("/status/raw/outputSampleRate", context);
    /* Both rates must be integers: when one is absent or a real number, no element is added. */
    if (json_is_integer(in_rate) && json_is_integer(out_rate)
        && json_integer_value(in_rate) != json_integer_value(out_rate)) {
        json_array_append_new(report,
            json_pack("{sssssOsO}", "quality", "enhanced", "type", "pcm_sample_rate_conversion",
                "from_sample_rate", in_rate, "to_sample_rate", out_rate));
    }
    json_decref(in_rate);
    json_decref(out_rate);

    json_t* tone = get("/eq/tc", context);
    if (json_is_true(tone)) {
        json_t* treble = get("/eq/treble/level", context);
        add_tone_control(report, treble, "treble");
        json_decref(treble);
        json_t* bass = get("/eq/bass/level", context);
        add_tone_control(report, bass, "bass");
        json_decref(bass);
    }
    json_decref(tone);

    json_t* loudness = get("/loudness", context);
    if (is_string(loudness, "on")) {
        json_t* element
            = json_pack("{ssssss}", "quality", "enhanced", "type", "torvane", "sub_type", "loudness");
        set_from_state(element, "mode", get, context, "/loudnessCurve");
        json_array_append_new(report, element);
    }
    json_decref(loudness);

    json_array_append_new(report, enhanced("eq", "bass_management"));
    json_array_append_new(
        report, json_pack("{ssssss}", "type", "output", "method", "analog", "quality", "lossless"));
    return report;
}
