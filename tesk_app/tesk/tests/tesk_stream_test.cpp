/*
 * Exercises the audio stream, a queue of sample regions ordered by stream position, which a writer
 * fills and a reader drains. A read asks for a range of positions and always gets a full buffer:
 * gaps become silence and are counted as dropouts, and metadata tells where each region begins in
 * the buffer. Writes that exceed the capacity push out the oldest regions. Further tests cover
 * format arithmetic, channel maps, packet-wise consumption with cancelling, and use from two
 * threads. The last ones count allocations to check that everything is freed and that steady
 * playback allocates nothing.
 */
#include "counting_allocator.h"
#include "log_capture.h"
#include "tesk/tesk_stream.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The fields are type, rate, bits and channels, then the subtype and the original sample rate,
// which is unused here.
TESK__StreamFormat pcm(int bits, int channels, int rate = 48000)
{
    return {TESK__SAMPLE_TYPE_PCM, rate, bits, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}

// DSD has one bit per sample, so eight samples of one channel share a byte, and sizes and
// positions count single bits.
TESK__StreamFormat dsd(int channels, int rate = 2822400)
{
    return {TESK__SAMPLE_TYPE_DSD, rate, 1, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}

// Mono 16-bit samples whose value is their stream position (mod 2^16), so
// every sample read back tells where it came from; 0 is also silence, so
// positions start at 1 in these tests.
class StreamTest : public ::testing::Test {
protected:
    void make(int capacity, ZC__Allocator* allocator = nullptr)
    {
        TESK__StreamFormat format = pcm(16, 1);
        ASSERT_EQ(TESK__stream_new(allocator, capture.log(), &format, capacity, &stream), ZC__STATUS_SUCCESS);
    }
    // stream is still null if creating it failed, as make() only leaves itself on a failed ASSERT.
    void TearDown() override
    {
        if (stream) {
            TESK__stream_decref(stream);
        }
    }

    // Fills the packet with its own positions: write(11, 10) stores the values 11 to 20. The
    // status is returned, not checked, so that tests can also provoke errors.
    ZC__Status write(int64_t position, int n, double gain = 1.0)
    {
        std::vector<int16_t> data(n);
        for (int i = 0; i < n; i++) {
            data[i] = static_cast<int16_t>(position + i);
        }
        return TESK__stream_write(stream, position, gain, 0.5, data.data(), n);
    }

    // The buffer starts as 0x7777, so a sample the stream failed to write shows up as neither data
    // nor silence. The metadata is copied out at once, and the array that the stream hands back is
    // not freed here.
    std::vector<int16_t> read(
        int64_t position, int n, std::vector<TESK__AudioPacketMetadata>* metadata = nullptr)
    {
        std::vector<int16_t> out(n, 0x7777);
        TESK__AudioPacketMetadata* md = nullptr;
        int count = -1;
        EXPECT_EQ(TESK__stream_read(stream, position, out.data(), n, &md, &count), ZC__STATUS_SUCCESS);
        if (metadata) {
            metadata->assign(md, md + count);
        }
        return out;
    }

    // The samples that write() stores for the same positions, so a gapless read from a position
    // equals ramp from it.
    static std::vector<int16_t> ramp(int64_t from, int n)
    {
        std::vector<int16_t> out(n);
        for (int i = 0; i < n; i++) {
            out[i] = static_cast<int16_t>(from + i);
        }
        return out;
    }

    TESK__StreamStats stats() const
    {
        TESK__StreamStats s;
        TESK__stream_get_stats(stream, &s);
        return s;
    }

    tesktest::LogCapture capture;
    TESK__Stream* stream = nullptr;
};

// The second packet is longer, yet none of it is used: the fill stays at 10 and the write is not
// counted. The caller still gets success, so a repeat is not an error.
TEST_F(StreamTest, ARepeatedPositionIsIgnored)
{
    make(1000);
    ASSERT_EQ(write(1, 10), ZC__STATUS_SUCCESS);
    ASSERT_EQ(write(1, 20), ZC__STATUS_SUCCESS);
    EXPECT_EQ(stats().write_count, 1);
    EXPECT_EQ(stats().fill_samples, 10);
    EXPECT_EQ(read(1, 10), ramp(1, 10));
}

// Position decides the order, not arrival. The late packet 1 to 10 lands before 11 to 20, and the
// read finds no gap.
TEST_F(StreamTest, AnOlderPacketGoesToTheHead)
{
    make(1000);
    write(11, 10);
    write(1, 10);
    std::vector<TESK__AudioPacketMetadata> md;
    EXPECT_EQ(read(1, 20, &md), ramp(1, 20));
    ASSERT_EQ(md.size(), 2u);
    EXPECT_TRUE(capture.messages(TESK__LOG_LEVEL_WARNING).empty());
}

// Positions 1 to 10 and 16 to 25 are written, so 11 to 15 are missing. Reading from 1 puts them at
// indexes 10 to 14 of the buffer, and the five samples count as a single dropout.
TEST_F(StreamTest, AGapReadsAsSilenceWithOneDropout)
{
    make(1000);
    write(1, 10);
    write(16, 10);
    std::vector<TESK__AudioPacketMetadata> md;
    auto got = read(1, 25, &md);
    auto expected = ramp(1, 25);
    std::fill(expected.begin() + 10, expected.begin() + 15, 0);
    EXPECT_EQ(got, expected);
    // For a gap between two regions the message gives the position where data resumes, 16, not the
    // first missing one.
    EXPECT_EQ(capture.messages(TESK__LOG_LEVEL_WARNING),
        std::vector<std::string> {"dropout of 5 samples at 16 [1]"});
    ASSERT_EQ(md.size(), 2u);
    EXPECT_EQ(md[0].sample, 0);
    // Counted from the start of the buffer, not of the stream: position 16 in a read from 1 is
    // index 15.
    EXPECT_EQ(md[1].sample, 15);
    EXPECT_EQ(md[1].gain, 1.0);
    EXPECT_EQ(md[1].peak, 0.5);
    EXPECT_EQ(stats().dropout_count, 1);
    EXPECT_EQ(stats().samples_dropped, 5);
}

// Covers both ways to run dry: a read with nothing queued, and a read that goes on after the
// newest sample. In the second, 9 to 12 are there and 13 to 16 are silence.
TEST_F(StreamTest, ReadingPastTheNewestAndAnEmptyStream)
{
    make(1000);
    std::vector<TESK__AudioPacketMetadata> md;
    EXPECT_EQ(read(1, 8, &md), std::vector<int16_t>(8, 0));
    EXPECT_TRUE(md.empty());
    write(9, 4);
    auto expected = ramp(9, 8);
    std::fill(expected.begin() + 4, expected.end(), 0);
    EXPECT_EQ(read(9, 8, &md), expected);
    EXPECT_EQ(md.size(), 1u);
    // Here the position is the first missing sample, and the [2] sets the case apart from a gap
    // between regions, which is logged with [1].
    EXPECT_EQ(capture.messages(TESK__LOG_LEVEL_WARNING),
        (std::vector<std::string> {"dropout of 8 samples at 1 [2]", "dropout of 4 samples at 13 [2]"}));
    EXPECT_EQ(stats().dropout_count, 2);
    // Silence counts as output too: two reads of 8 give 16, although only 4 samples were ever
    // written.
    EXPECT_EQ(stats().samples_out, 16);
    EXPECT_EQ(stats().read_count, 2);
}

// 60 + 60 exceeds the capacity of 100 by 20, but the whole oldest region of 60 goes, since regions
// are dropped as units. The fill is therefore 60 afterwards, not 100.
TEST_F(StreamTest, OverrunDiscardsTheOldest)
{
    make(100);
    ASSERT_EQ(write(0, 60), ZC__STATUS_SUCCESS);
    ASSERT_EQ(write(60, 60), ZC__STATUS_SUCCESS);
    EXPECT_EQ(capture.messages(TESK__LOG_LEVEL_WARNING),
        std::vector<std::string> {"buffer overrun. discarding 60 samples at 0 fill=60"});
    auto s = stats();
    EXPECT_EQ(s.overrun_count, 1);
    EXPECT_EQ(s.samples_overrun, 60);
    EXPECT_EQ(s.fill_samples, 60);
    EXPECT_EQ(s.capacity_samples, 100);
    EXPECT_EQ(read(60, 60), ramp(60, 60));
}

TEST_F(StreamTest, OverlappingRegionsReadInPositionOrder)
{
    make(1000);
    // The earlier region covers the overlap; the later one continues after it.
    std::vector<int16_t> a(10, 1), b(10, 2);
    // The first region covers 100 to 109 and the second 105 to 114. The first five samples of the
    // second are hidden, so it is heard only from 110, which is index 10 of the read, and its
    // metadata points there.
    EXPECT_EQ(TESK__stream_write(stream, 100, 0.25, 0.0, a.data(), 10), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__stream_write(stream, 105, 0.75, 0.0, b.data(), 10), ZC__STATUS_SUCCESS);
    std::vector<TESK__AudioPacketMetadata> md;
    auto got = read(100, 15, &md);
    std::vector<int16_t> expected(15, 2);
    std::fill(expected.begin(), expected.begin() + 10, 1);
    EXPECT_EQ(got, expected);
    ASSERT_EQ(md.size(), 2u);
    EXPECT_EQ(md[0].sample, 0);
    EXPECT_EQ(md[0].gain, 0.25);
    EXPECT_EQ(md[1].sample, 10);
    EXPECT_EQ(md[1].gain, 0.75);
}

// The first region ends exactly where the read ends. It must leave the queue at once, or the next
// read would report metadata for a region that gives it no samples.
TEST_F(StreamTest, ARegionEndingWithAReadLeavesTheQueue)
{
    make(1000);
    write(1, 10);
    write(11, 10);
    read(1, 10);
    EXPECT_EQ(stats().fill_samples, 10);
    std::vector<TESK__AudioPacketMetadata> md;
    EXPECT_EQ(read(11, 10, &md), ramp(11, 10));
    ASSERT_EQ(md.size(), 1u);
    EXPECT_EQ(md[0].sample, 0);
}

// The stream is full before the clear, so the next 100 samples fit without an overrun only if the
// clear really gave the space back. The write count survives it.
TEST_F(StreamTest, ClearEmptiesTheQueueAndKeepsTheStatistics)
{
    make(100);
    write(1, 100);
    TESK__stream_clear(stream);
    EXPECT_EQ(stats().fill_samples, 0);
    EXPECT_EQ(stats().write_count, 1);
    ASSERT_EQ(write(1001, 100), ZC__STATUS_SUCCESS);
    EXPECT_EQ(stats().overrun_count, 0);
    std::vector<TESK__AudioPacketMetadata> md;
    EXPECT_EQ(read(1001, 100, &md), ramp(1001, 100));
    EXPECT_EQ(md.size(), 1u);
}

TEST_F(StreamTest, BadCountsAreRefusedBeforeTouchingTheStream)
{
    make(100);
    write(1, 50);
    // Larger than any count used below, so even a write accepted by mistake would read inside the
    // buffer.
    std::vector<int16_t> data(200);
    EXPECT_EQ(TESK__stream_write(stream, 100, 1, 0, data.data(), -1), ZC__STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(TESK__stream_write(stream, 100, 1, 0, data.data(), 101), ZC__STATUS_INVALID_ARGUMENT);
    // The start is valid, but start + 10 would pass the largest 64-bit position, so the end must
    // be checked without overflowing.
    EXPECT_EQ(TESK__stream_write(stream, INT64_MAX - 5, 1, 0, data.data(), 10), ZC__STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(TESK__stream_write_chmap(stream, 100, 1, 0, data.data(), 101, 1), ZC__STATUS_INVALID_ARGUMENT);
    // Unchanged numbers show that the arguments are checked first. A refused write must not have
    // discarded queued audio to make room.
    auto s = stats();
    EXPECT_EQ(s.write_count, 1);
    EXPECT_EQ(s.fill_samples, 50);
    EXPECT_EQ(s.overrun_count, 0);
    // A read at the very end of the position range finds silence.
    EXPECT_EQ(read(INT64_MAX - 3, 8), std::vector<int16_t>(8, 0));
}

TEST(Stream, FormatsAndCapacitiesTheStreamCannotCarryAreRefused)
{
    TESK__Stream* stream = nullptr;
    // In turn: a bit depth that is not supported, no channels, a rate of zero and an unknown
    // sample type. The output pointer must stay null each time.
    const TESK__StreamFormat bad[] = {
        pcm(12, 2),
        pcm(16, 0),
        pcm(16, 2, 0),
        {static_cast<TESK__SampleType>(7), 48000, 16, 2},
    };
    for (const auto& format : bad) {
        EXPECT_EQ(TESK__stream_new(nullptr, nullptr, &format, 100, &stream), ZC__STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(stream, nullptr);
    }
    // One sample over all channels takes 4 * 32 = 128 bytes. A capacity of 1 << 30 would need 2^37
    // bytes, too many for a 32-bit size, and has to be refused rather than wrapped. A capacity of
    // 0 is valid.
    auto wide = pcm(32, 32);
    EXPECT_EQ(TESK__stream_new(nullptr, nullptr, &wide, -1, &stream), ZC__STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(TESK__stream_new(nullptr, nullptr, &wide, 1 << 30, &stream), ZC__STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &wide, 0, &stream), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__stream_get_sample_capacity(stream), 0);
    EXPECT_TRUE(TESK__stream_format_equals(TESK__stream_format(stream), &wide));
    TESK__stream_decref(stream);
}

// 64 samples are 8 bytes per channel, 16 for two. With 63 only 7 whole bytes per channel count,
// which gives 14.
TEST(Stream, DsdSilenceAndSizes)
{
    auto format = dsd(2);
    EXPECT_EQ(TESK__stream_format_compute_buffer_size(&format, 64), 16);
    EXPECT_EQ(TESK__stream_format_compute_buffer_size(&format, 63), 14);
    std::vector<uint8_t> buffer(16, 0);
    // Silence in DSD is a bit pattern with as many ones as zeros, not zero bytes. Both buffers in
    // this test start as zeros, so the 0x69 must come from the calls.
    TESK__stream_format_zero_fill(&format, buffer.data(), 64);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x69));

    TESK__Stream* stream = nullptr;
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &format, 1024, &stream), ZC__STATUS_SUCCESS);
    std::vector<uint8_t> out(16, 0);
    // Nothing was written, so all 64 samples are filled in. The metadata outputs may be null when
    // the caller does not want them.
    EXPECT_EQ(TESK__stream_read(stream, 0, out.data(), 64, nullptr, nullptr), ZC__STATUS_SUCCESS);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0x69));
    TESK__stream_decref(stream);
}

