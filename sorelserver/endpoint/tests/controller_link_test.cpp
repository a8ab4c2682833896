// What the server puts on the controller's console queue, read back by a
// stand-in for avDirector: the exact bytes of every command and block,
// their order and priority, and checksums the QDM module would accept.
#include "StandInTest.h"
#include "common/tests/RecordingSink.h"
#include "endpoint/qelSupport.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a decaying sine, so the values are repeatable and differ from tap to tap. With seed 0 the
// first tap is sin(0) = 0, so a one-tap list holds a single 0.0. A different seed gives a
// different list, which lets the threaded test tell cells apart.
std::vector<float> someTaps(std::size_t count, float seed = 0.0F)
{
    std::vector<float> taps;
    for (std::size_t i = 0; i < count; ++i) {
        taps.push_back(std::sin(seed + 0.37F * static_cast<float>(i)) / static_cast<float>(i + 1));
    }
    return taps;
}

// Gives the five coefficients separate formulas, so a swapped field order or a skipped biquad
// changes the block. For example, index 10 yields a1 -1.89, a2 0.88, b0 11, b1 -20 and b2 2.5.
std::vector<sio::endpoint::Biquad> someBiquads(std::size_t count)
{
    std::vector<sio::endpoint::Biquad> biquads(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto base = static_cast<float>(i);
        biquads[i].set_a1(-1.9F + base * 0.001F);
        biquads[i].set_a2(0.9F - base * 0.002F);
        biquads[i].set_b0(1.0F + base);
        biquads[i].set_b1(-2.0F * base);
        biquads[i].set_b2(0.25F * base);
    }
    return biquads;
}

// Reads one coefficient back out of a block: values start after the 12-byte header and take 4
// bytes apiece. Index 249 covers bytes 1008 to 1011, the end of a full 1012-byte block. There is
// no bounds check, so the caller must verify the block size first.
float floatAt(const std::string& block, std::size_t index)
{
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) {
        // Goes from the highest byte down because the value is little-endian: 00 00 80 3f gives
        // 0x3f800000, which is 1.0F. Without the unsigned cast, a byte such as 0x80 would be
        // sign-extended where char is signed and would overwrite the bits above it.
        bits = bits << 8 | static_cast<unsigned char>(block[12 + 4 * index + static_cast<std::size_t>(b)]);
    }
    return std::bit_cast<float>(bits);
}

// Gives a test an empty record to start from: messages, checksum results and faults left from
// before are thrown away, so counts and indexes below refer to the test's own traffic.
class ControllerLink : public standin::StandInTest {
protected:
    void SetUp() override
    {
        // The sync has to come before the takes; otherwise a message still on its way could show
        // up in the test's results.
        standIn->sync();
        standIn->takeMessages();
        standIn->takeChecksumChecks();
        standIn->takeFaults();
    }

    void TearDown() override { EXPECT_THAT(standIn->takeFaults(), IsEmpty()); }
};

// The two halves of a cell treat an empty list differently: no taps means no FIR block at all,
// while no biquads still sends a block holding just the header. That makes three messages.
TEST_F(ControllerLink, CellWithoutCoefficientsIsTwoCommandsAndAnEmptyBlock)
{
    EXPECT_EQ(transferFilterCellToQDM(3, "lf", 48000, {}, {}), 0);

    const std::vector<standin::ConsoleMessage> messages = received();
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[0].bytes, "xfir 3 48000 lf 0 0x0 ");
    // The 22 characters include the trailing space and leave no room for a NUL.
    EXPECT_EQ(messages[0].bytes.size(), 22U);
    // The explicit length is needed because the header contains zero bytes; a plain string literal
    // would end after the six tag characters.
    EXPECT_EQ(messages[1].bytes, std::string("\x73\x6f\x72\x65\x6c\x78\x00\x00\x00\x00\x00\x00", 12));
    EXPECT_EQ(messages[2].bytes, "xiir 3 48000 lf 0 0x0 ");
    for (const standin::ConsoleMessage& message : messages) {
        EXPECT_EQ(message.priority, 1U);
    }
}

