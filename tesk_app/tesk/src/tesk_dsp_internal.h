/* Sample access shared by the gain and the drift-correction code. Inside
 * the DSP functions a sample is a left-justified signed 32-bit value: a
 * 16-bit sample fills the upper 16 bits, a 24-bit one the upper 24. */
#ifndef TESK_DSP_INTERNAL_H
#define TESK_DSP_INTERNAL_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

/* Little-endian bytes of a width-bit value, left-justified; 0 for any
 * other width. */
static inline int32_t TESK__dsp_read_sample(const uint8_t* p, int width)
{
    switch (width) {
    case 16:
        return (int32_t)((uint32_t)p[0] << 16 | (uint32_t)p[1] << 24);
    case 24:
        return (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24);
    case 32:
        return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    default:
        return 0;
    }
}

/* The upper width bits of v as little-endian bytes; nothing for any other
 * width. */
static inline void TESK__dsp_write_sample(uint8_t* p, int width, int32_t v)
{
    uint32_t u = (uint32_t)v;
    switch (width) {
    case 16:
        p[0] = (uint8_t)(u >> 16);
        p[1] = (uint8_t)(u >> 24);
        break;
    case 24:
        p[0] = (uint8_t)(u >> 8);
        p[1] = (uint8_t)(u >> 16);
        p[2] = (uint8_t)(u >> 24);
        break;
    case 32:
        p[0] = (uint8_t)u;
        p[1] = (uint8_t)(u >> 8);
        p[2] = (uint8_t)(u >> 16);
        p[3] = (uint8_t)(u >> 24);
        break;
    default:
        break;
    }
}

static inline int32_t TESK__dsp_clamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

ZC__END_DECLS

#endif
