// The VRX module model on bus 1, in-process: how it takes frames it cannot
// use, how a reply may be read, what its read-to-clear words and alerts do,
// and its control commands. The driver's own tests run it end to end.
#include "BoardFixture.h"
#include "Hex.h"
#include "VrxModule.h"

#include <string>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
constexpr std::uint16_t kVrx = 0x5C;

class VrxModel : public BoardFixture {
protected:
    void SetUp() override { cmd("attach 1 0x5C vrx"); }

    // Every frame begins with the count of the bytes that follow it, so {4, page, 0xC2, 0, item}
    // is five bytes long.
    void send(Bytes frame) { writeRegs(1, kVrx, std::move(frame)); }
    // A refused transfer fails the expectation but does not stop the test. The bytes come back as
    // read, the count byte included.
    Bytes readBytes(std::uint16_t n)
    {
        std::vector<I2cMessage> m {R(kVrx, n)};
        EXPECT_EQ(xfer(1, m), 0);
        return m[0].data;
    }
    int line(int number) { return board.gpio().level(number); }
    // The 8-bit status read of `item` on `page`: the reply's value byte.
    std::uint8_t status8(std::uint8_t page, std::uint8_t item)
    {
        // The request is a write of its own and the reply a separate read of five bytes: count,
        // page, 0xC2, value, item. The value is therefore at index 3.
        send({4, page, 0xC2, 0, item});
        const Bytes reply = readBytes(5);
        return reply[3];
    }
};

TEST_F(VrxModel, MalformedFramesAreLoggedAndChangeNothing)
{
    // The block cases carry a start and a length, low byte first. FF 01 with 02 00 starts at 0x1FF
    // and runs two bytes, one past the page; 10 00 with 04 00 promises four bytes but brings only
    // AA BB.
    const struct {
        const char* name;
        Bytes frame;
        const char* logged;
    } cases[] = {
        {"count beyond the message", {6, 0x00, 0xCA, 0x0B, 0x01}, "a count byte and whole words"},
        {"odd count", {5, 0x00, 0xCA, 0x0B, 0x01, 0x00}, "a count byte and whole words"},
        {"not a command word", {4, 0x00, 0x8A, 0x0B, 0x01}, "command word 0x8A00"},
        {"no such form", {4, 0x00, 0xCE, 0x0B, 0x01}, "no such form"},
        {"16-bit item above 0xFF", {6, 0x00, 0xCB, 0x01, 0x01, 0x00, 0x00}, "malformed set frame"},
        {"block past its page", {10, 0x06, 0xCD, 0x03, 0x00, 0xFF, 0x01, 0x02, 0x00, 0xAA, 0xBB},
            "malformed block write"},
        {"block data short of its length", {10, 0x06, 0xCD, 0x03, 0x00, 0x10, 0x00, 0x04, 0x00, 0xAA, 0xBB},
            "malformed block write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the log emptied for each frame, the single note counted below can only be this
        // frame's.
        board.log().clear();
        send(c.frame);
        const Strings notes = logTexts("note ");
        // An assertion, because notes[0] is read next.
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.logged), std::string::npos) << notes[0];
    }
    // Several of the frames carry the value 0x0B for item 0x01, so a frame taken in spite of its
    // fault would show here.
    EXPECT_EQ(status8(0x01, 0x01), 0); // no input was selected
}

TEST_F(VrxModel, ReplyIsTakenInOrderHoweverItIsReadAndANewFrameDropsIt)
{
    cmd("device 1 0x5C status 0x01 0x01 11");
    send({4, 0x01, 0xC2, 0x00, 0x01});
    // The scripted 11 comes back as 0x0B in the fourth byte. Seven single reads take the five
    // bytes of the reply one after another, and reads past its end give 0xFF.
    for (const std::uint8_t expected : {0x04, 0x01, 0xC2, 0x0B, 0x01, 0xFF, 0xFF}) {
        EXPECT_EQ(readBytes(1), Bytes {expected});
    }
    send({4, 0x01, 0xC2, 0x00, 0x01});
    EXPECT_EQ(readBytes(2), (Bytes {0x04, 0x01}));
    // Three bytes of the reply are still unread. This set frame has no reply of its own, so the
    // next read finds 0xFF instead of the remaining 0xC2.
    send({4, 0x00, 0xCA, 0x0C, 0x01});
    EXPECT_EQ(readBytes(2), (Bytes {0xFF, 0xFF}));
}

