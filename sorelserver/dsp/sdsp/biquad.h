// A bank of second-order sections run in parallel and summed. Each section
// is (b0 + b1 z^-1) / (1 + a1 z^-1 + a2 z^-2); coefficients come as sets of
// four floats a1, a2, b0, b1.
#pragma once

#include "sdsp/writer.h"

struct sdsp_biquad_bank;

void sdsp_biquad_bank_create(sdsp_desc_writer* writer, sdsp_biquad_bank** out, int max_sections);
// 3 when count exceeds the bank's capacity; states are left as they are.
int sdsp_biquad_bank_load(sdsp_biquad_bank* bank, const float* coefficients, int count);
int sdsp_biquad_bank_reset(sdsp_biquad_bank* bank);
int sdsp_biquad_bank_process(sdsp_biquad_bank* bank, const float* in, float* out, int n, int mode);
