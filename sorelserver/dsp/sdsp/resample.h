// Polyphase FIR decimator and interpolator. Taps are stored time-reversed
// (h[i] = taps[T - 1 - i]) and bound, not copied: the caller keeps them.
// Tap counts fit 16 bits and factors 8 bits; factors are powers of two.
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

struct sdsp_fir_decimator;
struct sdsp_fir_interpolator;

// y[j] = sum_i h[i] x[jM - i]: n inputs give n / M outputs.
void sdsp_fir_decimate_create(
    sdsp_desc_writer* writer, sdsp_fir_decimator** out, int taps, int factor, int block);
int sdsp_fir_decimate_init(
    sdsp_fir_decimator* decimator, int taps, int factor, const float* coefficients, int block);
int sdsp_fir_decimate_reset(sdsp_fir_decimator* decimator);
// 3 when n is not a multiple of the factor or exceeds the block length.
int sdsp_fir_decimate_process(void* decimator, const float* in, float* out, int n, int mode);

// y[m] = sum_i h[i] u[m - i] with u[iM] = x[i]: n inputs give n x M outputs.
void sdsp_fir_interpolate_create(
    sdsp_desc_writer* writer, sdsp_fir_interpolator** out, int taps, int factor, int block);
int sdsp_fir_interpolate_init(
    sdsp_fir_interpolator* interpolator, int taps, int factor, const float* coefficients, int block);
int sdsp_fir_interpolate_reset(sdsp_fir_interpolator* interpolator);
// 3 when n exceeds the block length.
int sdsp_fir_interpolate_process(void* interpolator, const float* in, float* out, int n, int mode);
