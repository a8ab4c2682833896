// The VRX firmware updater in process on the unit's simulated board: HEX
// options, extended status and erase delay, the flash writer's errors,
// verify, and the XMODEM receiver against a scripted sender.
#include "CaseName.h"
#include "FwBoardFixture.h"
#include "XmToFlashwriterDownload.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fwhex;
using vrxmenus::has;
using vrxmenus::inOrder;

// Runs the updater inside the test process. updateFile() writes a HEX file, hands its name to the
// updater and returns the printed lines, with the error code going out through `result`. What
// reached the module is then read from the bus log with writes() or flashFrames(), and what it
// stored from the simulator's image. Tests preset `result` to a value they do not expect, so an
// update that never assigned it fails.
class FwInProcess : public FwBoardTest {
protected:
    // The HEX update of `name` holding `records`, with the options given.
    Strings updateFile(const std::string& name, const Strings& records, ErrorCode_t& result, UINT32 offset = 0,
        bool verify = false, bool extStatus = false, bool swReset = true)
    {
        write(path(name), records);
        const std::string file = path(name);
        return lines([&] {
            // A file name selects the file as the source; the XMODEM tests pass nullptr in this
            // place and bind a byte channel instead.
            result = updater.updateViaFlashwriter(0, 0, 0, verify, offset, extStatus, swReset, file.c_str());
        });
    }

    // Leaves out status reads and command frames, whose number depends on timing, so tests can
    // compare or count the data frames exactly.
    Strings flashFrames()
    {
        Strings frames;
        for (const std::string& w : writes()) {
            if (isFlashFrame(w)) {
                frames.push_back(w);
            }
        }
        return frames;
    }

    // The test framework builds a new fixture for each test, so a bound channel or leftover state
    // of one updater does not reach the next test.
    XmToFlashwriterDownloadClass updater;
};

// ------------------------------------------------------------------ HEX

TEST_F(FwInProcess, AddressRecordsAndTheOffsetPlaceEachDataRecord)
{
    ErrorCode_t result = ErrorCode_ERROR;
    // The type 04 record sets the upper half to 0x0800, so the data goes to 0x08000000 + 0x10 +
    // 0x100 = 0x08000110. The type 02 record gives a segment, 0x1000 * 16 = 0x10000, so the same
    // data then goes to 0x00010110. The type 05 and 03 records are start addresses and must
    // produce no frame.
    const Strings printed = updateFile("vrx_v62.56.01.hex",
        {":020000040800F2", ":0400100001020304E2", ":020000021000EC", ":0400100001020304E2", ":0400000500000000F7",
            ":0400000300000000F9", endOfFile()},
        result, 0x100);
    EXPECT_EQ(result, ErrorCode_NO_ERROR) << testing::PrintToString(printed);
    // The address is sent low byte first: 0x08000110 becomes 10 01 00 08. The 05 counts four data
    // bytes and their checksum, and F6 is that checksum: 0x100 - (1 + 2 + 3 + 4).
    EXPECT_EQ(flashFrames(),
        (Strings {"0E 01 CF 05 00 10 01 00 08 01 02 03 04 F6 00", "0E 01 CF 05 00 10 01 01 00 01 02 03 04 F6 00"}));
    EXPECT_EQ(sim.must("device 1 0x5C image 0x08000110 4"), Strings {"01 02 03 04"});
}