TEST(StreamFormat, Conversions)
{
    auto d = dsd(2, 2822400);
    EXPECT_EQ(TESK__stream_format_ns_to_samples(&d, 1000000000), 2822400);
    // 1000 ns are about 2.8 samples, yet the result is 0 and not 2: a DSD count below one byte of
    // eight samples is dropped.
    EXPECT_EQ(TESK__stream_format_ns_to_samples(&d, 1000), 0);
    // One sample lasts about 22675.7 ns, so 22675 ns is still 0 samples and 22676 ns is 1. In the
    // 30-day case the plain product of nanoseconds and rate would be about 1.1e20, beyond 64 bits.
    auto p = pcm(24, 2, 44100);
    EXPECT_EQ(TESK__stream_format_ns_to_samples(&p, -1000000000), -44100);
    EXPECT_EQ(TESK__stream_format_ns_to_samples(&p, 22675), 0);
    EXPECT_EQ(TESK__stream_format_ns_to_samples(&p, 22676), 1);
    // Days of nanoseconds do not overflow.
    EXPECT_EQ(TESK__stream_format_ns_to_samples(&p, 86400LL * 1000000000 * 30), 86400LL * 44100 * 30);
    EXPECT_EQ(TESK__stream_format_samples_to_ns(&p, 44100), 1000000000);
    // Rounded down as well, so one sample converted to nanoseconds and back gives 0.
    EXPECT_EQ(TESK__stream_format_samples_to_ns(&p, 1), 22675);

    char text[TESK__STREAM_FORMAT_MAX_STRLEN];
    TESK__stream_format_to_string(&p, text);
    EXPECT_STREQ(text, "pcm 44100/24/2");
    TESK__stream_format_to_string(&d, text);
    EXPECT_STREQ(text, "dsd 2822400/1/2");
    TESK__StreamFormat invalid = p;
    invalid.sample_type = static_cast<TESK__SampleType>(5);
    TESK__stream_format_to_string(&invalid, text);
    EXPECT_STREQ(text, "invalid 44100/24/2");

    // Equality covers what the samples look like in memory. The subtype and the original rate are
    // ignored, while a different channel count makes the formats unequal.
    auto q = p;
    q.sample_subtype = TESK__SAMPLE_SUBTYPE_MQA;
    q.mqa_original_sample_rate = 352800;
    EXPECT_TRUE(TESK__stream_format_equals(&p, &q));
    q.channels = 1;
    EXPECT_FALSE(TESK__stream_format_equals(&p, &q));
}