// A block of n values is 12 + 4n bytes, so 251 taps travel as 1012 bytes for the first 250 and 16
// for the last one. The cases sit on both sides of that boundary.
TEST_F(ControllerLink, TapsTravelInBlocksOf250WithMatchingChecksum)
{
    struct Case {
        std::size_t taps;
        std::vector<std::size_t> firBlockSizes;
    };
    const Case cases[] = {
        {1, {16}},
        {250, {1012}},
        {251, {1012, 16}},
        {1000, {1012, 1012, 1012, 1012}},
    };
    for (const Case& c : cases) {
        const std::vector<float> taps = someTaps(c.taps);
        transferFilterCellToQDM(1, "c", 44100, taps, someBiquads(3));

        const std::vector<standin::ConsoleMessage> messages = received();
        // The extra three are the xfir command, the IIR block and the xiir command, so 251 taps
        // make five messages. It is an ASSERT because the lines below index into the list.
        ASSERT_EQ(messages.size(), c.firBlockSizes.size() + 3) << c.taps;
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < c.firBlockSizes.size(); ++i) {
            EXPECT_TRUE(messages[i].isBlock());
            sizes.push_back(messages[i].bytes.size());
        }
        EXPECT_EQ(sizes, c.firBlockSizes) << c.taps;
        EXPECT_THAT(messages[c.firBlockSizes.size()].bytes,
            ::testing::StartsWith("xfir 1 44100 c " + std::to_string(c.taps) + " 0x"));
        // Three biquads of five values make 15 floats, so the block is 72 bytes.
        EXPECT_EQ(messages[c.firBlockSizes.size() + 1].bytes.size(), 12U + 4 * 15);

        // Taken inside the loop so that a case finds its own two results, xfir first and xiir
        // second.
        const std::vector<standin::ChecksumCheck> checks = standIn->takeChecksumChecks();
        ASSERT_EQ(checks.size(), 2U);
        for (const standin::ChecksumCheck& check : checks) {
            EXPECT_EQ(check.stated, check.recomputed) << check.command << " " << c.taps;
            EXPECT_EQ(check.statedCount, check.receivedCount) << check.command << " " << c.taps;
        }
        EXPECT_EQ(checks[0].statedCount, c.taps);
        EXPECT_EQ(checks[1].statedCount, 15U);
    }
}

// The excess is cut off and logged, not refused: 51 biquads are 255 values, and the 250 that fit
// are exactly 50 whole biquads.
TEST_F(ControllerLink, MoreThan50BiquadsSendsTheFirst50)
{
    sorel::log::testing::RecordingSink sink;
    const std::vector<sio::endpoint::Biquad> biquads = someBiquads(51);
    transferFilterCellToQDM(2, "rf", 48000, {}, biquads);

    EXPECT_THAT(
        sink.lines(), Contains("ERROR [sendIirPart] Too many IIR taps for one transfer.  255 > 250."));
    const std::vector<standin::ConsoleMessage> messages = received();
    // With no taps the order is xfir, IIR block, xiir, which puts the block at index 1.
    ASSERT_EQ(messages.size(), 3U);
    const std::string& block = messages[1].bytes;
    ASSERT_EQ(block.size(), 1012U);
    // a1, a2, b0, b1, b2 of each biquad in list order.
    for (std::size_t i = 0; i < 50; ++i) {
        // Exact comparison works because the float bits are carried over unchanged. The last
        // biquad, i = 49, fills indexes 245 to 249.
        EXPECT_EQ(floatAt(block, 5 * i + 0), biquads[i].a1()) << i;
        EXPECT_EQ(floatAt(block, 5 * i + 1), biquads[i].a2()) << i;
        EXPECT_EQ(floatAt(block, 5 * i + 2), biquads[i].b0()) << i;
        EXPECT_EQ(floatAt(block, 5 * i + 3), biquads[i].b1()) << i;
        EXPECT_EQ(floatAt(block, 5 * i + 4), biquads[i].b2()) << i;
    }
    EXPECT_THAT(messages[2].bytes, ::testing::StartsWith("xiir 2 48000 rf 250 0x"));
    const std::vector<standin::ChecksumCheck> checks = standIn->takeChecksumChecks();
    ASSERT_EQ(checks.size(), 2U);
    EXPECT_EQ(checks[1].stated, checks[1].recomputed);
    EXPECT_EQ(checks[1].receivedCount, 250U);
}