TEST_F(FwInProcess, ASectorEraseIsWaitedOutWithTheFlashWritersDelay)
{
    device("flashwriter erase-delay 5");
    ErrorCode_t result = ErrorCode_ERROR;
    // The last argument asks for extended status. The delay of 5 set on the flash writer is then
    // reported as 50msec, so one unit is 10 ms.
    const Strings printed = updateFile("vrx_v62.56.01.hex", image(3), result, 0, false, true);
    EXPECT_EQ(result, ErrorCode_NO_ERROR) << testing::PrintToString(printed);
    EXPECT_TRUE(has(printed, "Sector erase delay: 50msec"));
    EXPECT_TRUE(has(printed, "Use Extended Status"));
    const Strings w = writes();
    // The 01 in this frame is the request for extended status; without the option the same frame
    // carries 00.
    EXPECT_NE(std::find(w.begin(), w.end(), "04 00 CA 01 88"), w.end());

    // The first frame opens sector 0: the status reads 13, and the next
    // read comes no sooner than the delay.
    const auto log = timedLog();
    const std::string erase = "R[01 C2 0D 80 ";
    // 0D is the 13 of the status. The pattern stops before the byte that follows 80, so that
    // byte's value is not part of the check.
    const auto at = std::find_if(log.begin(), log.end(), [&](const auto& e) { return e.second.find(erase) != std::string::npos; });
    ASSERT_NE(at, log.end());
    // The search starts behind the entry found, so it catches the next time the updater asks for
    // the status, not the request that led to this answer.
    const auto next = std::find_if(at + 1, log.end(), [](const auto& e) { return e.second.find("W[04 01 C2 00 80]") != std::string::npos; });
    ASSERT_NE(next, log.end());
    // Log times are microseconds: 50000 is the 50 msec announced.
    EXPECT_GE(next->first - at->first, 50000);
}

struct FrameErrorCase {
    const char* name;
    unsigned status;
    const char* error;
};

class FwFrameError : public FwInProcess, public testing::WithParamInterface<FrameErrorCase> { };

TEST_P(FwFrameError, EndsTheUpdateAtThatFrame)
{
    // The fault hits the second data frame. The file holds five, so exactly two frames on the bus
    // mean that the first was accepted and nothing followed the failed one.
    device("flashwriter fault-status 2 " + std::to_string(GetParam().status));
    ErrorCode_t result = ErrorCode_NO_ERROR;
    const Strings printed = updateFile("vrx_v62.56.01.hex", image(5), result);
    EXPECT_TRUE(has(printed, std::string("updateViaFlashwriter error:") + GetParam().error + " at step:10"))
        << testing::PrintToString(printed);
    EXPECT_EQ(flashFrames().size(), 2u);
    const Strings w = writes();
    // A completed update closes with this frame; after an error it must not be sent.
    EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 00 8A"), w.end());
}

INSTANTIATE_TEST_SUITE_P(Statuses, FwFrameError,
    testing::Values(FrameErrorCase {"InvalidChecksum", 3, "INVALID_CHECKSUM"},
        FrameErrorCase {"SectorError", 6, "OPERATION_ERROR"}),
    CaseName {});

TEST_F(FwInProcess, ExtendedStatusIsAskedOnlyOfFlashWritersThatHaveIt)
{
    // Extended status starts at 4.6. The 3.9 row shows that a high revision does not make up for a
    // lower release, and 7.0 that the revision does not matter above release 4. The 4.5 row
    // separates the two limits: it gets the 8F frame but no extended status request.
    const struct {
        unsigned release;
        unsigned revision;
        bool asked;
    } cases[] = {{4, 5, false}, {4, 6, true}, {3, 9, false}, {7, 0, true}};
    for (const auto& c : cases) {
        device("identity flashwriter 62 " + std::to_string(c.release) + " " + std::to_string(c.revision));
        // The rows share one updater and one board, so frames of the previous row have to go
        // before this row's are searched.
        sim.clearLog();
        ErrorCode_t result = ErrorCode_ERROR;
        const Strings printed = updateFile("vrx_v62.56.01.hex", image(1), result, 0, false, true);
        EXPECT_EQ(result, ErrorCode_NO_ERROR) << c.release << "." << c.revision;
        const Strings w = writes();
        EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 01 88") != w.end(), c.asked) << c.release << "." << c.revision;
        EXPECT_EQ(has(printed, "Extended status not supported in HRPTR"), !c.asked);
        // Only flash writers from release 4 on verify.
        EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA 00 8F") != w.end(), c.release >= 4);
    }
}

