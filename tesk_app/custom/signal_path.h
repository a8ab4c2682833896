/* signal_path: the report of what the unit does to the sound of a stream
 * (upmixing, room correction, equalisers, rate conversion, loudness, bass
 * management and the analog output), built from the controller state. */
#ifndef TESK_APP_SIGNAL_PATH_H
#define TESK_APP_SIGNAL_PATH_H

#include <jansson.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The controller-state value under path as a new reference, NULL when the
 * path is absent. */
typedef json_t* (*tesk_app_state_getter)(const char* path, void* context);

/* The whole report as a new array of element objects; NULL only when memory
 * runs out. */
json_t* tesk_app_build_signal_path(tesk_app_state_getter get, void* context);

/* A getter over the controller-state client: the value's text parsed as any
 * JSON value, NULL when it is absent or the client has no document yet. */
json_t* json_get_mso(const char* path, void* unused);

#ifdef __cplusplus
}
#endif

#endif
