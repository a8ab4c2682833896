/*
 * Controller-state client: a local copy of the unit's controller-state
 * document, kept up to date over the controller-state service's WebSocket
 * ("mso-verb-protocol" at ws://localhost/ws/controller on the loopback
 * interface), and a way to change it.
 *
 * The client starts itself on the first call of any operation but
 * mso_unset_cb: one service thread per process connects, sends "getmso",
 * keeps the document of the service's "mso" message, applies its "msoupdate"
 * patches and calls the registered callbacks, and reconnects whenever the
 * connection is lost. There is no stop.
 *
 * Values travel as JSON text: a string with its quotes ("\"zaph\""), true and
 * false, numbers as cJSON prints them (48000, -30.5); objects and arrays are
 * printed over several lines with tab indentation. Paths are JSON pointers
 * ("/volume", "/cal/vpl") whose member names match regardless of letter case.
 *
 * The service's port is 80; the environment variable VERDANE_MSO_PORT, read
 * when the client starts, names another one.
 */
#ifndef MSO_CLIENT_H
#define MSO_CLIENT_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called with the new value under a watched path, printed as above, or NULL
 * when the path is absent. The text is valid during the call only. */
typedef void (*mso_change_callback)(const char* value, void* opaque);

/* The value under path in the local copy, as newly allocated text that the
 * caller releases with free(); NULL before the first document has arrived,
 * while disconnected, or when the path is absent. */
char* mso_get(const char* path);

/* Asks the service to replace the value at path with value, which is JSON
 * text already. The local copy changes only when the service sends the
 * change back. Writes are queued for the service thread and never wait for
 * it, so they may be made from any thread, from a change callback, and with
 * other locks held; lock is kept for callers that still say whether they run
 * on the service thread, and changes nothing. A write made while no
 * connection is up is dropped. */
void mso_set(const char* path, const char* value, bool lock);
void mso_set_bool(const char* path, bool value, bool lock);
/* The value is written with "%f" (-30.5 becomes -30.500000); a value that is
 * not a finite number is not sent. */
void mso_set_number(const char* path, double value, bool lock);

/* Calls cb with opaque whenever the value under path changes, and once with
 * the current value each time a connection delivers a whole document. The
 * same callback may be registered for several paths. Callbacks run on the
 * service thread, one at a time, and may call every operation here. */
void mso_set_cb(const char* path, mso_change_callback cb, void* opaque);

/* Removes the earliest registration of cb. When it returns, cb is not running
 * for that registration on another thread and will not be called for it
 * again, so its opaque data may be released; it must therefore not be called
 * while holding a lock that cb takes. */
void mso_unset_cb(mso_change_callback cb);

#ifdef __cplusplus
}
#endif

#endif /* MSO_CLIENT_H */
