/* tesk_dsp: the signal functions the output writer threads share.
 *
 * Drift correction measures the error between the peer's clock and the
 * local one, decides per buffer how many samples to insert or drop, and
 * reads the stream while doing so inconspicuously. DoP and DCS pack DSD
 * into 24-bit PCM frames for devices without native DSD. Gain works in
 * fixed point with triangular dither.
 *
 * Nothing here locks or allocates: a drift record belongs to one output,
 * whose owner serialises its use. */
#ifndef TESK_DSP_H
#define TESK_DSP_H

#include "tesk/tesk_stream.h"

ZC__BEGIN_DECLS

#define TESK__MAX_ERROR_SAMPLES 1000

typedef struct TESK__DriftCorrection {
    bool is_active; /* a remote clock was given since the last init */
    TESK__Log* log; /* may be NULL */
    TESK__StreamFormat format;
    int64_t drift_remote_base_time; /* ns, when the current source began */
    int64_t drift_local_base_time;
    int64_t drift_remote_last_time; /* ns, at the latest report */
    int64_t drift_local_last_time;
    int64_t drift_correction_samples; /* sum of corrections: + dropped, - inserted */
    int64_t error_sample_count_accum; /* samples of the buffers counted in the warm-up */
    int64_t error_samples[TESK__MAX_ERROR_SAMPLES]; /* clock errors, ns */
    int64_t error_total;
    int error_count;
    int error_pos; /* after the warm-up: the oldest entry */
} TESK__DriftCorrection;

void TESK__drift_correction_init(
    TESK__DriftCorrection* drift, TESK__Log* log, const TESK__StreamFormat* format);
/* The remote clock is at local_time + remote_time_offset now (ns). A new
 * source restarts the measurement. */
void TESK__drift_correction_set_remote_time(
    TESK__DriftCorrection* drift, int64_t local_time, int64_t remote_time_offset, bool new_source);
/* The correction for the next buffer of samples_per_buffer samples: c > 0
 * reads c more samples and drops c, c < 0 reads |c| fewer and inserts |c|.
 * Always small enough for TESK__read_stream_with_drift_correction. */
int TESK__drift_correction_compute_correction(TESK__DriftCorrection* drift, int samples_per_buffer);

/* Fills n samples from n + correction stream samples at streamsample; the
 * caller advances its position by n + correction. A correction beyond what
 * n samples can absorb (PCM: n / 4; DSD: a multiple of 8 up to 2n / 17)
 * gives ZC__STATUS_INVALID_ARGUMENT and silence. */
ZC__Status TESK__read_stream_with_drift_correction(TESK__Stream* stream, int64_t streamsample,
    void* out_buffer, int n, int correction, TESK__AudioPacketMetadata** out_metadata,
    int* out_metadata_count) ZC__MUST_CHECK;

/* Packs dsd_samples (per channel) of stream-layout DSD into 24-bit frames
 * of 16 samples. DoP alternates the marker 0x05 (state true) and 0xFA from
 * frame to frame and stores the state back, so the alternation continues
 * across calls; DCS marks every frame 0xAA. */
void TESK__pack_dop_samples(
    const TESK__StreamFormat* format, const uint8_t* dsd, uint8_t* pcm, int dsd_samples, bool* marker_state);
void TESK__pack_dcs_samples(
    const TESK__StreamFormat* format, const uint8_t* dsd, uint8_t* pcm, int dsd_samples);

/* One triangular dither value in (-2^31, 2^31). */
int TESK__dither(void);
/* 1.0 for 0 dB or more (never an amplification), else 10^(dB / 20). */
double TESK__db_attenuation_to_linear_gain(double db);
/* Scales values (samples * channels) in place, with dither and saturation;
 * a gain of exactly 1.0 leaves the data untouched. */
void TESK__pcm_gain_16(uint8_t* data, double gain, int values);
void TESK__pcm_gain_24(uint8_t* data, double gain, int values);
void TESK__pcm_gain_32(uint8_t* data, double gain, int values);

ZC__END_DECLS

#endif