// Samples are little-endian, so the added low bytes come first as zeros. 0x2211 becomes 0x221100
// in 24 bits, which keeps the level the same relative to full scale. The last argument counts
// samples per channel, so 1 converts one left and right pair.
TEST(StreamFormat, RepackWidensIntoTheUpperBytes)
{
    auto from = pcm(16, 2), to24 = pcm(24, 2), to32 = pcm(32, 2);
    const uint8_t in[4] = {0x11, 0x22, 0x33, 0x44};
    uint8_t out24[6], out32[8];
    TESK__stream_format_repack(&from, in, &to24, out24, 1);
    TESK__stream_format_repack(&from, in, &to32, out32, 1);
    EXPECT_EQ(std::vector<uint8_t>(out24, out24 + 6), (std::vector<uint8_t> {0, 0x11, 0x22, 0, 0x33, 0x44}));
    EXPECT_EQ(
        std::vector<uint8_t>(out32, out32 + 8), (std::vector<uint8_t> {0, 0, 0x11, 0x22, 0, 0, 0x33, 0x44}));
    // With equal formats the repack is a plain copy.
    uint8_t same[4];
    TESK__stream_format_repack(&from, in, &from, same, 1);
    EXPECT_EQ(std::memcmp(same, in, 4), 0);
}

