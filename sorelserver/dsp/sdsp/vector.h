// Scalar helpers and element-wise operations on float and interleaved
// complex arrays. A destination may be the same array as a source.
#pragma once

#include <cstdint>

int sdsp_next_pow2(int n); // smallest power of two >= n; 0 for 0
int sdsp_log2_round(double n); // log2(n) rounded to the nearest integer
float sdsp_log10f(float x); // 20 log10(x): amplitude to decibels
float sdsp_db_to_gain(float db); // 10^(db / 20)

// A matrix of zero-filled rows from the system heap.
struct sdsp_matrix {
    float** rows;
    int32_t row_count;
    int32_t row_length;
};
int sdsp_alloc_matrix(sdsp_matrix* out, int rows, int row_length);
int sdsp_free_matrix(sdsp_matrix* matrix);

void sdsp_vadd_scalar(float* dst, const float* src, int n, float x);
void sdsp_vscale(float* dst, const float* src, int n, float x);
void sdsp_vadd(float* dst, const float* a, const float* b, int n);
void sdsp_vsub(float* dst, const float* a, const float* b, int n);
void sdsp_vmul(float* dst, const float* a, const float* b, int n);
void sdsp_vmac(float* dst, const float* a, const float* b, int n);
// Largest |src[i]| and the first index where it occurs (n = 0: 0 and 0).
float sdsp_vmax_abs(const float* src, int n, int* index);
void sdsp_vclamp(float* dst, const float* src, int n, float lo, float hi);

// Complex arrays of n values (2n floats).
void sdsp_cmul_accumulate(float* dst, const float* a, const float* b, int n);
void sdsp_cmul(float* dst, const float* a, const float* b, int n);
void sdsp_cdiv(float* dst, const float* a, const float* b, int n);
void sdsp_cabs(float* dst, const float* src, int n);
void sdsp_cscale(float* data, int n, float x);
void sdsp_cadd(float* dst, const float* a, const float* b, int n);
