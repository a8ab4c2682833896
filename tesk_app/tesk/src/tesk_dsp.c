#include "tesk/tesk_dsp.h"

#include "tesk_dsp_internal.h"

#include <math.h>
#include <stdatomic.h>

/* ---- DSD over PCM ---- */

#define DOP_MARKER_A 0x05
#define DOP_MARKER_B 0xFA
#define DCS_MARKER 0xAA

/* A frame is 16 DSD samples of every channel: in the stream's layout the
 * earlier byte of each channel, then the later one; out, one 24-bit value
 * per channel holding later byte, earlier byte, marker. */
static void pack_frame(const uint8_t* in, uint8_t* out, int channels, uint8_t marker)
{
    for (size_t ch = 0; ch < (size_t)channels; ch++) {
        out[3 * ch] = in[(size_t)channels + ch];
        out[3 * ch + 1] = in[ch];
        out[3 * ch + 2] = marker;
    }
}

void TESK__pack_dop_samples(
    const TESK__StreamFormat* format, const uint8_t* dsd, uint8_t* pcm, int dsd_samples, bool* marker_state)
{
    ZC__ASSERT(format != NULL);
    ZC__ASSERT(marker_state != NULL);
    int channels = format->channels;
    for (int frame = 0; frame < dsd_samples / 16; frame++) {
        pack_frame(dsd + (size_t)frame * 2 * channels, pcm + (size_t)frame * 3 * channels, channels,
            *marker_state ? DOP_MARKER_A : DOP_MARKER_B);
        *marker_state = !*marker_state;
    }
}

void TESK__pack_dcs_samples(
    const TESK__StreamFormat* format, const uint8_t* dsd, uint8_t* pcm, int dsd_samples)
{
    ZC__ASSERT(format != NULL);
    int channels = format->channels;
    for (int frame = 0; frame < dsd_samples / 16; frame++) {
        pack_frame(
            dsd + (size_t)frame * 2 * channels, pcm + (size_t)frame * 3 * channels, channels, DCS_MARKER);
    }
}

/* ---- dither ---- */

/* Shared by every writer thread. The state is read and stored without a
 * lock, so concurrent callers may interleave or repeat values; that only
 * changes the noise, never its range. */
static _Atomic int32_t rpdf_state = 0x3FFFFFFF;

static int32_t rpdf_step(int32_t state)
{
    int32_t f = state >> 3;
    return (int32_t)((((uint32_t)state << 28) & 0x70000000u) ^ ((uint32_t)f << 3) ^ (uint32_t)f);
}

int TESK__dither(void)
{
    int32_t first = rpdf_step(atomic_load_explicit(&rpdf_state, memory_order_relaxed));
    int32_t second = rpdf_step(first);
    atomic_store_explicit(&rpdf_state, second, memory_order_relaxed);
    /* The state never leaves [0, 2^31), so the difference fits. */
    return (int)((int64_t)first - second);
}

/* ---- gain ---- */

double TESK__db_attenuation_to_linear_gain(double db)
{
    if (!(db < 0.0)) { /* also NaN: no attenuation rather than none at all */
        return 1.0;
    }
    return pow(10.0, db / 20.0);
}

/* The gain as a signed 1.31 fixed-point factor. */
static int32_t gain_factor(double gain)
{
    double f = gain * 2147483647.0;
    if (isnan(f)) {
        return 0;
    }
    return f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : (int32_t)f;
}

/* width: 16, 24 or 32. Per value: multiply, add dither below the output's
 * LSB, round, saturate. */
static void pcm_gain(uint8_t* data, double gain, int values, int width)
{
    if (gain == 1.0) {
        return;
    }
    const int64_t factor = gain_factor(gain);
    const int bytes = width / 8;
    for (int n = 0; n < values; n++, data += bytes) {
        int64_t p = (int64_t)TESK__dsp_read_sample(data, width) * factor;
        int64_t dither = TESK__dither();
        int64_t rounded;
        switch (width) {
        case 16:
            rounded = ((p + dither * 65536) >> 31) + 0x8000;
            break;
        case 24:
            rounded = ((p + dither * 256) >> 31) + 0x80;
            break;
        default:
            rounded = (p + dither + 0x40000000) >> 31;
            break;
        }
        /* The upper width bits of the clamped value are the result. */
        TESK__dsp_write_sample(data, width, TESK__dsp_clamp32(rounded));
    }
}

void TESK__pcm_gain_16(uint8_t* data, double gain, int values)
{
    pcm_gain(data, gain, values, 16);
}

void TESK__pcm_gain_24(uint8_t* data, double gain, int values)
{
    pcm_gain(data, gain, values, 24);
}

void TESK__pcm_gain_32(uint8_t* data, double gain, int values)
{
    pcm_gain(data, gain, values, 32);
}