// The data holds only the channels whose bit is set, packed together, and the stream spreads them
// out and fills the others with silence.
TEST(Stream, ChannelMapPlacesThePresentChannels)
{
    auto format = pcm(16, 3);
    TESK__Stream* stream = nullptr;
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &format, 100, &stream), ZC__STATUS_SUCCESS);
    // Channels 0 and 2 present, two samples.
    const int16_t data[4] = {10, 12, 20, 22};
    // Mask 0b101 means two values per sample: 10 and 12 go to channels 0 and 2 of the first
    // sample, 20 and 22 to those of the second, and channel 1 reads as 0.
    ASSERT_EQ(TESK__stream_write_chmap(stream, 0, 1, 0, data, 2, 0b101), ZC__STATUS_SUCCESS);
    int16_t out[6];
    EXPECT_EQ(TESK__stream_read(stream, 0, out, 2, nullptr, nullptr), ZC__STATUS_SUCCESS);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t> {10, 0, 12, 20, 0, 22}));
    // All bits: a plain write.
    const int16_t all[3] = {1, 2, 3};
    // Bits beyond the three channels are set as well and have no effect.
    EXPECT_EQ(TESK__stream_write_chmap(stream, 2, 1, 0, all, 1, 0xFFFFFFFFu), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__stream_read(stream, 2, out, 1, nullptr, nullptr), ZC__STATUS_SUCCESS);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t> {1, 2, 3}));
    TESK__stream_decref(stream);

    auto stereoDsd = dsd(2);
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &stereoDsd, 100, &stream), ZC__STATUS_SUCCESS);
    const uint8_t right[2] = {0xA1, 0xA2};
    // 16 DSD samples are 2 bytes for the one present channel. In the output the channels alternate
    // byte by byte, and the missing left one gets the DSD silence pattern instead of zeros.
    EXPECT_EQ(TESK__stream_write_chmap(stream, 0, 1, 0, right, 16, 0b10), ZC__STATUS_SUCCESS);
    uint8_t dsdOut[4];
    EXPECT_EQ(TESK__stream_read(stream, 0, dsdOut, 16, nullptr, nullptr), ZC__STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(dsdOut, dsdOut + 4), (std::vector<uint8_t> {0x69, 0xA1, 0x69, 0xA2}));
    TESK__stream_decref(stream);
}