// The echo's line number is matched as a pattern, so moving code in the sender does not break the
// test. A binary block appears in the echo by its tag alone.
TEST_F(ControllerLink, EveryMessageIsEchoedInMagenta)
{
    testing::internal::CaptureStdout();
    transferGainDelayToQDM(2, "lf", -3.5F, 1.25F);
    transferFilterCellToQDM(2, "lf", 48000, {}, {});
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_THAT(console, HasSubstr("\033[32mtransferGainDelayToQDM(2 lf, -3.50, 1.25)\033[0m\n"));
    EXPECT_THAT(console,
        ::testing::ContainsRegex("\033\\[35mFrom transferGainDelayToQDM\\.[0-9]+: "
                                 "sendCommandToQdm\\(sorel cvol 2 -3.50 lf\\)\033\\[0m\n"));
    EXPECT_THAT(console, ::testing::ContainsRegex("From [A-Za-z]+\\.[0-9]+: sendCommandToQdm\\(sorelx\\)"));
    EXPECT_THAT(console, HasSubstr("sendCommandToQdm(xiir 2 48000 lf 0 0x0 )"));
    EXPECT_THAT(receivedTexts(), Contains("sorel cdel 2 1.25 lf"));
}

// The long form carries the sample rate and the short form leaves it out. The name comes last in
// its command, so it may contain spaces.
TEST_F(ControllerLink, SlotAnnouncement)
{
    const std::vector<std::string> speakers {"lf", "c", "rf", "sub"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(transferBasicSlotInfoToQDM(false, 2, 48000, "Living room", speakers), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(transferBasicSlotInfoToQDM(true, 5, 48000, "Den", speakers), 0);

    EXPECT_THAT(receivedTexts(),
        ElementsAre("sorel slotInit 2 48000 lf c rf sub", "sorel name 2 Living room",
            "sorel slotInit5 5 lf c rf sub", "sorel name 5 Den"));
    EXPECT_THAT(console,
        HasSubstr("\033[32mIn transferBasicSlotInfoToQDM():\033[0m\n  slot: 2.  Srate: 48000.\n"
                  "  Name    : 'Living room'.\n  Speakers:  lf c rf sub\n"));
}

TEST_F(ControllerLink, GainDelayAndCompletion)
{
    EXPECT_EQ(transferGainDelayToQDM(4, "sub", 2.0F, 0.0F), 0);
    EXPECT_EQ(completeSlotTransferToQDM(4), 0);
    EXPECT_THAT(receivedTexts(),
        ElementsAre("sorel cvol 4 2.00 sub", "sorel cdel 4 0.00 sub", "sorel complete 4", "restoreFromSorel",
            "slotInfo 4"));
}

// "sorel name 1 " plus 200 letters is 213 bytes, over the 135 limit, yet slotInit still goes out
// and the call returns 0. Printed with two decimals, 1e30 takes 34 characters, making a 50-byte
// cvol against a limit of 39.
TEST_F(ControllerLink, CommandThatDoesNotFitIsDropped)
{
    sorel::log::testing::RecordingSink sink;
    const std::string longName(200, 'n');
    EXPECT_EQ(transferBasicSlotInfoToQDM(false, 1, 48000, longName, {"lf", "rf"}), 0);
    EXPECT_EQ(transferGainDelayToQDM(1, "lf", 1e30F, 2.0F), 1);
    // Here the gain would fit and the delay does not, which shows that both are checked before
    // either is sent.
    EXPECT_EQ(transferGainDelayToQDM(1, "lf", -1.0F, -1e30F), 1);

    // A gain and a delay go together or not at all.
    EXPECT_THAT(receivedTexts(), ElementsAre("sorel slotInit 1 48000 lf rf"));
    std::vector<std::string> errors;
    for (const std::string& line : sink.lines()) {
        if (line.starts_with("ERROR")) {
            errors.push_back(line);
        }
    }
    ASSERT_EQ(errors.size(), 3U);
    EXPECT_THAT(errors[0],
        HasSubstr("[transferBasicSlotInfoToQDM] Command longer than 135 bytes, not sent: sorel name 1 nnn"));
    EXPECT_THAT(errors[1],
        HasSubstr("[transferGainDelayToQDM] Command longer than 39 bytes, not sent: sorel cvol 1 "));
    EXPECT_THAT(errors[2],
        HasSubstr("[transferGainDelayToQDM] Command longer than 39 bytes, not sent: sorel cdel 1 "));
}

// The ampersands, the carriage return and the line feed become one underscore apiece, so the name
// keeps its length and stays within a single message.
TEST_F(ControllerLink, SlotNameCannotCarryAnotherCommand)
{
    transferBasicSlotInfoToQDM(true, 1, 48000, "Tom & Jerry\r\nsorel off&x", {"lf"});
    EXPECT_THAT(
        receivedTexts(), ElementsAre("sorel slotInit5 1 lf", "sorel name 1 Tom _ Jerry__sorel off_x"));
}

// An oversized message returns 2 and leaves the queue usable, so the next send succeeds.
TEST_F(ControllerLink, MessageLongerThanTheQueueTakesFailsAlone)
{
    sorel::log::testing::RecordingSink sink;
    const std::string tooLong(1025, 'x');
    EXPECT_EQ(sendCommandToQdm(tooLong.data(), static_cast<unsigned>(tooLong.size())), 2);
    EXPECT_EQ(sendCommandToQdm("gen off", 7), 0);
    EXPECT_THAT(receivedTexts(), ElementsAre("gen off"));
    ASSERT_FALSE(sink.lines().empty());
    EXPECT_THAT(sink.lines()[0], HasSubstr("ERROR [sendCommandToQdm]  Failed sending xxx"));
    // 90 is the Linux number for EMSGSIZE.
    EXPECT_THAT(sink.lines()[0], HasSubstr("to QDM.  Errno 90 (Message too long)."));
}

TEST_F(ControllerLink, FilteringOnActivatesTheRequestedSlotAfterMuting)
{
    {
        // The slots start out different so that the result shows which one was used. The inner
        // scope releases the lock before enable_filtering, which updates the same record.
        std::lock_guard lock(sorelInfoMutex());
        my_SorelInfoStruct.current_slot = 0;
        my_SorelInfoStruct.requested_slot = 2;
    }
    const auto start = std::chrono::steady_clock::now();
    enable_filtering(true);

    const std::vector<standin::ConsoleMessage> messages = received();
    std::vector<std::string> texts;
    for (const standin::ConsoleMessage& message : messages) {
        texts.push_back(message.bytes);
    }
    EXPECT_THAT(texts,
        ElementsAre("rmute on", "gen off", "sorel on", "fmute off", "rmute on", "sorel 2", "sorel mso 1 2"));
    // Guards messages[1] below, since the EXPECT above does not stop the test on a mismatch.
    ASSERT_EQ(messages.size(), 7U);
    // The wait lies between the first mute and the rest of the sequence.
    EXPECT_GE(messages[1].arrival - start, std::chrono::milliseconds(50));
    EXPECT_EQ(my_SorelInfoStruct.current_slot, 2);

    enable_filtering(false);
    EXPECT_THAT(receivedTexts(), ElementsAre("gen off", "sorel off", "fmute off"));
}

// A requested slot of -1 goes into the commands as it is, and the sequence keeps its seven
// messages.
TEST_F(ControllerLink, FilteringOnWithoutRequestedSlotNamesSlotMinusOne)
{
    {
        std::lock_guard lock(sorelInfoMutex());
        my_SorelInfoStruct.current_slot = -1;
        my_SorelInfoStruct.requested_slot = -1;
    }
    enable_filtering(true);
    const std::vector<std::string> texts = receivedTexts();
    ASSERT_EQ(texts.size(), 7U);
    EXPECT_EQ(texts[5], "sorel -1");
    EXPECT_EQ(texts[6], "sorel mso 1 -1");
}

// Seeds and biquad counts differ per sender, so coefficients landing in another cell would upset
// its sum or its count. The order in which the threads' cells arrive is left open.
TEST_F(ControllerLink, CellsSentAtOnceFromSeveralThreadsStayWhole)
{
    const std::vector<std::string> channels {"lf", "c", "rf", "rs", "ls", "sub"};
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; channels can be a
        // reference because the threads are joined before it goes away.
        senders.emplace_back([&channels, i] {
            transferFilterCellToQDM(
                1, channels[i].c_str(), 48000, someTaps(600, static_cast<float>(i)), someBiquads(10 + i));
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }

    const std::vector<std::string> texts = receivedTexts();
    const std::vector<standin::ChecksumCheck> checks = standIn->takeChecksumChecks();
    // 600 taps need blocks of 250, 250 and 100; with xfir, one IIR block and xiir that is six
    // messages per cell, 36 for the six channels.
    EXPECT_EQ(texts.size(), channels.size() * 6);
    ASSERT_EQ(checks.size(), channels.size() * 2);
    for (const standin::ChecksumCheck& check : checks) {
        EXPECT_EQ(check.stated, check.recomputed) << check.command;
        EXPECT_EQ(check.statedCount, check.receivedCount) << check.command;
    }
}

} // namespace
