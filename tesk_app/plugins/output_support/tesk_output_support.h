/* What the output plugins share: their clock and the bounds of its times,
 * the token check of every operation, the hand-over of a running output that is taken away, and
 * the configured signal path filtered by the format. */
#ifndef TESK_OUTPUT_SUPPORT_H
#define TESK_OUTPUT_SUPPORT_H

#include "tesk/tesk_log.h"
#include "tesk/tesk_plugin_output.h"

#include <pthread.h>
#include <stdbool.h>

ZC__BEGIN_DECLS

/* The monotonic clock in ns, the clock outputs count their samples by. */
int64_t output_support_monotonic_ns(void);

/* TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN when token is not the current
 * one, TESK__OUTPUT_PLUGIN_STATUS_INVALID_STATE when the output's state does
 * not allow the operation, else 0. */
ZC__Status output_support_check_token(int token, int current_token, bool allowed) ZC__MUST_CHECK;

/* How far from the output's clock a start time or a sync offset may lie: a
 * day. Scripts schedule starts some milliseconds ahead and a DSP delays by
 * milliseconds; within this bound no sum or difference of the writer's
 * times can overflow. */
#define OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS (86400LL * 1000000000LL)

/* ZC__STATUS_INVALID_ARGUMENT, logged as a warning under the output's tag,
 * when the wall time of a start lies more than
 * OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS from the output's local time, else 0. */
ZC__Status output_support_check_start_time(TESK__Log* log, const char* tag, int64_t wall_time, int64_t local_time)
    ZC__MUST_CHECK;

/* A sync offset in ns, read from a number of the configuration, held within
 * OUTPUT_SUPPORT_MAX_TIME_DISTANCE_NS either way. */
int64_t output_support_bounded_offset_ns(double ns);

/* A stream position moved by samples, held at the ends of the 64-bit range:
 * scripts may start a stream at any position, and a read there finds only
 * silence (TESK__stream_read). */
int64_t output_support_advance(int64_t position, int64_t samples);

/* A running output taken away: its lost callback and its writer thread,
 * for the taker to join and report without the output's lock. */
typedef struct OutputTaken {
    TESK__OutputLostCallback cb;
    void* userdata;
    bool join;
    pthread_t tid;
} OutputTaken;

/* Output's lock held: fills out with the lost callback (when
 * take_callback) and the writer (when *has_thread), and clears those
 * fields of the output. */
void output_support_take(OutputTaken* out, bool take_callback, TESK__OutputLostCallback* cb, void** userdata,
    bool* has_thread, pthread_t tid);
/* Without the lock: waits for the taken writer (unless it is the calling
 * thread, which then ends detached) and reports the loss with reason. */
void output_support_finish_taken(OutputTaken* taken, json_t* reason);

/* Appends to path a copy of each element of the configured "signal_path"
 * array: an element with a "condition" object only when each of its
 * "sample_rate", "bits_per_sample" and "channels" that is present equals
 * the format's, and then without the condition. */
void output_support_append_signal_path(json_t* path, json_t* configured, const TESK__StreamFormat* format);

ZC__END_DECLS

#endif