TEST(Stream, PacketsAreConsumedOldestFirstAndWaitingCanBeCancelled)
{
    auto format = pcm(16, 1);
    TESK__Stream* stream = nullptr;
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &format, 100, &stream), ZC__STATUS_SUCCESS);
    const int16_t a[2] = {1, 2}, b[3] = {3, 4, 5};
    // The later position is written first, so taking 5 before 10 shows that packets come out by
    // position and not by arrival.
    EXPECT_EQ(TESK__stream_write(stream, 10, 1, 0, b, 3), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__stream_write(stream, 5, 1, 0, a, 2), ZC__STATUS_SUCCESS);
    TESK__AudioPacket packet;
    ASSERT_EQ(TESK__stream_consume_packet(stream, &packet), ZC__STATUS_SUCCESS);
    EXPECT_EQ(packet.streamsample, 5);
    EXPECT_EQ(packet.nsamples, 2);
    EXPECT_EQ(reinterpret_cast<int16_t*>(packet.buf)[1], 2);
    // A consumed packet has left the queue and belongs to the caller, who must hand it back to the
    // same stream.
    TESK__stream_destroy_packet(stream, &packet);
    ASSERT_EQ(TESK__stream_consume_packet(stream, &packet), ZC__STATUS_SUCCESS);
    EXPECT_EQ(packet.streamsample, 10);
    TESK__stream_destroy_packet(stream, &packet);

    std::atomic<bool> waiting {false};
    // Success stands for "not returned yet". That works because the stream is empty by now, so the
    // waiting call can only end with another status.
    std::atomic<ZC__Status> status {ZC__STATUS_SUCCESS};
    std::thread consumer([&] {
        TESK__AudioPacket p;
        waiting = true;
        status = TESK__stream_consume_packet(stream, &p);
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    // The consumer may not be waiting yet; cancel until it has returned.
    while (status == ZC__STATUS_SUCCESS) {
        // Cancelling succeeds even when nobody is waiting yet, so it can be repeated until the
        // consumer has stored its status.
        EXPECT_EQ(TESK__stream_cancel_consume_packet(stream), ZC__STATUS_SUCCESS);
        std::this_thread::yield();
    }
    consumer.join();
    EXPECT_EQ(status, ZC__STATUS_CANCELED);
    TESK__stream_decref(stream);
}

// The session thread writes while the output's thread reads, as in
// playback: every sample arrives once and in order.
TEST(Stream, AWriterAndAReaderOnTheirOwnThreads)
{
    // 32-bit samples let each value equal its position: the 2000 * 48 = 96000 values would wrap in
    // 16 bits.
    auto format = pcm(32, 1);
    TESK__Stream* stream = nullptr;
    constexpr int kPackets = 2000, kPacket = 48, kBuffer = 480, kCapacity = 4800;
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &format, kCapacity, &stream), ZC__STATUS_SUCCESS);
    std::thread writer([stream] {
        std::vector<int32_t> data(kPacket);
        for (int p = 0; p < kPackets; p++) {
            for (int i = 0; i < kPacket; i++) {
                data[i] = p * kPacket + i;
            }
            // Like a peer, stay within what the stream holds.
            TESK__StreamStats s;
            // Waits until a whole packet fits, so no write can cause an overrun. Each read of 480
            // samples takes ten whole packets off the queue and makes room again.
            do {
                std::this_thread::yield();
                TESK__stream_get_stats(stream, &s);
            } while (s.fill_samples + kPacket > kCapacity);
            EXPECT_EQ(
                TESK__stream_write(stream, p * kPacket, 1, 0, data.data(), kPacket), ZC__STATUS_SUCCESS);
        }
    });
    std::vector<int32_t> buffer(kBuffer);
    for (int64_t position = 0; position < kPackets * kPacket; position += kBuffer) {
        TESK__StreamStats s;
        // samples_in is a running total that reads do not lower, so it tells whether the whole
        // range up to position + 480 has been written. Reading earlier would give silence and a
        // dropout.
        do {
            std::this_thread::yield();
            TESK__stream_get_stats(stream, &s);
        } while (s.samples_in < position + kBuffer);
        EXPECT_EQ(TESK__stream_read(stream, position, buffer.data(), kBuffer, nullptr, nullptr),
            ZC__STATUS_SUCCESS);
        for (int i = 0; i < kBuffer; i++) {
            EXPECT_EQ(buffer[i], position + i);
        }
    }
    writer.join();
    TESK__StreamStats s;
    TESK__stream_get_stats(stream, &s);
    EXPECT_EQ(s.dropout_count, 0);
    EXPECT_EQ(s.overrun_count, 0);
    TESK__stream_decref(stream);
}