TEST_F(FwInProcess, AModuleAlreadyInItsFlashWriterGetsAHardwareReset)
{
    // The update normally resets a running application with the software command 04 00 CA AA 8B.
    // This puts the module into its flash writer beforehand, and the expectations below are that
    // this command is absent and the reset line is pulsed instead.
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_flashwriter_start_flashwriter(), ErrorCode_NO_ERROR);
    sim.must("clock advance 50");
    // Clearing after the start command leaves just the update's own traffic in the log for the
    // checks below.
    sim.clearLog();
    ErrorCode_t result = ErrorCode_ERROR;
    const Strings printed = updateFile("vrx_v62.56.01.hex", image(1), result);
    EXPECT_EQ(result, ErrorCode_NO_ERROR);
    EXPECT_TRUE(has(printed, "Performing hardware reset"));
    const Strings w = writes();
    EXPECT_EQ(std::find(w.begin(), w.end(), "04 00 CA AA 8B"), w.end());
    // Register 0x8B of the power microcontroller: the reset bit cleared,
    // then set again half a second later.
    const auto resets = vrxConfigWrites();
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].second & 0x04, 0u);
    EXPECT_NE(resets[1].second & 0x04, 0u);
    EXPECT_GE(resets[1].first - resets[0].first, 500000);
}

TEST_F(FwInProcess, AVerifyComparesEveryRecordAndReportsTheDifferences)
{
    ErrorCode_t result = ErrorCode_ERROR;
    (void)updateFile("vrx_v62.56.01.hex", image(4), result);
    // The second run compares against what this one programmed, so going on after a failure here
    // would prove nothing.
    ASSERT_EQ(result, ErrorCode_NO_ERROR);
    // 64 bytes are the four records of 16 bytes each. The same range is read again after the
    // verify to show that verifying changed nothing.
    const std::string before = sim.must("device 1 0x5C image 0 64")[0];
    Strings changed = image(4);
    Bytes other = recordData(1);
    other[0] ^= 0xFF;
    // image() puts the address record at index 0, so index 2 is data record 1, at 0x10. Inverting
    // its first byte makes it differ from the flash whatever the value was, and record() gives the
    // altered line a valid checksum, so the file itself is accepted.
    changed[2] = record(0, 0x10, other);
    sim.clearLog();
    const Strings printed = updateFile("vrx_v62.56.01.hex", changed, result, 0, true);
    EXPECT_EQ(result, ErrorCode_OPERATION_ERROR);
    const Strings w = writes();
    // A5 in the 8F command selects comparing; a programming run sends 00 there.
    EXPECT_NE(std::find(w.begin(), w.end(), "04 00 CA A5 8F"), w.end());
    // All four frames go out although the second differs: a verify goes on past a mismatch and
    // counts it.
    EXPECT_EQ(flashFrames().size(), 4u);
    EXPECT_EQ(sim.must("device 1 0x5C image 0 64")[0], before);
    EXPECT_TRUE(inOrder(printed, {"updateViaFlashwriter error:OPERATION_ERROR at step:10", "Flashwriter verify found 1 errors"}))
        << testing::PrintToString(printed);
    // `raw` keeps the line ends that lines() splits at. This flash writer reports just which
    // record differs, so the address is the record's start, 0x10, and both value fields print as
    // zero.
    EXPECT_NE(raw.find("Flashwriter verify found 1 errors\n\r000: addr:0x00000010 should be:0x00 is:0x00\n\r"),
        std::string::npos)
        << raw;
}

