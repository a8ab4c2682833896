/* tesk_stream: the stream format, and the audio stream queue that carries
 * one playback from the session scripts to an output plugin.
 *
 * A stream is a reference-counted queue of written regions ordered by their
 * 64-bit sample position. The session thread writes packets at their
 * positions; one output writer thread reads at the positions it plays. Gaps
 * read as silence (dropouts), audio that does not fit pushes out the oldest
 * (overruns), and in steady state neither side allocates: region records
 * and buffers are pooled, and regions a read leaves behind are recycled by
 * the next write, so that the reading thread never frees.
 *
 * Sample counts are per channel. PCM is interleaved by sample, each value
 * little-endian in bits_per_sample / 8 bytes; DSD is interleaved by byte,
 * one byte per channel for every 8 samples, earliest sample in the most
 * significant bit. */
#ifndef TESK_STREAM_H
#define TESK_STREAM_H

#include "tesk/tesk_log.h"

ZC__BEGIN_DECLS

typedef enum TESK__SampleType {
    TESK__SAMPLE_TYPE_PCM = 0,
    TESK__SAMPLE_TYPE_DSD = 1,
} TESK__SampleType;

typedef enum TESK__SampleSubtype {
    TESK__SAMPLE_SUBTYPE_NONE = 0,
    TESK__SAMPLE_SUBTYPE_MQA = 1,
    TESK__SAMPLE_SUBTYPE_MQA_CORE = 2,
} TESK__SampleSubtype;

typedef struct TESK__StreamFormat {
    TESK__SampleType sample_type;
    int sample_rate; /* per channel; for DSD the one-bit rate */
    int bits_per_sample; /* 16, 24 or 32 for PCM */
    int channels;
    TESK__SampleSubtype sample_subtype;
    int mqa_original_sample_rate; /* 0 when not given */
} TESK__StreamFormat;

#define TESK__STREAM_FORMAT_MAX_STRLEN 128

typedef struct TESK__StreamStats {
    int write_count;
    int read_count;
    int64_t samples_in;
    int64_t samples_out;
    int dropout_count;
    int64_t samples_dropped;
    int overrun_count;
    int64_t samples_overrun;
    int64_t capacity_samples;
    int64_t fill_samples;
} TESK__StreamStats;

/* Where in a read buffer a region's samples begin, and its values. */
typedef struct TESK__AudioPacketMetadata {
    int sample;
    double gain;
    double peak;
} TESK__AudioPacketMetadata;

typedef struct TESK__AudioPacket {
    int64_t streamsample;
    uint8_t* buf;
    int nsamples;
    double gain;
    double peak;
} TESK__AudioPacket;

typedef struct TESK__Stream TESK__Stream;

/* Bytes of n samples: DSD (n / 8) * channels, PCM n * channels * bits / 8. */
int TESK__stream_format_compute_buffer_size(const TESK__StreamFormat* format, int n);
/* Silence: 0x69 bytes for DSD, zero for PCM. */
void TESK__stream_format_zero_fill(const TESK__StreamFormat* format, void* buffer, int n);
/* Type, rate, bits and channels; the subtype and MQA rate are not compared. */
bool TESK__stream_format_equals(const TESK__StreamFormat* a, const TESK__StreamFormat* b);
/* "pcm 44100/16/2"; buffer of TESK__STREAM_FORMAT_MAX_STRLEN bytes. */
void TESK__stream_format_to_string(
    const TESK__StreamFormat* format, char buffer[TESK__STREAM_FORMAT_MAX_STRLEN]);
int64_t TESK__stream_format_samples_to_ns(const TESK__StreamFormat* format, int64_t n);
/* Truncates toward zero; for DSD then to a multiple of 8. */
int64_t TESK__stream_format_ns_to_samples(const TESK__StreamFormat* format, int64_t ns);
/* Widens PCM values (same channels; to_format at least as wide). */
void TESK__stream_format_repack(const TESK__StreamFormat* from_format, const void* from_data,
    const TESK__StreamFormat* to_format, void* to_data, int n);

/* ZC__STATUS_INVALID_ARGUMENT for a format the stream cannot carry (a
 * sample type other than PCM and DSD, PCM other than 16, 24 or 32 bits, no
 * channels, no rate) or a capacity that is negative or whose bytes exceed
 * the int range; ZC__STATUS_OUT_OF_MEMORY. The log may be NULL. */
ZC__Status TESK__stream_new(ZC__Allocator* allocator, TESK__Log* log, const TESK__StreamFormat* format,
    int sample_capacity, TESK__Stream** out_stream) ZC__MUST_CHECK;
void TESK__stream_incref(TESK__Stream* stream);
/* Releasing the last reference destroys the stream. */
void TESK__stream_decref(TESK__Stream* stream);

/* Copies n samples (TESK__stream_format_compute_buffer_size bytes) to
 * position streamsample. A packet at a position already queued is ignored.
 * ZC__STATUS_INVALID_ARGUMENT for n below 0 or above the capacity, before
 * the stream is touched. */
ZC__Status TESK__stream_write(TESK__Stream* stream, int64_t streamsample, double gain, double peak,
    const void* data, int n) ZC__MUST_CHECK;
/* data holds only the channels whose bit is set in chmap, in channel order;
 * the others are written as silence. 0xFFFFFFFF is a plain write. */
ZC__Status TESK__stream_write_chmap(TESK__Stream* stream, int64_t streamsample, double gain, double peak,
    const void* data, int n, uint32_t chmap) ZC__MUST_CHECK;
/* Fills exactly n samples from position streamsample, silence where nothing
 * was written. The metadata array belongs to the stream and stays valid
 * until its next read or clear; either out argument may be NULL. */
ZC__Status TESK__stream_read(TESK__Stream* stream, int64_t streamsample, void* out_buffer, int n,
    TESK__AudioPacketMetadata** out_metadata, int* out_metadata_count) ZC__MUST_CHECK;
/* Empties the queue and releases pooled memory; statistics stay. */
void TESK__stream_clear(TESK__Stream* stream);
void TESK__stream_get_stats(TESK__Stream* stream, TESK__StreamStats* out_stats);
int TESK__stream_get_sample_capacity(TESK__Stream* stream);
const TESK__StreamFormat* TESK__stream_format(TESK__Stream* stream);

/* Packet-wise reading: takes the oldest region, waiting once when the queue
 * is empty; ZC__STATUS_CANCELED when it is still empty. The packet owns its
 * buffer until TESK__stream_destroy_packet. */
ZC__Status TESK__stream_consume_packet(TESK__Stream* stream, TESK__AudioPacket* out_packet) ZC__MUST_CHECK;
void TESK__stream_destroy_packet(TESK__Stream* stream, TESK__AudioPacket* packet);
/* Wakes every waiting consumer. */
ZC__Status TESK__stream_cancel_consume_packet(TESK__Stream* stream) ZC__MUST_CHECK;

ZC__END_DECLS

#endif
