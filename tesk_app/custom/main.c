/* tesk_app: the unit's network-audio endpoint. Reads the JSON configuration
 * named on the command line, creates the SDK's log and device and the
 * plugins the configuration names, describes the unit in the device's info
 * and hands the main thread to the device loop. */
#define _GNU_SOURCE

#include "identity.h"
#include "mso_client.h"
#include "signal_path.h"
#include "tesk_alsa_output.h"
#include "tesk_alsa_volume.h"
#include "tesk_alsa_watch.h"
#include "tesk_generic_volume.h"
#include "tesk_mso_plugins.h"
#include "tesk_sink_output.h"
#include "tesk/tesk_base.h"
#include "tesk/tesk_device.h"
#include "tesk/tesk_session.h"
#include "tesk_test_transport.h"

#include <libwebsockets.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LOG_RING_SIZE (256 * 1024)

static const char* config_path;

static void fail(const char* format, ...) ZC__PRINTF_FORMAT(1, 2);
static void rcfail(ZC__Status status, const char* format, ...) ZC__PRINTF_FORMAT(2, 3);

static void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

static void rcfail(ZC__Status status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, ": %s\n", ZC__status_to_string(status));
    exit(1);
}

static void usage(void)
{
    static const char* const lines[] = {
        "USAGE: tesk_app <configfile>\n",
        "\n",
        "Where <configfile> looks like:\n",
        "\n",
        "{\n",
        "    \"vendor\":      \"Zaph Labs LLC\",\n",
        "    \"vendor_model\":\"Zaph Labs Model\",\n",
        "    \"model\":       \"Model Name\",\n",
        "    \"serial\":      \"Serial Number\",                                      (optional)\n",
        "    \"config_url\":  \"http://__SELF__:8080/path/to/config/ui\",             (optional)\n",
        "    \"auto_name\":   \"User-defined device name (if applicable)\",           (optional)\n",
        "    \"version\":     \"Version Number\",\n",
        "    \"output_name\": \"Output Name\",\n",
        "    \"unique_id\":   \"8f4322e8-4507-4b21-b93d-e808d283cb6a\",\n",
        "    \"output\":     { \"type\": \"coreaudio|alsa|null|capture\", ...}\n",
        "    \"volume\":     { \"type\": \"coreaudio|alsa|null|capture\", \"optional\": true|false, ...}\n",
        "}\n",
        "\n",
        "See the reference documentation for the plugins for a full description of their parameters.\n",
    };
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; i++) {
        fputs(lines[i], stderr);
    }
}

static void log_to_stderr(const TESK__LogEntry* entry, void* userdata)
{
    (void)userdata;
    fprintf(stderr, "[%07d] [t%lld] %4.3f %s %s\n", entry->seq, (long long)syscall(SYS_gettid),
        (double)entry->time / 1000000.0, TESK__LogLevelString[entry->level], entry->message);
    fflush(stderr);
}

/* One plugin type of a configuration member: the word of its "type" and
 * how to create it. A NULL create means the word selects no plugin. */
typedef struct PluginType {
    const char* word;
    ZC__Status (*create)(TESK__Device* device, json_t* config, void** out_plugin);
    const char* failure;
} PluginType;

/* The constructors of one plugin kind share a signature but for the
 * interface type of their result. */
#define PLUGIN_CREATOR(name, constructor, interface)                                                         \
    static ZC__Status name(TESK__Device* device, json_t* config, void** out_plugin)                          \
    {                                                                                                        \
        interface* plugin = NULL; /* NOLINT(bugprone-macro-parentheses): a type name */                      \
        ZC__Status status = constructor(NULL, device, config, &plugin);                                      \
        *out_plugin = plugin;                                                                                \
        return status;                                                                                       \
    }

