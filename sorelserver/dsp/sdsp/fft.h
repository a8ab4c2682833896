// FFT plans: power-of-two transforms over KISS FFT with the transform state
// placed in builder memory. Complex values are two floats, real part first.
// The real forward transform of n samples gives n/2 + 1 bins (DC to
// Nyquist); inverse transforms are scaled by 1/n, so a round trip gives the
// input back.
#pragma once

#include "sdsp/writer.h"

inline constexpr int SDSP_FFT_REAL = 0;
inline constexpr int SDSP_FFT_COMPLEX = 1;

struct sdsp_fft_plan;

// Requests the plan and its transform state; sdsp_fft_init then builds it.
// Errors go to the writer ("FFT: N not a power of 2", "FFT: type not
// recognized") and leave *out unset.
void sdsp_fft_create(sdsp_desc_writer* writer, sdsp_fft_plan** out, int n, int inverse, int type);
int sdsp_fft_init(sdsp_fft_plan* plan, int n, int inverse, int type);

// A real plan runs only in the direction it was made for. The complex
// transform must not be run in place: the FFT library would allocate.
int sdsp_fft_real_forward(const sdsp_fft_plan* plan, const float* in, float* out_bins);
int sdsp_fft_real_inverse(const sdsp_fft_plan* plan, const float* in_bins, float* out);
// The same without the 1/n: for callers that have folded it into their
// spectra already (the convolver's filters).
int sdsp_fft_real_inverse_unscaled(const sdsp_fft_plan* plan, const float* in_bins, float* out);
int sdsp_fft_complex_forward(const sdsp_fft_plan* plan, const float* in, float* out);
