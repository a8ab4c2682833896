/* zc_base: the macros every zcore and SDK module relies on, and the clock.
 *
 * All SDK time stamps come from the raw monotonic clock, which NTP slews
 * never touch: drift correction compares it against the peer's clock, and
 * a slewed local clock would look like drift. */
#ifndef ZC_BASE_H
#define ZC_BASE_H

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZC__BEGIN_DECLS extern "C" {
#define ZC__END_DECLS }
#else
#define ZC__BEGIN_DECLS
#define ZC__END_DECLS
#endif

/* Lets the compiler check the arguments of our printf-like functions. */
#define ZC__PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

/* On every function whose result reports a failure (a ZC__Status or one
 * of the SDK's status codes): a caller that drops it gets a warning, which
 * the build turns into an error. Discard on purpose with (void). */
#define ZC__MUST_CHECK __attribute__((warn_unused_result))

#define ZC__max(a, b) ((a) > (b) ? (a) : (b))
#define ZC__min(a, b) ((a) < (b) ? (a) : (b))

#define ZC__ASSERT(cond) assert(cond)

#define ZC__INT_TO_POINTER(i) ((void*)(intptr_t)(i))
#define ZC__POINTER_TO_INT(p) ((int)(intptr_t)(p))
#define ZC__UINT_TO_POINTER(u) ((void*)(uintptr_t)(u))
#define ZC__POINTER_TO_UINT(p) ((unsigned int)(uintptr_t)(p))

ZC__BEGIN_DECLS

/* True when the machine stores the least significant byte first. */
static inline bool ZC__is_little_endian(void)
{
    const uint16_t probe = 1;
    return *(const uint8_t*)&probe == 1;
}
#define ZC__IS_LITTLE_ENDIAN (ZC__is_little_endian())

#define ZC__pathsep "/"
#define ZC__PATHFORMAT "%s"

/* Nanoseconds of the raw monotonic clock. */
int64_t ZC__now_ns(void);
/* ZC__now_ns() / 1000. */
int64_t ZC__now_us(void);
void ZC__usleep(int64_t microseconds);
/* Other platforms pop up a dialog when a program crashes; Linux has none. */
void ZC__suppress_crash_dialogs(void);

ZC__END_DECLS

#endif
