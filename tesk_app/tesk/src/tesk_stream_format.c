/*
 * Turns sample counts into byte sizes and times and back, and fills, compares, prints and widens
 * sample buffers. Nothing is stored between calls: results depend on the formats and arguments
 * passed in. A count n is per channel, so a buffer holds n times channels values. DSD packs eight
 * one-bit samples into a byte, which is why sizes and times treat it apart from PCM.
 */
#include "tesk/tesk_stream.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

/* As bits this is 01101001, four ones in eight. DSD carries level as the density of ones, so an
   even mix is silence, while zero bytes would be an extreme level. */
#define DSD_SILENCE 0x69

/* For 480 stereo samples of 24 bits this gives 480 * 2 * 24 / 8 = 2880 bytes. DSD divides first,
   so samples that do not fill a byte are dropped: 20 stereo samples give 20 / 8 * 2 = 4 bytes. */
static int64_t buffer_size64(const TESK__StreamFormat* format, int64_t n)
{
    if (format->sample_type == TESK__SAMPLE_TYPE_DSD) {
        return n / 8 * format->channels;
    }
    return n * format->channels * format->bits_per_sample / 8;
}

/* One billion stereo 32-bit samples need 8,000,000,000 bytes and give INT_MAX. A negative count
   gives a size of zero or less. */
int TESK__stream_format_compute_buffer_size(const TESK__StreamFormat* format, int n)
{
    ZC__ASSERT(format != NULL);
    /* The count can come from a script; an absurd one must not wrap into a
     * small or negative size that a caller's check would accept. */
    int64_t bytes = buffer_size64(format, n);
    return bytes > INT_MAX ? INT_MAX : bytes < INT_MIN ? INT_MIN : (int)bytes;
}

void TESK__stream_format_zero_fill(const TESK__StreamFormat* format, void* buffer, int n)
{
    ZC__ASSERT(format != NULL);
    int bytes = TESK__stream_format_compute_buffer_size(format, n);
    /* A negative size cast to size_t would become a huge length for memset. */
    if (bytes <= 0) {
        return;
    }
    switch (format->sample_type) {
    case TESK__SAMPLE_TYPE_DSD:
        memset(buffer, DSD_SILENCE, (size_t)bytes);
        break;
    case TESK__SAMPLE_TYPE_PCM:
        memset(buffer, 0, (size_t)bytes);
        break;
    default:
        ZC__ASSERT(0);
    }
}

bool TESK__stream_format_equals(const TESK__StreamFormat* a, const TESK__StreamFormat* b)
{
    return a->sample_type == b->sample_type && a->sample_rate == b->sample_rate
        && a->bits_per_sample == b->bits_per_sample && a->channels == b->channels;
}

/* Gives text such as "pcm 44100/24/2": type, rate, bits, channels. snprintf cuts longer text to
   the buffer size and still terminates it. */
void TESK__stream_format_to_string(
    const TESK__StreamFormat* format, char buffer[TESK__STREAM_FORMAT_MAX_STRLEN])
{
    const char* type = format->sample_type == TESK__SAMPLE_TYPE_PCM ? "pcm"
        : format->sample_type == TESK__SAMPLE_TYPE_DSD              ? "dsd"
                                                                    : "invalid";
    (void)snprintf(buffer, TESK__STREAM_FORMAT_MAX_STRLEN, "%s %d/%d/%d", type, format->sample_rate,
        format->bits_per_sample, format->channels);
}

int64_t TESK__stream_format_samples_to_ns(const TESK__StreamFormat* format, int64_t n)
{
    /* Avoids a division by zero; an unset rate counts as no time at all. */
    if (format->sample_rate <= 0) {
        return 0;
    }
    double ns = (double)n / format->sample_rate * 1e9;
    /* Saturate instead of converting an out-of-range double. */
    if (ns >= 9.2e18) {
        return INT64_MAX;
    }
    if (ns <= -9.2e18) {
        return INT64_MIN;
    }
    return (int64_t)ns;
}

int64_t TESK__stream_format_ns_to_samples(const TESK__StreamFormat* format, int64_t ns)
{
    /* ns * rate / 1e9 without the 64-bit overflow of the product: split ns
     * into whole seconds and the rest, both truncating toward zero. */
    int64_t rate = format->sample_rate;
    /* At 44100, 1.5 s gives 1 * 44100 + 500000000 * 44100 / 1000000000 = 66150. */
    int64_t samples = ns / 1000000000 * rate + ns % 1000000000 * rate / 1000000000;
    if (format->sample_type == TESK__SAMPLE_TYPE_DSD) {
        /* Rounds toward zero to whole bytes of eight samples: 66150 becomes 66144. */
        samples = samples / 8 * 8;
    }
    return samples;
}

void TESK__stream_format_repack(const TESK__StreamFormat* from_format, const void* from_data,
    const TESK__StreamFormat* to_format, void* to_data, int n)
{
    ZC__ASSERT(from_format->channels == to_format->channels);
    ZC__ASSERT(from_format->sample_type == to_format->sample_type);
    const uint8_t* in = from_data;
    uint8_t* out = to_data;
    int from_bytes = from_format->bits_per_sample / 8;
    int to_bytes = to_format->bits_per_sample / 8;
    size_t values = (size_t)n * (size_t)from_format->channels;
    if (from_bytes == to_bytes) {
        memcpy(out, in, values * (size_t)from_bytes);
        return;
    }
    if (to_bytes < from_bytes) {
        /* Narrowing is refused; the return leaves to_data untouched if execution gets past the
           assertion. */
        ZC__ASSERT(0);
        return;
    }
    int pad = to_bytes - from_bytes;
    /* Allows 16 to 24, 16 to 32 and 24 to 32 bits. */
    ZC__ASSERT(pad == 1 || pad == 2);
    ZC__ASSERT(from_bytes >= 2 && from_bytes <= 4);
    /* The value keeps its magnitude in the upper bytes of the wider value. */
    for (size_t v = 0; v < values; v++) {
        /* The zeros go first because the low byte comes first in little-endian samples: 16-bit
           0x1234, stored 34 12, becomes 00 34 12, which is 0x123400 in 24 bits. */
        memset(out, 0, (size_t)pad);
        memcpy(out + pad, in, (size_t)from_bytes);
        out += to_bytes;
        in += from_bytes;
    }
}
