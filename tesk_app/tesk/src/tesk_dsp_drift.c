#include "tesk/tesk_dsp.h"
#include "tesk_dsp_internal.h"

#include <stdlib.h>
#include <string.h>

/* The clock reports come from the peer. Errors are kept within this bound
 * so that a thousand of them still add up without overflow; it is far
 * beyond any real error (about 46 days). */
#define MAX_CLOCK_ERROR_NS 4000000000000000LL

static int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

static int64_t saturating_sub(int64_t a, int64_t b)
{
    int64_t diff;
    if (__builtin_sub_overflow(a, b, &diff)) {
        return b < 0 ? INT64_MAX : INT64_MIN;
    }
    return diff;
}

static int64_t saturating_mul(int64_t a, int64_t b)
{
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    }
    return product;
}

/* Truncates toward zero into [-limit, limit]; NaN gives 0. */
static int64_t clamp_to_int64(double v, int64_t limit)
{
    if (v != v) {
        return 0;
    }
    return v >= (double)limit ? limit : v <= -(double)limit ? -limit : (int64_t)v;
}

void TESK__drift_correction_init(
    TESK__DriftCorrection* self, TESK__Log* log, const TESK__StreamFormat* format)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(format != NULL);
    memset(self, 0, sizeof *self);
    self->log = log;
    self->format = *format;
}

static int64_t remote_span(const TESK__DriftCorrection* self)
{
    return saturating_sub(self->drift_remote_last_time, self->drift_remote_base_time);
}

static int64_t local_span(const TESK__DriftCorrection* self)
{
    return saturating_sub(self->drift_local_last_time, self->drift_local_base_time);
}

/* How far the local clock ran ahead of the remote one since the source
 * began (ns). When the peer runs fast this is negative, and samples must be
 * dropped to keep up with it. */
static int64_t clock_error(const TESK__DriftCorrection* self)
{
    int64_t error = saturating_sub(local_span(self), remote_span(self));
    return error > MAX_CLOCK_ERROR_NS ? MAX_CLOCK_ERROR_NS
        : error < -MAX_CLOCK_ERROR_NS ? -MAX_CLOCK_ERROR_NS
                                      : error;
}

void TESK__drift_correction_set_remote_time(
    TESK__DriftCorrection* self, int64_t local_time, int64_t remote_time_offset, bool new_source)
{
    ZC__ASSERT(self != NULL);
    int64_t remote_time = saturating_add(local_time, remote_time_offset);
    self->drift_local_last_time = local_time;
    self->drift_remote_last_time = remote_time;
    if (new_source) {
        self->drift_local_base_time = local_time;
        self->drift_remote_base_time = remote_time;
        self->drift_correction_samples = 0;
        self->error_sample_count_accum = 0;
        self->error_total = 0;
        self->error_count = 0;
        self->error_pos = 0;
        self->is_active = true;
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
            "[drift] new remote clock %lld at local clock %lld", (long long)remote_time,
            (long long)local_time);
        return;
    }
    if (!self->log || self->format.sample_rate <= 0) {
        return;
    }
    int64_t rate = self->format.sample_rate;
    int64_t error = clock_error(self);
    int64_t correction = saturating_mul(self->drift_correction_samples, 1000000000) / rate;
    int64_t net = saturating_add(error, correction);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
        "[drift] update remote clock %lldus at local clock %lldus error=%lldus correction=%lldus "
        "neterror=%lldus (%lld samples @ %dhz)",
        (long long)(remote_time / 1000), (long long)(local_time / 1000), (long long)(error / 1000),
        (long long)(correction / 1000), (long long)(net / 1000),
        (long long)(saturating_mul(net, rate) / 1000000000), self->format.sample_rate);
}

/* The largest correction a buffer of n samples can absorb: PCM slices of
 * at least 4 samples per point, DSD slices of at least 17 samples per two
 * corrected samples, in steps of 8. */
static int max_correction(const TESK__StreamFormat* format, int n)
{
    if (format->sample_type == TESK__SAMPLE_TYPE_DSD) {
        return 2 * n / 17 / 8 * 8;
    }
    return n / 4;
}

