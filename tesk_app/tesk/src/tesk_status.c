/*
 * Turns status codes into the spelling of their constants. Each table pairs codes with names, and
 * NAME_FUNCTION generates one public function per table, which asserts that the status lies in its
 * module's range and then searches the table through lookup. A code that is in range but has no
 * row yields NULL, so callers must be ready for it. The log and transport plugin functions have no
 * table and return NULL for their whole range.
 */
#include "tesk/tesk_status.h"

/* A table row. The name is a string literal, so a returned pointer stays valid for the life of the
   program and must not be freed. */
typedef struct StatusName {
    ZC__Status code;
    const char* name;
} StatusName;

/* The # operator takes the argument as written, before macro expansion, so
   NAME(TESK__CLIENT_STATUS_CANCELED) stores the text "TESK__CLIENT_STATUS_CANCELED" beside the
   number. */
#define NAME(code)                                                                                           \
    {                                                                                                        \
        code, #code                                                                                          \
    }

/* Rows may stand in any order because the search is linear. A new device status needs a row here,
   or its name comes back as NULL. */
static const StatusName device_names[] = {
    NAME(TESK__DEVICE_RUN_STATUS_ALREADY_RUNNING),
    NAME(TESK__DEVICE_RUN_STATUS_PRECONDITION_NOT_MET),
    NAME(TESK__DEVICE_STOP_STATUS_NOT_RUNNING),
};

static const StatusName discovery_names[] = {
    NAME(TESK__DISCOVERY_START_STATUS_ALREADY_RUNNING),
    NAME(TESK__DISCOVERY_STOP_STATUS_NOT_RUNNING),
    NAME(TESK__DISCOVERY_STATUS_NETWORK_ERROR),
    NAME(TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE),
    NAME(TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE),
};

static const StatusName server_names[] = {
    NAME(TESK__SERVER_GET_BOUND_PORT_STATUS_NOT_STARTED),
    NAME(TESK__SERVER_START_STATUS_ALREADY_RUNNING),
    NAME(TESK__SERVER_STATUS_NETWORK_ERROR),
    NAME(TESK__SERVER_STOP_STATUS_NOT_RUNNING),
    NAME(TESK__SERVER_REBIND_STATUS_NOT_RUNNING),
};

static const StatusName info_names[] = {
    NAME(TESK__INFO_SET_STATUS_INVALID_VALUE),
    NAME(TESK__INFO_SET_STATUS_INVALID_KEY),
};

static const StatusName client_names[] = {
    NAME(TESK__CLIENT_STATUS_NETWORK_ERROR),
    NAME(TESK__CLIENT_STATUS_INVALID_STATE),
    NAME(TESK__CLIENT_STATUS_CANCELED),
};

static const StatusName session_names[] = {
    NAME(TESK__SESSION_STATUS_INVALID_SCRIPT),
    NAME(TESK__SESSION_STATUS_ALREADY_RUNNING),
    NAME(TESK__SESSION_STATUS_PRECONDITION_NOT_MET),
};

static const StatusName output_plugin_names[] = {
    NAME(TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED),
    NAME(TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN),
    NAME(TESK__OUTPUT_PLUGIN_STATUS_INVALID_STATE),
    NAME(TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED),
    NAME(TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED),
    NAME(TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG),
    NAME(TESK__OUTPUT_PLUGIN_STATUS_DEVICE_IN_USE),
};

/* These three endings also occur among the output plugin names; only the full identifier tells the
   two modules apart. */
static const StatusName volume_plugin_names[] = {
    NAME(TESK__VOLUME_PLUGIN_STATUS_DEVICE_OPEN_FAILED),
    NAME(TESK__VOLUME_PLUGIN_STATUS_DEVICE_INIT_FAILED),
    NAME(TESK__VOLUME_PLUGIN_STATUS_INVALID_CONFIG),
};

static const StatusName source_selection_plugin_names[] = {
    NAME(TESK__SOURCE_SELECTION_PLUGIN_STATUS_SOURCE_NOT_AVAILABLE),
    NAME(TESK__SOURCE_SELECTION_PLUGIN_STATUS_TIMEOUT),
};

/* Works on real arrays only. On a pointer, such as the names parameter of lookup, it would divide
   the size of a pointer by that of a row, which is why the count is passed in separately. */
#define COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* Returns the name of the first row whose code matches. */
static const char* lookup(const StatusName* names, size_t count, ZC__Status status)
{
    for (size_t i = 0; i < count; i++) {
        if (names[i].code == status) {
            return names[i].name;
        }
    }
    return NULL;
}

/* Both bounds are inclusive. The table argument must be the array itself, since COUNT is applied
   to it. */
#define NAME_FUNCTION(fn, base, max, table)                                                                  \
    const char* fn(ZC__Status status)                                                                        \
    {                                                                                                        \
        ZC__ASSERT(status >= (base) && status <= (max));                                                     \
        return lookup(table, COUNT(table), status);                                                          \
    }

/* Each table has to be paired with the base and max of its own module. A mismatch still compiles,
   but statuses in the range would then find no row. */
NAME_FUNCTION(TESK__device_status_to_string, TESK__DEVICE_STATUS_BASE, TESK__DEVICE_STATUS_MAX, device_names)
NAME_FUNCTION(TESK__discovery_status_to_string, TESK__DISCOVERY_STATUS_BASE, TESK__DISCOVERY_STATUS_MAX,
    discovery_names)
NAME_FUNCTION(TESK__server_status_to_string, TESK__SERVER_STATUS_BASE, TESK__SERVER_STATUS_MAX, server_names)
NAME_FUNCTION(TESK__info_status_to_string, TESK__INFO_STATUS_BASE, TESK__INFO_STATUS_MAX, info_names)
NAME_FUNCTION(TESK__client_status_to_string, TESK__CLIENT_STATUS_BASE, TESK__CLIENT_STATUS_MAX, client_names)
NAME_FUNCTION(
    TESK__session_status_to_string, TESK__SESSION_STATUS_BASE, TESK__SESSION_STATUS_MAX, session_names)
NAME_FUNCTION(TESK__output_plugin_status_to_string, TESK__OUTPUT_PLUGIN_STATUS_BASE,
    TESK__OUTPUT_PLUGIN_STATUS_MAX, output_plugin_names)
NAME_FUNCTION(TESK__volume_plugin_status_to_string, TESK__VOLUME_PLUGIN_STATUS_BASE,
    TESK__VOLUME_PLUGIN_STATUS_MAX, volume_plugin_names)
NAME_FUNCTION(TESK__source_selection_plugin_status_to_string, TESK__SOURCE_SELECTION_PLUGIN_STATUS_BASE,
    TESK__SOURCE_SELECTION_PLUGIN_STATUS_MAX, source_selection_plugin_names)

const char* TESK__log_status_to_string(ZC__Status status)
{
    /* The cast below keeps status used even where ZC__ASSERT expands to nothing. */
    ZC__ASSERT(status >= TESK__LOG_STATUS_BASE && status <= TESK__LOG_STATUS_MAX);
    (void)status;
    return NULL;
}

const char* TESK__transport_plugin_status_to_string(ZC__Status status)
{
    ZC__ASSERT(status >= TESK__TRANSPORT_PLUGIN_STATUS_BASE && status <= TESK__TRANSPORT_PLUGIN_STATUS_MAX);
    (void)status;
    return NULL;
}