PLUGIN_CREATOR(create_test_transport, TESK__test_transport_plugin_new, TESK__TransportPlugin)
PLUGIN_CREATOR(create_alsa_output, TESK__alsa_mso_output_plugin_new, TESK__OutputPlugin)
PLUGIN_CREATOR(create_null_output, TESK__null_output_plugin_new, TESK__OutputPlugin)
PLUGIN_CREATOR(create_capture_output, TESK__capture_output_plugin_new, TESK__OutputPlugin)
PLUGIN_CREATOR(create_dummy_volume, TESK__dummy_volume_plugin_new, TESK__VolumePlugin)
PLUGIN_CREATOR(create_incremental_volume, TESK__incremental_volume_plugin_new, TESK__VolumePlugin)
PLUGIN_CREATOR(create_software_volume, TESK__software_volume_plugin_new, TESK__VolumePlugin)
PLUGIN_CREATOR(create_null_volume, TESK__null_volume_plugin_new, TESK__VolumePlugin)
PLUGIN_CREATOR(create_alsa_watch, TESK__alsa_watch_plugin_new, TESK__WatchPlugin)
PLUGIN_CREATOR(create_mso_volume, TESK__mso_volume_plugin_new, TESK__VolumePlugin)
PLUGIN_CREATOR(create_alsa_volume, TESK__alsa_volume_plugin_new, TESK__VolumePlugin)
PLUGIN_CREATOR(create_mso_source_selection, TESK__mso_source_selection_plugin_new, TESK__SourceSelectionPlugin)

/* Each list ends with an entry without a word. */
static const PluginType output_types[] = {
    {"alsa", create_alsa_output, "failed to initialize alsa output"},
    {"null", create_null_output, "failed to initialize null output"},
    {"capture", create_capture_output, "failed to initialize capture output"},
    {NULL, NULL, NULL},
};
static const PluginType volume_types[] = {
    {"dummy", create_dummy_volume, "failed to initialize dummy volume"},
    {"incremental", create_incremental_volume, "failed to initialize incremental volume"},
    {"software", create_software_volume, "failed to initialize software volume"},
    {"null", create_null_volume, "failed to initialize null volume"},
    {"mso", create_mso_volume, "failed to initialize mso volume"},
    {"alsa", create_alsa_volume, "failed to initialize alsa volume"},
    {NULL, NULL, NULL},
};
static const PluginType source_selection_types[] = {
    {"mso", create_mso_source_selection, "failed to initialize mso source selection"},
    {NULL, NULL, NULL},
};
static const PluginType transport_types[] = {
    {"test", create_test_transport, "failed to initialize test transport"},
    {NULL, NULL, NULL},
};
static const PluginType watch_types[] = {
    {"alsa", create_alsa_watch, "failed to initialize alsa watch"},
    {"none", NULL, NULL},
    {NULL, NULL, NULL},
};

/* The plugin that the configuration's member kind names, or NULL when the
 * member is absent or selects none. Ends the process on a member without a
 * type, an unknown type or a failed creation; where the member may be
 * optional and says "optional": true, a failed creation only yields NULL. */
static void* create_plugin(
    TESK__Device* device, json_t* config, const char* kind, const PluginType* types, bool may_be_optional)
{
    json_t* member = json_object_get(config, kind);
    if (!member) {
        return NULL;
    }
    json_t* type = json_object_get(member, "type");
    if (!json_is_string(type)) {
        fail("Invalid config %s: %s requires a type", config_path, kind);
    }
    const char* word = json_string_value(type);
    for (const PluginType* t = types; t->word; t++) {
        if (strcmp(t->word, word) != 0) {
            continue;
        }
        if (!t->create) {
            return NULL;
        }
        void* plugin = NULL;
        ZC__Status status = t->create(device, member, &plugin);
        if (status != ZC__STATUS_SUCCESS) {
            if (may_be_optional && json_is_true(json_object_get(member, "optional"))) {
                return NULL;
            }
            rcfail(status, "%s", t->failure);
        }
        return plugin;
    }
    fail("Invalid config %s: unknown %s type '%s'", config_path, kind, word);
    return NULL;
}

