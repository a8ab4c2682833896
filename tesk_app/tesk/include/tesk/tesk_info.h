/* tesk_info: the endpoint's self-description.
 *
 * A small set of text keys and values (vendor, model, unique id, versions,
 * ...) that discovery answers carry, "get_info" returns and session scripts
 * read. Only the known keys and keys that begin with an underscore may
 * exist; keys and values have bounded lengths. */
#ifndef TESK_INFO_H
#define TESK_INFO_H

#include "tesk/tesk_log.h"

ZC__BEGIN_DECLS

#define TESK__INFO_KEY_VENDOR "vendor"
#define TESK__INFO_KEY_VENDOR_MODEL "vendor_model"
#define TESK__INFO_KEY_MODEL "model"
#define TESK__INFO_KEY_SERIAL "serial"
#define TESK__INFO_KEY_UNIQUE_ID "unique_id"
#define TESK__INFO_KEY_CONFIG_URL "config_url"
#define TESK__INFO_KEY_OUTPUT_NAME "output_name"
#define TESK__INFO_KEY_AUTO_NAME "auto_name"
#define TESK__INFO_KEY_VERSION "version"
#define TESK__INFO_KEY_TESK_VERSION "tesk_version"
#define TESK__INFO_KEY_PROTOCOL_VERSION "protocol_version"

/* Both count the terminating NUL. */
#define TESK__INFO_MAX_KEY_LEN 32
#define TESK__INFO_MAX_VALUE_LEN 128

typedef struct TESK__Info TESK__Info;

typedef void (*TESK__InfoForeachCallback)(const char* key, const char* value, void* userdata);

/* The new dictionary holds "tesk_version" and "protocol_version". */
ZC__Status TESK__info_new(ZC__Allocator* allocator, TESK__Log* log, TESK__Info** out_info) ZC__MUST_CHECK;
void TESK__info_delete(TESK__Info* info);

/* TESK__INFO_SET_STATUS_INVALID_KEY for a key that is too long or neither
 * known nor "_" and more; TESK__INFO_SET_STATUS_INVALID_VALUE for a value
 * that is too long. An existing value is replaced. */
ZC__Status TESK__info_set(TESK__Info* info, const char* key, const char* value) ZC__MUST_CHECK;
/* Copies the value into out_value (TESK__INFO_MAX_VALUE_LEN bytes, the rest
 * NUL-filled); false when the key is absent. */
bool TESK__info_try_get_value(TESK__Info* info, const char* key, char out_value[TESK__INFO_MAX_VALUE_LEN]);
/* True once "version", "model", "vendor", "protocol_version" and
 * "tesk_version" are present and "unique_id" is present and not empty. */
bool TESK__info_validate(TESK__Info* info);
/* In the dictionary's order. Takes no lock: sets must not run meanwhile. */
void TESK__info_foreach(TESK__Info* info, TESK__InfoForeachCallback callback, void* userdata);

ZC__END_DECLS

#endif