TEST_F(FwInProcess, AnOlderFlashWriterIsVerifiedByReadingTheFlashBack)
{
    // Release 3 is below the release 4 that verifies by itself, so the updater has to fetch the
    // bytes and compare them on its own side.
    device("identity flashwriter 62 3 0");
    ErrorCode_t result = ErrorCode_ERROR;
    (void)updateFile("vrx_v62.56.01.hex", image(2), result);
    ASSERT_EQ(result, ErrorCode_NO_ERROR);
    Strings changed = image(2);
    Bytes other = recordData(1);
    // Byte 3 of the record at 0x10 lies at 0x13, the address expected below. The read-back knows
    // both values, so 0x5a and the byte originally programmed are printed. The test needs
    // recordData(1)[3] to be something other than 0x5A.
    other[3] = 0x5A;
    changed[2] = record(0, 0x10, other);
    sim.clearLog();
    const Strings printed = updateFile("vrx_v62.56.01.hex", changed, result, 0, true);
    EXPECT_EQ(result, ErrorCode_OPERATION_ERROR);
    EXPECT_TRUE(flashFrames().empty());
    char expected[80];
    (void)std::snprintf(expected, sizeof expected, "000: addr:0x00000013 should be:0x5a is:0x%02x", recordData(1)[3]);
    EXPECT_NE(raw.find(std::string("Flashwriter verify found 1 errors\n\r") + expected), std::string::npos) << raw;
    (void)printed;
}

} // namespace

// ---------------------------------------------------------------- XMODEM

namespace xmodem {

// XMODEM's control bytes. SOH opens a packet of 128 data bytes and STX one of 1024.
constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;

// An XMODEM-1K sender on the receiver's byte channel: it starts on the
// receiver's 'C' or NAK, sends each packet until it is ACKed (resending on
// NAK), then EOT. A packet may go out corrupted once, or twice in a row.
class ScriptedSender : public XmodemByteChannel {
public:
    // One element is the data of one packet. Indexes into it count from 0, while packet numbers on
    // the wire count from 1.
    explicit ScriptedSender(std::vector<Bytes> data)
        : data_(std::move(data))
    {
    }

    // Both sets hold indexes, so {1} means packet number 2. An entry is erased when it is used,
    // which limits the disturbance to one time and lets the transfer finish.
    std::set<std::size_t> corruptOnce;
    std::set<std::size_t> sendTwice;
    Bytes fromReceiver;

    // The timeout is ignored because nothing can arrive while waiting: bytes are queued only from
    // within sendChar(), on the same thread. An empty queue therefore reports no character at
    // once.
    UINT8 readChar(UINT8* ch, UINT32 /*timeout*/) override
    {
        if (pending_.empty()) {
            return 0;
        }
        *ch = pending_.front();
        pending_.pop_front();
        return 1;
    }

    // The receiver's answers drive the sender. The first 'C' or NAK queues packet 1, a later NAK
    // queues the current packet again, and an ACK moves on and queues the next one or, after the
    // last, EOT. The ACK of EOT finds next_ at the end and queues nothing.
    void sendChar(UINT8 ch) override
    {
        fromReceiver.push_back(ch);
        if (!started_ && (ch == 'C' || ch == NAK)) {
            started_ = true;
            queue();
        } else if (started_ && ch == NAK && next_ < data_.size()) {
            queue();
        } else if (started_ && ch == ACK && next_ < data_.size()) {
            // If the index is in the set, next_ stays where it is and the ACKed packet goes out
            // again under the same number, as if its ACK had been lost. The entry is gone by the
            // next ACK, which then moves on.
            if (sendTwice.erase(next_) == 0) {
                ++next_;
            }
            queue();
        }
    }

    // Since a reply queues the next packet immediately, a receiver that purges after replying
    // would throw that packet away; it has to purge first.
    void purge() override { pending_.clear(); }

    // Header, data, CRC. The number is followed by its complement, so packet 1 starts 02 01 FE for
    // 1024 bytes of data. The CRC covers the data alone and goes out high byte first.
    static Bytes packet(std::uint8_t number, const Bytes& data)
    {
        Bytes p {data.size() == 1024 ? STX : SOH, number, static_cast<std::uint8_t>(0xFF - number)};
        p.insert(p.end(), data.begin(), data.end());
        const UINT16 crc = XmToFlashwriterDownloadClass::calcrc(data.data(), static_cast<UINT16>(data.size()));
        p.push_back(static_cast<std::uint8_t>(crc >> 8));
        p.push_back(static_cast<std::uint8_t>(crc));
        return p;
    }

private:
    void queue()
    {
        if (next_ >= data_.size()) {
            pending_.push_back(EOT);
            return;
        }
        // The cast lets the number wrap after 255, as XMODEM's one-byte packet number does.
        Bytes p = packet(static_cast<std::uint8_t>(next_ + 1), data_[next_]);
        if (corruptOnce.erase(next_) != 0) {
            // Index 10 is past the three header bytes, so it hits the eighth data byte. The CRC
            // was computed before, so the header is still valid and only the CRC check can catch
            // the change.
            p[10] ^= 0x01;
        }
        pending_.insert(pending_.end(), p.begin(), p.end());
    }

