/* What the output plugins share: their clock, the token check of every
 * operation, and the configured signal path filtered by the format. */
#ifndef TESK_OUTPUT_SUPPORT_H
#define TESK_OUTPUT_SUPPORT_H

#include "tesk/tesk_plugin_output.h"

ZC__BEGIN_DECLS

/* The monotonic clock in ns, the clock outputs count their samples by. */
int64_t output_support_monotonic_ns(void);

/* TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN when token is not the current
 * one, TESK__OUTPUT_PLUGIN_STATUS_INVALID_STATE when the output's state does
 * not allow the operation, else 0. */
ZC__Status output_support_check_token(int token, int current_token, bool allowed) ZC__MUST_CHECK;

/* Appends to path a copy of each element of the configured "signal_path"
 * array: an element with a "condition" object only when each of its
 * "sample_rate", "bits_per_sample" and "channels" that is present equals
 * the format's, and then without the condition. */
void output_support_append_signal_path(json_t* path, json_t* configured, const TESK__StreamFormat* format);

ZC__END_DECLS

#endif
