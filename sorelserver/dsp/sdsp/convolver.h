// The partitioned frequency-domain convolver (FDL): a matrix of long FIR
// filters, each from one input to one output, run by uniformly partitioned
// overlap-save convolution. Filters are cut into partitions of H = N/2 taps,
// each held as an N-point spectrum; the spectra of the last P input blocks
// are kept per input, and each hop of H output samples is the inverse
// transform of the sum of their products.
//
// With call_length == H every call hands exactly H samples and the output is
// not delayed (aligned operation); any other call length allows calls of any
// size at one hop of latency (buffered operation). When inputs, outputs and
// max_filters are equal the convolver is diagonal: filter j maps input j to
// output j and filters must be loaded in that order.
//
// A filter shorter than the maximum (n < P partitions) keeps its timing
// only in the diagonal convolver, which pairs partition p with the block of
// p hops ago. The matrix convolver pairs it from the oldest block on, so its
// response comes (P - n) x H samples late; give matrix filters the full
// length L (zero-padded) where timing matters.
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

#include <cstdint>

struct sdsp_fdl_config {
    intptr_t double_buffered; // two filter sets: load one while the other plays
    int32_t fft_size; // N, a power of two
    int32_t max_length; // L, taps; at most 128 partitions of N/2
    int32_t inputs; // 1 .. 64
    int32_t outputs; // 1 .. 64
    int32_t max_filters; // per set
    int32_t call_length; // N/2 for aligned operation
};

// A matrix of filters: taps[input][output], null where there is none.
struct sdsp_filter_matrix {
    const float* const* const* taps;
    int32_t rows;
    int32_t columns;
};

struct sdsp_fdl_convolver;

void sdsp_fdl_convolver_create(
    sdsp_desc_writer* writer, sdsp_fdl_convolver** out, const sdsp_fdl_config* config);
// Binds the configuration the convolver was created with and flushes it.
int sdsp_fdl_convolver_init(sdsp_fdl_convolver* convolver, const sdsp_fdl_config* config);

// The library's process signature: 1 before any commit, 3 for an aligned
// call of other than H samples; the outputs are then left untouched.
int sdsp_fdl_convolver_process(
    void* convolver, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode);
// Silences the signal state; the filters stay.
int sdsp_fdl_convolver_flush(void* convolver);
// 0 in aligned operation, H in buffered operation.
int sdsp_fdl_convolver_get_latency(void* convolver);
// 0 when a filter matrix of that shape and length fits, else 1.
int sdsp_fdl_convolver_fits(const sdsp_fdl_convolver* convolver, int inputs, int outputs, int length);

// Loads one filter into the pending set (0, 1 or 3).
int sdsp_fdl_convolver_set_filter(
    sdsp_fdl_convolver* convolver, int input, int output, const float* taps, int length);
// Makes the pending set current at the next block; 1 when none is pending.
int sdsp_fdl_convolver_commit(sdsp_fdl_convolver* convolver);
int sdsp_fdl_convolver_discard(sdsp_fdl_convolver* convolver);
// Loads every non-null taps[i][j] with one length, then commits; discards on
// the first error and returns it.
int sdsp_fdl_convolver_set_matrix(
    sdsp_fdl_convolver* convolver, const float* const* const* taps, int rows, int columns, int length);
int sdsp_fdl_convolver_set_matrix_from(
    sdsp_fdl_convolver* convolver, const sdsp_filter_matrix* matrix, int length);
// Processing returns 1 again until the next commit.
int sdsp_fdl_convolver_deactivate(sdsp_fdl_convolver* convolver);