    std::vector<Bytes> data_;
    std::deque<std::uint8_t> pending_;
    // Index of the packet being sent or awaiting its ACK; equal to data_.size() once all are
    // acknowledged and EOT is due.
    std::size_t next_ = 0;
    bool started_ = false;
};

// `text` in 1024-byte packets, the last padded with 0x1A.
std::vector<Bytes> packets(const std::string& text)
{
    std::vector<Bytes> out;
    // 1800 characters give two packets: the first is full, the second holds 776 characters and 248
    // bytes of 0x1A. A text of exactly 1024 gets no padding, and an empty one gives no packets.
    for (std::size_t at = 0; at < text.size(); at += 1024) {
        Bytes data(text.begin() + static_cast<std::ptrdiff_t>(at),
            text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + 1024)));
        data.resize(1024, 0x1A);
        out.push_back(data);
    }
    return out;
}

} // namespace xmodem

TEST(XmodemSums, AreXmodemsCrcAndSum)
{
    const UINT8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the well-known check value of this CRC for the digits 1 to 9. The sum of their
    // codes is 477 = 0x1DD, of which the low byte 0xDD is kept. A length of 0 returns the CRC's
    // start value, 0.
    EXPECT_EQ(XmToFlashwriterDownloadClass::calcrc(check, 9), 0x31C3);
    EXPECT_EQ(XmToFlashwriterDownloadClass::calcsum(check, 9), 0xDD);
    EXPECT_EQ(XmToFlashwriterDownloadClass::calcrc(check, 0), 0);
}

TEST_F(FwInProcess, XmodemHexTextIsProgrammedAcrossPacketsWithResendsAndRepeats)
{
    // 40 records of 45 characters and their line ends: the text spans two
    // packets, with a record split between them.
    std::string text;
    const Strings records = image(40);
    for (const std::string& r : records) {
        text += r + "\r\n";
    }
    // The disturbances below need exactly two packets. Should image() ever produce another length,
    // these two lines stop the test instead of letting it check something else.
    ASSERT_GT(text.size(), 1024u);
    ASSERT_LT(text.size(), 2048u);
    xmodem::ScriptedSender sender(xmodem::packets(text));
    sender.corruptOnce = {1};
    sender.sendTwice = {0};
    updater.bindChannel(&sender);
    ErrorCode_t result = ErrorCode_ERROR;
    const Strings printed = lines([&] { result = updater.updateViaFlashwriter(0, 0, 0, false, 0, false, true, nullptr); });
    // The sender is local to this test and the updater is a fixture member that outlives it, so
    // the pointer is taken back before the sender is destroyed.
    updater.bindChannel(nullptr);
    EXPECT_EQ(result, ErrorCode_NO_ERROR) << testing::PrintToString(printed);
    // 42 records are the 40 data records, the address record and the end-of-file record; the
    // repeated packet must not add to the count.
    EXPECT_TRUE(inOrder(printed, {"Start sending file via XModem 1K protocol. You have 60 seconds to start xfer.",
                                     "Download completed:YES", "Result of download:NO_ERROR", "42 records processed"}))
        << testing::PrintToString(printed);
    // 'C' to start; ACK of packet 1 and of its repeat; NAK of the corrupted
    // packet 2, ACK of its resend; ACK of EOT.
    EXPECT_EQ(sender.fromReceiver,
        (Bytes {'C', xmodem::ACK, xmodem::ACK, xmodem::NAK, xmodem::ACK, xmodem::ACK}));
    EXPECT_EQ(flashFrames().size(), 40u); // the repeat is written once
    std::string expected;
    for (unsigned n = 0; n < 40; ++n) {
        for (const std::uint8_t b : recordData(n)) {
            expected += (expected.empty() ? "" : " ") + hexByte(b);
        }
    }
    EXPECT_EQ(sim.must("device 1 0x5C image 0 640")[0], expected);
}

