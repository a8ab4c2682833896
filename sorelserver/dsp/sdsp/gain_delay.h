// A gain-and-delay line: output = gain x input delayed by 0 .. max samples.
#pragma once

#include "sdsp/writer.h"

struct sdsp_gain_delay;

void sdsp_gain_delay_create(sdsp_desc_writer* writer, sdsp_gain_delay** out, int max_delay, int block);
// Gain 1, delay 0, and a silent buffer.
int sdsp_gain_delay_init(sdsp_gain_delay* line, int max_delay, int block);
int sdsp_gain_delay_set_delay(sdsp_gain_delay* line, int delay);
int sdsp_gain_delay_get_delay(const sdsp_gain_delay* line, int* out);
int sdsp_gain_delay_get_gain(const sdsp_gain_delay* line, float* out);
int sdsp_gain_delay_get_max_delay(const sdsp_gain_delay* line);
int sdsp_set_gain(sdsp_gain_delay* line, float gain);
// Silences the buffer unless it is already silent.
int sdsp_delay_reset(sdsp_gain_delay* line);
// in may be null: the line then plays what it holds without storing input.
int sdsp_gain_delay_process(sdsp_gain_delay* line, const float* in, float* out, int n, int mode);