int TESK__drift_correction_compute_correction(TESK__DriftCorrection* self, int samples_per_buffer)
{
    ZC__ASSERT(self != NULL);
    const int64_t rate = self->format.sample_rate;
    if (!self->is_active || rate <= 0 || samples_per_buffer <= 0) {
        return 0;
    }
    const int64_t threshold = 2 * rate / 1000;
    const int64_t error = clock_error(self);

    /* Warm-up: 20 seconds of buffers or the whole history, whichever fills first. */
    if (self->error_sample_count_accum < 20 * rate && self->error_count < TESK__MAX_ERROR_SAMPLES) {
        self->error_samples[self->error_count++] = error;
        self->error_total += error;
        self->error_sample_count_accum += samples_per_buffer;
        return 0;
    }
    const int window = self->error_count;
    const int oldest = self->error_pos % window;
    self->error_total -= self->error_samples[oldest];
    self->error_samples[oldest] = error;
    self->error_total += error;
    self->error_pos = oldest + 1;

    int64_t average = self->error_total / window;
    int64_t error_samples = clamp_to_int64((double)average * (double)rate / 1e9, MAX_CLOCK_ERROR_NS);
    int64_t net_error = saturating_add(error_samples, self->drift_correction_samples);

    /* How far the clocks run apart per unit of time. */
    double magnitude = 0.0;
    if (local_span(self) > 0 && remote_span(self) > 0) {
        double drift_rate = (double)remote_span(self) / (double)local_span(self);
        magnitude = 1.0 / drift_rate < drift_rate ? drift_rate - 1.0 : 1.0 / drift_rate - 1.0;
    }
    /* One and a half times the drift that one buffer accumulates, at least
     * one sample, and never more than the buffer can absorb. */
    const int limit = max_correction(&self->format, samples_per_buffer);
    int64_t amount
        = clamp_to_int64(magnitude * ((double)samples_per_buffer / (double)rate) * 1.5 * (double)rate, limit);
    if (amount < 1) {
        amount = 1;
    }
    if (self->format.sample_type == TESK__SAMPLE_TYPE_DSD) {
        amount = (amount + 7) / 8 * 8;
    }
    if (amount > limit) {
        return 0;
    }
    int correction = 0;
    if (net_error < -threshold) {
        correction = (int)amount;
    } else if (net_error > threshold) {
        correction = -(int)amount;
    }
    self->drift_correction_samples += correction;
    return correction;
}

/* ---- the corrected read ---- */

static void insert_sample(const uint8_t* a, const uint8_t* b, uint8_t* out, int channels, int width)
{
    const size_t bytes = (size_t)width / 8;
    const int32_t keep = (int32_t)(~0u << (32 - width));
    for (size_t ch = 0; ch < (size_t)channels; ch++) {
        int64_t average = ((int64_t)TESK__dsp_read_sample(a + ch * bytes, width)
                              + TESK__dsp_read_sample(b + ch * bytes, width))
            / 2;
        average += TESK__dither() >> (width - 1);
        average += (int64_t)4 << (32 - width);
        TESK__dsp_write_sample(out + ch * bytes, width, TESK__dsp_clamp32(average) & keep);
    }
}

/* PCM: |c| points, one in each slice of the output; at a point a sample is
 * inserted (the dithered average of its neighbours) or the one before is
 * overwritten by the next. */
static void correct_pcm(const TESK__StreamFormat* format, const uint8_t* in, uint8_t* out, int n, int c)
{
    const int points = abs(c);
    const int slice = n / points;
    int point[points + 1];
    for (int i = 0; i < points; i++) {
        // NOLINTNEXTLINE(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe): where to correct, not a secret.
        point[i] = rand() % (slice - 3) + slice * i + 1;
    }
    point[points] = -1;

    const int width = format->bits_per_sample;
    const size_t frame = (size_t)format->channels * (size_t)(width / 8);
    int next = 0;
    for (int o = 0, i = 0; o < n; o++, i++) {
        if (o == point[next]) {
            next++;
            if (c < 0) {
                i--;
                insert_sample(in + (size_t)i * frame, in + (size_t)(i + 1) * frame, out + (size_t)o * frame,
                    format->channels, width);
                continue;
            }
            o--;
        }
        memcpy(out + (size_t)o * frame, in + (size_t)i * frame, frame);
    }
}

/* `count` bits (at most 16) of one channel's DSD, starting at bit `bit` of
 * that channel, earliest first; bits beyond the input read as 0. */