TEST_F(FwInProcess, XmodemBinaryGoesToThePortProcessorInChunksWithoutItsPadding)
{
    // The packet is 924 bytes of data and 100 of padding. The pattern's last byte, 923 * 13 + 5
    // modulo 256, is 0xE4 and not 0x1A, so data and padding meet at a clear border.
    Bytes data(1024, 0x1A);
    for (unsigned i = 0; i < 924; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    data[100] = 0x1A; // short runs inside the data stay data
    data[101] = 0x1A;
    xmodem::ScriptedSender sender({data});
    updater.bindChannel(&sender);
    ErrorCode_t result = ErrorCode_ERROR;
    // The 64 picks the port processor's target: it appears as 40 in the 8C command checked below
    // and as the number of the image read back.
    const Strings printed = lines([&] { result = updater.updateBinaryViaFlashwriter(64, 0, false); });
    updater.bindChannel(nullptr);
    EXPECT_EQ(result, ErrorCode_NO_ERROR) << testing::PrintToString(printed);
    EXPECT_TRUE(inOrder(printed, {"Download completed:YES", "Result of download:NO_ERROR", "0x39c bytes sent"}))
        << testing::PrintToString(printed);
    const Strings w = writes();
    EXPECT_NE(std::find(w.begin(), w.end(), "04 00 CA 40 8C"), w.end());
    const Strings frames = flashFrames();
    // 924 bytes in chunks of 128 make seven full frames and one of 28. The length in the header
    // includes the checksum, hence 129 and 29.
    ASSERT_EQ(frames.size(), 8u);
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned length = k < 7 ? 129 : 29;
        // The offset is sent low byte first: chunk 3 starts at 384 = 0x180 and is sent as 80 01 00
        // 00.
        const std::string header = " 01 CF " + hexByte(length) + " 00 " + hexByte(k * 128) + " " + hexByte(k * 128 >> 8)
            + " 00 00 ";
        // The two digits skipped are the frame's own byte count, which is not checked here.
        EXPECT_EQ(frames[k].substr(2, header.size()), header) << k;
    }
    std::string expected;
    for (unsigned i = 0; i < 924; ++i) {
        expected += (i == 0 ? "" : " ") + hexByte(data[i]);
    }
    // One byte more than the data is read. It must still be FF, which shows that the 0x1A padding
    // was cut off and not programmed. The next check shows that the module's own image stayed
    // erased.
    EXPECT_EQ(sim.must("device 1 0x5C flashwriter image 64 0 925")[0], expected + " FF");
    EXPECT_EQ(sim.must("device 1 0x5C image 0 4")[0], "FF FF FF FF");
}

TEST_F(FwInProcess, AnUnboundReceiverNeverStarts)
{
    // No channel is bound in this test. The code returned is ErrorCode_XFER_NOT_STARTED, which the
    // printed text names only as "NOT DEFINED"; that is why the code and the lines are checked
    // separately.
    ErrorCode_t result = ErrorCode_NO_ERROR;
    const Strings printed = lines([&] { result = updater.updateViaFlashwriter(0, 0, 0, false, 0, false, false, nullptr); });
    EXPECT_EQ(result, ErrorCode_XFER_NOT_STARTED);
    EXPECT_TRUE(inOrder(printed, {"Download completed:NO", "Result of download:NOT DEFINED",
                                     "updateViaFlashwriter error:NOT DEFINED at step:10"}))
        << testing::PrintToString(printed);
    EXPECT_TRUE(flashFrames().empty());
}
