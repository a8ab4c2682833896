/* The null and capture outputs: output plugins that play to no sound
 * device. One clocked sink serves both: a writer thread of its own
 * consumes the stream at the pace of the monotonic clock, 50 ms per
 * buffer, with the start-time handling, resync silence and drift
 * correction of a real output, and reports a local clock from the samples
 * it has consumed. The null output discards what it reads; the capture
 * output appends it to a new WAV file "capture_NNNN.wav" in the working
 * directory for every start.
 *
 * Threads: the operations run on session threads; one writer thread per
 * successful setup. One lock guards the record; the writer holds it only
 * for the clock and stream decisions of each buffer (and, capturing, the
 * file write of it), never while it reads the stream or sleeps. Setup
 * callbacks, lost callbacks and joins run without the lock; the
 * signal-path message is sent with it held, so message listeners must not
 * call back into the output. */
#ifndef TESK_SINK_OUTPUT_H
#define TESK_SINK_OUTPUT_H

#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_output.h"

ZC__BEGIN_DECLS

/* The null output for the configuration's "output" object (kept
 * referenced). ZC__STATUS_OUT_OF_MEMORY only: a malformed
 * "supported_formats" makes every setup fail with
 * TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG instead. */
ZC__Status TESK__null_output_plugin_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__OutputPlugin** out_output) ZC__MUST_CHECK;
/* The caller tears the output down first. */
void TESK__null_output_plugin_delete(TESK__OutputPlugin* output);

/* The capture output: PCM 16 and 24 bits, one or two channels, 44100 to
 * 384000 Hz. A file that cannot be opened or written is logged as an
 * ERROR; the output plays on. */
ZC__Status TESK__capture_output_plugin_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__OutputPlugin** out_output) ZC__MUST_CHECK;
void TESK__capture_output_plugin_delete(TESK__OutputPlugin* output);

ZC__END_DECLS

#endif