static void onSourceSelectionChanged(void* output, const TESK__SourceSelectionState* state)
{
    TESK__OutputPlugin* plugin = output;
    if (state->status != TESK__SOURCE_SELECTION_STATUS_DESELECTED || !plugin) {
        return;
    }
    json_t* reason = json_pack("{ss}", "reason", "source_deselected");
    ZC__Status status = plugin->force_teardown(plugin, reason);
    if (status != ZC__STATUS_SUCCESS) {
        /* The output goes on playing the deselected source: say so. */
        (void)fprintf(stderr, "[app] the output did not stop for the deselected source: %s\n",
            ZC__status_to_string(status));
    }
    json_decref(reason);
}

/* The signal-path report is shown only by the ALSA output, which is
 * registered as the opaque value; with any other output nobody receives it
 * and it is not built. */
static void checkTheRestOfTheMso(const char* value, void* alsa_output)
{
    (void)value;
    if (!alsa_output) {
        return;
    }
    json_t* report = tesk_app_build_signal_path(json_get_mso, NULL);
    ZC__status_ignore(TESK__alsa_mso_output_plugin_update_signal_path(alsa_output, report)); /* always 0 */
    json_decref(report);
}

static void set_info(TESK__Info* info, const char* key, const char* value, const char* failure)
{
    ZC__Status status = TESK__info_set(info, key, value);
    if (status != ZC__STATUS_SUCCESS) {
        rcfail(status, "%s", failure);
    }
}

/* The unit's id for discovery. Without one the room-correction server uses
 * its built-in id, and so does this program, so that both name one unit. */
static char* read_unique_id(TESK__Log* log)
{
    char* id = readFile(TESK_APP_UNIQUE_ID_FILE);
    if (id) {
        /* Trailing blanks are no part of the id, as the server reads it. */
        size_t length = strlen(id);
        while (length > 0 && (id[length - 1] == ' ' || id[length - 1] == '\t' || id[length - 1] == '\r')) {
            id[--length] = '\0';
        }
        if (isDeviceUuid(id)) {
            return id;
        }
    }
    /* A malformed id would make this program and the room-correction
     * server, which refuses it, announce two different units. */
    TESK__log_writef(log, TESK__LOG_LEVEL_ERROR, "[app] %s %s, using the built-in unique id %s",
        TESK_APP_UNIQUE_ID_FILE, !id ? "cannot be read" : id[0] == '\0' ? "is empty" : "holds no UUID",
        TESK_APP_BUILTIN_DEVICE_UUID);
    free(id);
    return strdup(TESK_APP_BUILTIN_DEVICE_UUID);
}

static char* read_version(TESK__Log* log)
{
    char* version = readFile(TESK_APP_VERSION_FILE);
    if (version) {
        return version;
    }
    TESK__log_writef(log, TESK__LOG_LEVEL_ERROR, "[app] %s cannot be read, the version is left empty",
        TESK_APP_VERSION_FILE);
    return strdup("");
}

/* The file's text as peers may be shown it (NULL stays NULL). A value
 * that is not UTF-8 used to drop out of the info answer silently. */
static char* shown(char* raw)
{
    if (raw == NULL) {
        return NULL;
    }
    char* text = identityText(raw);
    free(raw);
    if (text == NULL) {
        rcfail(ZC__STATUS_OUT_OF_MEMORY, "failed to read the identity files");
    }
    return text;
}

static void fill_info(TESK__Device* device, TESK__Log* log)
{
    TESK__Info* info = TESK__device_get_info(device);
    char* unique_id = read_unique_id(log);
    char* serial = shown(readFile(TESK_APP_SERIAL_FILE));
    char* version = shown(read_version(log));
    if (!unique_id || !version) {
        rcfail(ZC__STATUS_OUT_OF_MEMORY, "failed to read the identity files");
    }
    set_info(info, TESK__INFO_KEY_UNIQUE_ID, unique_id, "failed to set uniqueid");
    set_info(info, TESK__INFO_KEY_VENDOR, "Torvane", "failed to set vendor");
    if (serial) {
        set_info(info, TESK__INFO_KEY_SERIAL, serial, "failed to set serial");
    }
    set_info(info, TESK__INFO_KEY_CONFIG_URL, "http://__SELF__", "failed to set config_url");
    set_info(info, TESK__INFO_KEY_MODEL, "Ombrel AVQ-1", "failed to set model");
    set_info(info, TESK__INFO_KEY_VENDOR_MODEL, "Torvane Ombrel AVQ-1", "failed to set vendor_model");
    set_info(info, TESK__INFO_KEY_VERSION, version, "failed to set version");
    free(unique_id);
    free(serial);
    free(version);
}

