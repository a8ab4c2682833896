/* The ALSA output: the output plugin that plays network audio on the
 * unit's sound card, PCM up to 192000 Hz and DSD natively or packed into
 * PCM (DoP, DCS), and that drives the unit through the controller state
 * around each setup (power on, input "zaph"; stopping the services that
 * may hold the card).
 *
 * Threads: the operations run on session threads and on the
 * controller-state client's service thread (force_teardown, the delay
 * watch); one writer thread per successful setup feeds the card. One lock
 * guards the record; the writer holds it only for the clock and stream
 * decisions of each buffer. Setup holds it through its controller-state
 * writes, which only queue (mso_client.h), and through the 2 s settling
 * pause of a rate change. */
#ifndef TESK_ALSA_OUTPUT_H
#define TESK_ALSA_OUTPUT_H

#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_output.h"

ZC__BEGIN_DECLS

/* The output for the configuration's "output" object (kept referenced).
 * TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG for a missing "device" or a
 * malformed "supported_formats", TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED
 * when the start-up check cannot open the PCM, ZC__STATUS_OUT_OF_MEMORY. */
ZC__Status TESK__alsa_mso_output_plugin_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__OutputPlugin** out_output) ZC__MUST_CHECK;
/* The caller tears the output down first. Waits for a running delay
 * callback, so it must not be called holding a lock that callback takes. */
void TESK__alsa_mso_output_plugin_delete(TESK__OutputPlugin* output);
/* Replaces the custom signal path (the array may be NULL) and sends the
 * signal-path message; always 0. */
ZC__Status TESK__alsa_mso_output_plugin_update_signal_path(
    TESK__OutputPlugin* output, json_t* custom_signal_path) ZC__MUST_CHECK;

/* The device-format conversion, exposed for its tests: frames of in_bits
 * little-endian PCM (in_channels each) into count frames of the ALSA
 * format (snd_pcm_format_t value) with out_channels each; extra channels
 * are zero. */
void TESK__alsa_pack_hw_samples(int hw_format, int out_channels, int in_bits, int in_channels, const uint8_t* in,
    uint8_t* out, int count);

ZC__END_DECLS

#endif