// Compares the allocator's live blocks with the count from before the stream was made, so other
// users of the same allocator do not matter.
TEST(Stream, TheLastReferenceFreesEverything)
{
    auto live = zctest::counts().live;
    auto format = pcm(16, 2);
    TESK__Stream* stream = nullptr;
    ASSERT_EQ(
        TESK__stream_new(zctest::countingAllocator(), nullptr, &format, 4800, &stream), ZC__STATUS_SUCCESS);
    std::vector<int16_t> data(2 * 480), out(2 * 2400);
    // 20 * 480 = 9600 samples are twice the capacity, so regions discarded by an overrun are part
    // of what has to be freed, along with those still queued at the end.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(TESK__stream_write(stream, i * 480, 1, 0, data.data(), 480), ZC__STATUS_SUCCESS);
    }
    EXPECT_EQ(TESK__stream_read(stream, 0, out.data(), 2400, nullptr, nullptr), ZC__STATUS_SUCCESS);
    TESK__stream_incref(stream);
    // Only gives back the extra reference, so the stream and its memory must still be there.
    TESK__stream_decref(stream);
    EXPECT_GT(zctest::counts().live, live);
    TESK__stream_decref(stream);
    EXPECT_EQ(zctest::counts().live, live);
}

// The session writes 10 ms packets while the output reads 50 ms buffers;
// once the pools are warm neither side may allocate or free.
TEST(Stream, SteadyStateNeitherAllocatesNorFrees)
{
    tesktest::LogCapture capture;
    auto format = pcm(24, 2);
    TESK__Stream* stream = nullptr;
    ASSERT_EQ(TESK__stream_new(zctest::countingAllocator(), capture.log(), &format, 48000, &stream),
        ZC__STATUS_SUCCESS);
    // 480 samples of two 3-byte channels are 2880 bytes, 10 ms at 48000 Hz. One read takes 2400
    // samples, five such packets.
    std::vector<uint8_t> packet(480 * 6, 0x11), buffer(2400 * 6);
    int64_t written = 0, readAt = 0;
    // Writes as much as it reads, so the queue is as full after a cycle as before it. The lambda
    // returns nothing because ASSERT needs a void function; a failed one leaves only this cycle.
    auto cycle = [&] {
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(TESK__stream_write(stream, written, 1.0, 0.0, packet.data(), 480), ZC__STATUS_SUCCESS);
            written += 480;
        }
        TESK__AudioPacketMetadata* md = nullptr;
        int count = 0;
        EXPECT_EQ(TESK__stream_read(stream, readAt, buffer.data(), 2400, &md, &count), ZC__STATUS_SUCCESS);
        ASSERT_EQ(count, 5);
        readAt += 2400;
    };
    // Keep 100 ms queued, as a real session does.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(TESK__stream_write(stream, written, 1.0, 0.0, packet.data(), 480), ZC__STATUS_SUCCESS);
        written += 480;
    }
    // Warm-up, not measured: the stream may still allocate here until its pools have grown to the
    // size this load needs.
    for (int i = 0; i < 200; i++) {
        cycle();
    }
    // The counters only grow, so equal values before and after 100 more cycles mean that not a
    // single allocation or free took place between them.
    auto before = zctest::counts();
    for (int i = 0; i < 100; i++) {
        cycle();
    }
    auto after = zctest::counts();
    EXPECT_EQ(after.allocs, before.allocs);
    EXPECT_EQ(after.frees, before.frees);
    TESK__StreamStats s;
    TESK__stream_get_stats(stream, &s);
    // A dropout or overrun would mean that the cycles did not run at a steady fill, and the equal
    // counts above would then say little about normal playback.
    EXPECT_EQ(s.dropout_count, 0);
    EXPECT_EQ(s.overrun_count, 0);
    TESK__stream_decref(stream);
}

} // namespace