int main(int argc, char** argv)
{
    char unit_name[TESK_APP_UNIT_NAME_SIZE];
    readUnitName(TESK_APP_UNIT_NAME_FILE, unit_name);
    lwsl_notice("------------------------------------------\n");
    lwsl_notice(" Zaph 'TESK' Application (tesk_app).\n");
    lwsl_notice(" AVQ-1 named %s, by QEL.\n", unit_name);
    lwsl_notice(" Built %s, %s.\n", __DATE__, __TIME__);
    lwsl_notice(" MSO logging is disabled.\n");
    lwsl_notice("------------------------------------------\n");

    if (argc != 2) {
        usage();
        return 1;
    }
    config_path = argv[1];
    TESK__static_init();

    json_error_t error;
    json_t* config = json_load_file(config_path, 0, &error);
    if (!config) {
        fail("Invalid config %s:%d: %s", config_path, error.line, error.text);
    }

    TESK__Log* log = NULL;
    ZC__Status status = TESK__log_new(NULL, LOG_RING_SIZE, &log);
    if (status != ZC__STATUS_SUCCESS) {
        rcfail(status, "failure initializing log");
    }
    status = TESK__log_add_callback(log, log_to_stderr, NULL);
    if (status != ZC__STATUS_SUCCESS) {
        rcfail(status, "failure initializing log");
    }

    TESK__Device* device = NULL;
    status = TESK__device_new(NULL, log, &device);
    if (status != ZC__STATUS_SUCCESS) {
        rcfail(status, "failure creating device");
    }

    TESK__OutputPlugin* output = create_plugin(device, config, "output", output_types, false);
    if (output) {
        TESK__device_set_output_plugin(device, output);
    }
    TESK__VolumePlugin* volume = create_plugin(device, config, "volume", volume_types, true);
    if (volume) {
        TESK__device_set_volume_plugin(device, volume);
    }
    TESK__SourceSelectionPlugin* source_selection
        = create_plugin(device, config, "source_selection", source_selection_types, false);
    if (source_selection) {
        TESK__device_set_source_selection_plugin(device, source_selection);
        status = source_selection->add_state_listener(source_selection, onSourceSelectionChanged, output);
        if (status != ZC__STATUS_SUCCESS) {
            rcfail(status, "failed to listen to the source selection");
        }
    }
    TESK__TransportPlugin* transport = create_plugin(device, config, "transport", transport_types, false);
    if (transport) {
        TESK__device_set_transport_plugin(device, transport);
    }
    /* A watch runs on its own; the device does not hold it. */
    (void)create_plugin(device, config, "watch", watch_types, false);

    fill_info(device, log);
    TESK__device_set_session_ops(device, TESK__session_ops());

    /* Only the ALSA output receives the signal-path report. */
    json_t* output_type = json_object_get(json_object_get(config, "output"), "type");
    void* alsa_output = output != NULL && json_is_string(output_type)
            && strcmp(json_string_value(output_type), "alsa") == 0
        ? output
        : NULL;
    static const char* const report_paths[] = {"/status/SurroundMode", "/status/raw/inputSampleRate",
        "/status/raw/outputSampleRate", "/cal", "/eq", "/peq", "/loudness"};
    for (size_t i = 0; i < sizeof report_paths / sizeof report_paths[0]; i++) {
        mso_set_cb(report_paths[i], checkTheRestOfTheMso, alsa_output);
    }

    status = TESK__device_run(device);
    if (status != ZC__STATUS_SUCCESS) {
        rcfail(status, "failure running");
    }
    json_decref(config);
    return 0;
}
