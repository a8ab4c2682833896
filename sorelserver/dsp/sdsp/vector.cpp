/*
 * Element-wise loops over real and interleaved complex float arrays, with a few number helpers and
 * a small heap matrix; no state is kept between calls. Complex lengths count values, so n of them
 * span 2n floats, and two of the complex routines forward to the real ones with doubled length. A
 * length of zero or less runs no iteration. The array loops rely on the caller for valid pointers
 * and sizes, while the matrix pair reports through result codes.
 */
#include "sdsp/vector.h"

#include "sdsp/internal.h"
#include "sdsp/types.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int sdsp_next_pow2(int n)
{
    if (n <= 0) {
        return 0;
    }
    int p = 1;
    // Doubling stops at 2^30, the largest power of two an int holds, so the shift cannot overflow.
    // For n = 5, p goes 1, 2, 4, 8.
    while (p < n && p <= (1 << 29)) {
        p <<= 1;
    }
    return p;
}

int sdsp_log2_round(double n)
{
    // Rounding happens on the logarithm, not on n: 5 gives 2.32 and so 2, while 6 gives 2.58 and
    // so 3.
    return static_cast<int>(std::lround(std::log2(n)));
}

float sdsp_log10f(float x)
{
    return 20.0f * std::log10(x);
}

float sdsp_db_to_gain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

int sdsp_alloc_matrix(sdsp_matrix* out, int rows, int row_length)
{
    if (out == nullptr || rows < 0 || row_length < 0) {
        return SDSP_ERR_ARGUMENT;
    }
    *out = {static_cast<float**>(std::calloc(std::max(rows, 1), sizeof(float*))), rows, row_length};
    if (out->rows == nullptr) {
        return SDSP_ERR_NO_MEMORY;
    }
    // The row table starts zero-filled, so when a later row fails, sdsp_free_matrix can walk the
    // full row count and free the null entries harmlessly. Sizes of at least 1 keep an empty
    // matrix from looking like a failed request.
    for (int r = 0; r < rows; ++r) {
        out->rows[r] = static_cast<float*>(std::calloc(std::max(row_length, 1), sizeof(float)));
        if (out->rows[r] == nullptr) {
            sdsp_free_matrix(out);
            return SDSP_ERR_NO_MEMORY;
        }
    }
    return SDSP_OK;
}

int sdsp_free_matrix(sdsp_matrix* matrix)
{
    if (matrix == nullptr || matrix->rows == nullptr) {
        return SDSP_OK;
    }
    for (int r = 0; r < matrix->row_count; ++r) {
        std::free(matrix->rows[r]);
    }
    std::free(matrix->rows);
    *matrix = {nullptr, 0, 0};
    return SDSP_OK;
}

void sdsp_vadd_scalar(float* dst, const float* src, int n, float x)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i] + x;
    }
}

void sdsp_vscale(float* dst, const float* src, int n, float x)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i] * x;
    }
}

void sdsp_vadd(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = a[i] + b[i];
    }
}

void sdsp_vsub(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = a[i] - b[i];
    }
}

void sdsp_vmul(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = a[i] * b[i];
    }
}

void sdsp_vmac(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i] += a[i] * b[i];
    }
}

float sdsp_vmax_abs(const float* src, int n, int* index)
{
    float best = 0.0f;
    int where = 0;
    for (int i = 0; i < n; ++i) {
        const float magnitude = std::fabs(src[i]);
        // The strict comparison keeps the first of equal peaks and skips NaN; an all-zero input
        // leaves index 0.
        if (magnitude > best) {
            best = magnitude;
            where = i;
        }
    }
    if (index != nullptr) {
        *index = where;
    }
    return best;
}

void sdsp_vclamp(float* dst, const float* src, int n, float lo, float hi)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i] < lo ? lo : (src[i] > hi ? hi : src[i]);
    }
}

// The convolver spends most of its time here: written as plain
// element-wise arithmetic on the interleaved pairs so that the compiler
// vectorises it.
void sdsp_cmul_accumulate(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        dst[2 * i] += ar * br - ai * bi;
        dst[2 * i + 1] += ar * bi + ai * br;
    }
}

void sdsp_cmul(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        // Both operands are read before either part is written, which is what allows dst to be a
        // or b.
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        dst[2 * i] = ar * br - ai * bi;
        dst[2 * i + 1] = ar * bi + ai * br;
    }
}

void sdsp_cdiv(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i) {
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        // Dividing by b is multiplying by its conjugate and dividing by its squared magnitude,
        // which keeps the arithmetic real.
        const float power = br * br + bi * bi;
        dst[2 * i] = (ar * br + ai * bi) / power;
        dst[2 * i + 1] = (ai * br - ar * bi) / power;
    }
}

void sdsp_cabs(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i) {
        // Working in place is possible because element i is written at or before the floats 2i and
        // 2i + 1 just read.
        dst[i] = std::sqrt(src[2 * i] * src[2 * i] + src[2 * i + 1] * src[2 * i + 1]);
    }
}

void sdsp_cscale(float* data, int n, float x)
{
    sdsp_vscale(data, data, 2 * n, x);
}

void sdsp_cadd(float* dst, const float* a, const float* b, int n)
{
    sdsp_vadd(dst, a, b, 2 * n);
}

void sdsp_internal::emit(float* out, const float* src, int n, int mode)
{
    if (mode == SDSP_MODE_WRITE) {
        for (int i = 0; i < n; ++i) {
            out[i] = src[i];
        }
    } else if (mode == SDSP_MODE_ADD) {
        for (int i = 0; i < n; ++i) {
            out[i] += src[i];
        }
    }
}