static unsigned dsd_bits(
    const uint8_t* in, int channels, int channel, int bytes_per_channel, int bit, int count)
{
    unsigned bits = 0;
    for (int b = bit; b < bit + count; b++) {
        unsigned value = 0;
        if (b >= 0 && b / 8 < bytes_per_channel) {
            value = in[(size_t)(b / 8) * (size_t)channels + (size_t)channel] >> (7 - b % 8) & 1u;
        }
        bits = bits << 1 | value;
    }
    return bits;
}

static bool dc_free_nibble(unsigned nibble)
{
    return nibble == 0xA || nibble == 0x5 || nibble == 0x9 || nibble == 0x6 || nibble == 0xC || nibble == 0x3;
}

/* Eight output bits from sixteen input bits, skipping up to two nibbles of
 * two ones and two zeros, so that the dropped samples add no DC. The output
 * keeps the last eight bits taken. A nibble is only skipped while a bit
 * remains to be taken after it. */
static uint8_t drop_byte(unsigned window)
{
    unsigned out = 0;
    int skipped = 0;
    for (int left = 16; left > 0; left--) {
        if (skipped < 2 && left >= 5 && dc_free_nibble(window >> 12 & 0xFu)) {
            window = window << 4 & 0xFFFFu;
            left -= 4;
            skipped++;
        }
        out = out << 1 | (window >> 15 & 1u);
        window = window << 1 & 0xFFFFu;
    }
    return (uint8_t)out;
}

/* DSD: |c| / 2 points; each stuffing inserts the pair 1, 0 (two samples),
 * each drop takes four points and turns sixteen input samples into eight. */
static void correct_dsd(const TESK__StreamFormat* format, const uint8_t* in, uint8_t* out, int n, int c)
{
    const int points = abs(c) / 2;
    const int slice = n / points;
    int point[points + 1];
    for (int i = 0; i < points; i++) {
        // NOLINTNEXTLINE(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe): where to correct, not a secret.
        point[i] = rand() % (slice - 16) + slice * i;
    }
    point[points] = -1;

    const int channels = format->channels;
    const int in_bytes = (n + c) / 8;
    int next = 0;
    int bit = 0;
    for (int o = 0; o + 8 <= n; o += 8) {
        enum { COPY, STUFF, DROP } mode = COPY;
        if (point[next] >= 0 && point[next] < o) {
            if (c < 0) {
                mode = STUFF;
                bit -= 2;
                next++;
            } else {
                mode = DROP;
                for (int k = 0; k < 4 && point[next] >= 0; k++) {
                    next++;
                }
            }
        }
        for (int ch = 0; ch < channels; ch++) {
            uint8_t byte;
            if (mode == DROP) {
                byte = drop_byte(dsd_bits(in, channels, ch, in_bytes, bit, 16));
            } else {
                byte = (uint8_t)dsd_bits(in, channels, ch, in_bytes, bit, 8);
                if (mode == STUFF) {
                    byte = (uint8_t)(0x80 | (byte & 0x3F));
                }
            }
            out[(size_t)(o / 8) * (size_t)channels + (size_t)ch] = byte;
        }
        bit += mode == DROP ? 16 : 8;
    }
}

ZC__Status TESK__read_stream_with_drift_correction(TESK__Stream* stream, int64_t streamsample,
    void* out_buffer, int n, int correction, TESK__AudioPacketMetadata** out_metadata,
    int* out_metadata_count)
{
    if (correction == 0) {
        return TESK__stream_read(stream, streamsample, out_buffer, n, out_metadata, out_metadata_count);
    }
    const TESK__StreamFormat* format = TESK__stream_format(stream);
    const bool dsd = format->sample_type == TESK__SAMPLE_TYPE_DSD;
    if (abs(correction) > max_correction(format, n) || (dsd && correction % 8 != 0)) {
        TESK__stream_format_zero_fill(format, out_buffer, n);
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    /* On the stack: this runs on real-time writer threads. */
    uint8_t input[TESK__stream_format_compute_buffer_size(format, n + correction) + 1];
    ZC__Status status
        = TESK__stream_read(stream, streamsample, input, n + correction, out_metadata, out_metadata_count);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    if (dsd) {
        correct_dsd(format, input, out_buffer, n, correction);
    } else {
        correct_pcm(format, input, out_buffer, n, correction);
    }
    return ZC__STATUS_SUCCESS;
}
