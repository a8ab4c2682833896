// The records of the runtime filter images the DSP module loads: a live
// filter (one FIIR or dual-rate matrix) and the bass control (the
// bass-management sections). Each writer requests its record from the
// description writer's persistent build arena, zero-filled, so that two
// passes (sizing, then building) lay the records down back to back. All
// fields are 32-bit words: int32 or IEEE single floats, little-endian.
//
// Each returns 0, 2 when the writer has failed (the record went to the
// dummy area) or 3 for a refused argument; a refused record has already
// taken its space, which stays zero.
#pragma once

#include "sdsp/writer.h"

#include <cstdint>

// Bass-control format record {1, version}; only version 5 is accepted.
int sdsp_desc_write_format(sdsp_desc_writer* writer, int version);

// Bass-control section header {section, kind, cells}. Sections 0, 1 and 3
// are IIR sections (kind 0), 2 and 4 delay-gain sections (kind 1); any
// other number, or a kind that does not fit the number, is refused.
int sdsp_desc_write_section_header(sdsp_desc_writer* writer, int kind, int section, int cells);

// IIR cell {position, input, output, count}, then count biquads of five
// floats each: a1 a2 b0 b1 b2.
int sdsp_desc_write_iir_cell(
    sdsp_desc_writer* writer, int position, int input, int output, const float* biquads, int count);

// Delay-gain cell {position, input, output, delay, gain}.
int sdsp_desc_write_delay_gain_cell(
    sdsp_desc_writer* writer, int position, int input, int output, int delay, float gain);

// Live matrix header {1, kind, tag, cells}: kind 0 FIIR, 1 dual rate.
int sdsp_desc_write_matrix_header(sdsp_desc_writer* writer, int kind, int tag, int cells);

// FIIR cell {channel, taps, biquads}, the taps, then the biquads of four
// floats each: a1 a2 b0 b1 (the kernel's recursive part has no b2).
int sdsp_desc_write_fiir_cell(sdsp_desc_writer* writer, int channel, const float* taps, int tap_count,
    const float* biquads, int biquad_count);

// Dual-rate cell {position, input, output, delay_hi, low count, high
// count}, the low-rate taps, then the high-rate taps.
int sdsp_desc_write_drfir_cell(sdsp_desc_writer* writer, int position, int input, int output, int delay_hi,
    const float* taps_lo, int count_lo, const float* taps_hi, int count_hi);