TEST_F(VrxModel, ChangeWordsClearOnReadAndRaiseTheirAlerts)
{
    EXPECT_EQ(line(VrxModule::kInterruptLine), 1);
    cmd("device 1 0x5C change output 0x12 0x05");
    // Output 2's alert is bit 25; enabled, it pulls HMINT.
    send({8, 0x00, 0xCC, 0x04, 0x00, 0x00, 0x00, 0x00, 0x02});
    EXPECT_EQ(line(VrxModule::kInterruptLine), 0);
    // The first read hands over the flags and clears them, which is why the second gives 0.
    EXPECT_EQ(status8(0x13, 0xAF), 0x05);
    EXPECT_EQ(status8(0x13, 0xAF), 0x00);
    send({4, 0x01, 0xC4, 0x04, 0x00});
    // The value follows the item, low byte first: 00 00 00 02 is 0x02000000, which is bit 25. Once
    // this word has been read the interrupt line is back at 1.
    EXPECT_EQ(readBytes(9), (Bytes {0x08, 0x01, 0xC4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(line(VrxModule::kInterruptLine), 1);
}

TEST_F(VrxModel, FlashDataNeedsTheFlashWriter)
{
    // Five data bytes for address 0x1000: 1, 2, 3, 4 and the checksum 0xF6, which is 0x100 less
    // their sum of 10. The last 0 only fills up the final word, giving 14 bytes after the count.
    send({14, 0x01, 0xCF, 0x05, 0x00, 0x00, 0x10, 0x00, 0x00, 1, 2, 3, 4, 0xF6, 0});
    EXPECT_EQ(out("device 1 0x5C image 0x1000 4"), Strings {"FF FF FF FF"});
    EXPECT_NE(logTexts("note ").back().find("the flash writer is not running"), std::string::npos);
}

TEST_F(VrxModel, HmuteAndResetLinesFollowTheirCommands)
{
    cmd("device 1 0x5C hmute on");
    // The line is active low: muting pulls it to 0.
    EXPECT_EQ(line(VrxModule::kHmuteLine), 0);
    cmd("device 1 0x5C hmute off");
    EXPECT_EQ(line(VrxModule::kHmuteLine), 1);
    // Switched to the net, the GPIO no longer resets the module.
    cmd("device 1 0x5C reset-line net");
    cmd("gpio set 192 0");
    EXPECT_EQ(line(VrxModule::kReadyLine), 1);
    board.nets().drive("vrx.reset", 0, "test");
    EXPECT_EQ(line(VrxModule::kReadyLine), 0);
    std::vector<I2cMessage> m {W(kVrx, {4, 0x01, 0xC2, 0x00, 0x01})};
    // Held in reset, the module does not answer on the bus, so the transfer itself must fail.
    EXPECT_NE(xfer(1, m), 0);
}

TEST_F(VrxModel, StartingTheRunningApplicationChangesNothing)
{
    board.log().clear();
    send({4, 0x00, 0xCA, 0x00, 0x8B});
    // Time enough for a start to finish, so that a restart taken by mistake would have raised its
    // ready alert by now.
    board.advance(500 * kMillisecond);
    EXPECT_EQ(line(VrxModule::kReadyLine), 1);
    EXPECT_EQ(line(VrxModule::kInterruptLine), 1) << "no ready alert";
    const Strings notes = logTexts("note ");
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.back().find("start 0x00 ignored"), std::string::npos) << testing::PrintToString(notes);
}

TEST_F(VrxModel, ReleasedFromResetTheModuleStartsItsFlashWriterUnlessFaulted)
{
    const struct {
        const char* fault;
        const char* running;
    } cases[] = {
        {"clear", "flash writer running"},
        {"application-at-reset", "application running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        cmd(std::string("device 1 0x5C fault ") + c.fault);
        cmd("gpio set 192 0");
        // Cleared while the module is held in reset, so the notes come from the release and the
        // start after it.
        board.log().clear();
        cmd("gpio set 192 1");
        board.advance(500 * kMillisecond);
        EXPECT_EQ(line(VrxModule::kReadyLine), 1);
        const Strings notes = logTexts("note ");
        ASSERT_FALSE(notes.empty());
        EXPECT_NE(notes.back().find(c.running), std::string::npos) << notes.back();
    }
}

TEST_F(VrxModel, ControlCommandsRefuseWhatTheyCannotDo)
{
    // Each error is a fragment the refusal must contain, so a command refused for some other
    // reason fails its case. The second infoframe, for example, gives 17 bytes where 16 are
    // allowed.
    const struct {
        std::string line;
        const char* error;
    } cases[] = {
        {"device 1 0x5C identity application 62 8 3", "release 8"},
        {"device 1 0x5C identity both 1 2 3", "usage: identity"},
        {"device 1 0x5C reset-line pmcu", "usage: reset-line"},
        {"device 1 0x5C ports 4 5", "outputs"},
        {"device 1 0x5C change output 0x13 1", "even"},
        {"device 1 0x5C infoframe xyz 1", "usage: infoframe"},
        {"device 1 0x5C infoframe avi 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", "at most 16 bytes"},
        {"device 1 0x5C sink-edid 4 0 1", "output"},
        {"device 1 0x5C fault reply-count 256", "usage: fault"},
        {"device 1 0x5C teleport", "commands:"},
        {"device 1 0x5C display busy forever", "busy time"},
        {"device 1 0x5C display result 0x10 0", "flash command"},
        {"device 1 0x5C display flash 0 5000", "count"},
        {"device 1 0x5C display paint", "usage: display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandResult r = commands.run(c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

TEST_F(VrxModel, DisplayShowsItsLoadsOnlyWhenToldAndForgetsThemInReset)
{
    // Text box 0 loaded and enabled, its string written: mode 5 (page 0x08).
    send({4, 0x08, 0xCA, 0x05, 0x04});
    // Writes the data as a block at 0x70 of page 0x08, then sets the command item that loads it.
    // The bytes after the count must make whole words: "Hi" with its end is 9 + 3 = 12 bytes, so
    // one is added and the count becomes 12, while the length field stays 3.
    const auto load = [&](Bytes data, std::uint8_t item, std::uint8_t value) {
        Bytes frame {0, 0x06, 0xCD, 0x08, 0x00, 0x70, 0x00, static_cast<std::uint8_t>(data.size()), 0x00};
        frame.insert(frame.end(), data.begin(), data.end());
        if (frame.size() % 2 == 0) {
            frame.push_back(0);
        }
        frame[0] = static_cast<std::uint8_t>(frame.size() - 1);
        send(frame);
        send({4, 0x08, 0xCA, value, item});
    };
    Bytes box(40, 0);
    box[2] = 10; // hPos
    load(box, 0x64, 0);
    load({'H', 'i', 0}, 0x50, 0);
    load({1, 0, 0, 0}, 0x6A, 0);
    // The three loads are held but not shown until item 0x65 is written below.
    EXPECT_EQ(out("device 1 0x5C display show"), Strings {"nothing shown"});
    EXPECT_EQ(status8(0x09, 0x08), 1) << "busy after a load";
    send({4, 0x08, 0xCA, 0x00, 0x65});
    const Strings shown = out("device 1 0x5C display show");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].rfind("text 0 \"Hi\" at (10, 0)", 0), 0u) << shown[1];
    // Auto-load: every load shows at once.
    send({4, 0x08, 0xCA, 0x01, 0x37});
    // Zeros in place of the leading 1 switch the text box off, and with auto-load no write of 0x65
    // is needed. Only the mode is left to show.
    load({0, 0, 0, 0}, 0x6A, 0);
    EXPECT_EQ(out("device 1 0x5C display show"), Strings {"mode 5"});

    cmd("gpio set 192 0");
    EXPECT_EQ(out("device 1 0x5C display show"), Strings {"nothing shown"});
}

} // namespace
} // namespace boardsim::test
