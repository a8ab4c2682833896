// The QDM module model as the controller drives it on bus 2: the command
// framing, the busy line, the replies, the status messages on line 133,
// power, reset and boot, and the injected faults.
#include "BoardFixture.h"
#include "Hex.h"
#include "QdmModule.h"

#include <cerrno>
#include <string>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
// The same address stands spelled out as 0x29 in the control commands and in the expected log
// lines, so a change here has to be made in those strings too.
constexpr std::uint16_t kQdm = 0x29;

// Takes the characters alone, without a terminating zero, so a comparison with a reply also checks
// its exact length.
Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Each test gets a module freshly attached at 0x29 on bus 2. The helpers build on one another:
// exchange() is send() plus reply(), and reply() reads the length through lengthAt() and then the
// bytes through readAt(). Tests that need to look between those steps, or that expect a refused
// transfer, call the lower helpers themselves.
class QdmModel : public BoardFixture {
protected:
    void SetUp() override { cmd("attach 2 0x29 qdm"); }

    // The controller's framing: the length at offset 0, then the bytes in
    // pieces of at most 120 from offset 2.
    void send(const Bytes& command)
    {
        // The length field has 16 bits, so a command of 65536 bytes or more would be announced
        // with a wrapped length.
        const auto n = static_cast<std::uint16_t>(command.size());
        // Region 0, offset 0, then the length with its low byte first: 1036 is 0x040C and goes out
        // as 0C 04.
        writeRegs(2, kQdm, {0, 0, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
        std::size_t done = 0;
        // The body runs at least once, because an empty command is completed by a bare header at
        // offset 2. A plain while loop would send the length 0 and nothing after it.
        do {
            // The last piece carries what is left: 1036 bytes make eight pieces of 120 and one of
            // 76, at offsets 2, 122 and so on up to 962.
            const std::size_t piece = std::min<std::size_t>(120, command.size() - done);
            const std::size_t offset = 2 + done;
            Bytes bytes {0, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)};
            bytes.insert(bytes.end(), command.begin() + static_cast<long>(done),
                command.begin() + static_cast<long>(done + piece));
            writeRegs(2, kQdm, bytes);
            done += piece;
        } while (done < command.size());
    }
    void send(std::string_view text) { send(bytesOf(text)); }

    // One combined transfer: header, then n bytes.
    Bytes readAt(std::uint8_t region, std::uint16_t offset, std::uint16_t n, int* error = nullptr)
    {
        // The header write and the read share one transfer, and xfer() fills in the data of the
        // read message, so the vector has to outlive the call.
        std::vector<I2cMessage> m {
            W(kQdm, {region, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)}),
            R(kQdm, n)};
        // Without an error pointer a failed transfer fails the test here. With one, the caller
        // gets the code and checks it; the callers that do so ignore the returned bytes.
        const int e = xfer(2, m);
        if (error != nullptr) {
            *error = e;
        } else {
            EXPECT_EQ(e, 0);
        }
        return m[1].data;
    }
    std::uint16_t lengthAt(std::uint8_t region)
    {
        // Two bytes from offset 0 of the region, low byte first: D0 07 is 2000. Region 0 holds the
        // command's reply, region 1 the status message.
        const Bytes b = readAt(region, 0, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    // Lets the module finish (timers due now run) and reads the reply.
    Bytes reply()
    {
        // Even with no delay set the reply comes from a timer. Without this call the length would
        // still read 0.
        board.advance(0);
        return readAt(0, 2, lengthAt(0));
    }
    Bytes exchange(std::string_view text)
    {
        send(text);
        return reply();
    }

    int line(int n) { return board.gpio().level(n); }
    Strings notes() { return logTexts("note i2c 2 0x29: "); }
    // Notes on misframed writes can also begin with "command ", such as "command bytes at offset
    // 4", and match here too. A test that provokes those should compare notes() instead.
    Strings commandsLogged() { return logTexts("note i2c 2 0x29: command "); }
};

TEST_F(QdmModel, CommandIsLoggedWholeAndAnsweredAfterTheBusyLine)
{
    EXPECT_EQ(line(QdmModule::kBusyLine), 1);
    send("ver");
    // Low before the completing write returned, until the reply is ready.
    EXPECT_EQ(line(QdmModule::kBusyLine), 0);
    EXPECT_EQ(lengthAt(0), 0) << "no reply while the module works";
    EXPECT_EQ(reply(), bytesOf("QDM 160 v151"));
    EXPECT_EQ(line(QdmModule::kBusyLine), 1);
    EXPECT_EQ(commandsLogged(), Strings {"note i2c 2 0x29: command \"ver\""});
    // The full list is compared, so the line must fall once and rise once for one command, with no
    // extra edge between.
    EXPECT_EQ(logTexts("gpio 131 "), (Strings {"gpio 131 level 0 by qdm", "gpio 131 level 1 by qdm"}));
}

TEST_F(QdmModel, ProcessingDelayHoldsTheBusyLine)
{
    cmd("device 2 0x29 delay 500");
    send("vu");
    // The two steps add up to the 500 ms delay: at 100 ms the module is still working, and 400 ms
    // later the reply is due.
    board.advance(100 * kMillisecond);
    EXPECT_EQ(line(QdmModule::kBusyLine), 0);
    board.advance(400 * kMillisecond);
    EXPECT_EQ(line(QdmModule::kBusyLine), 1);
    EXPECT_EQ(lengthAt(0), 32);
}

TEST_F(QdmModel, LongestCommandArrivesInNinePiecesByteForByte)
{
    // Every byte value, zero bytes and "&" included, at the full length.
    Bytes block = bytesOf("sorelx");
    // The fill covers sizes 6 to 1035. Since 7 is odd, 256 consecutive sizes give 256 different
    // products modulo 256, so each byte value occurs, 0x26 for "&" among them.
    while (block.size() < 1036) {
        block.push_back(static_cast<std::uint8_t>(block.size() * 7));
    }
    send(block);
    const Strings c = commandsLogged();
    // Stops the test here if the count is wrong, since c[0] below would otherwise read past an
    // empty list.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], "note i2c 2 0x29: command " + quoted(block));
    EXPECT_EQ(reply(), bytesOf("ok"));
    EXPECT_EQ(logTexts("note i2c 2 0x29: part ").size(), 0u) << "a binary block is not taken apart";
}

TEST_F(QdmModel, EmptyCommandIsTheBareHeaderAtOffsetTwo)
{
    // Announcing the length 0 does not complete the command; the header at offset 2 that follows
    // does.
    writeRegs(2, kQdm, {0, 0, 0, 0, 0});
    EXPECT_TRUE(commandsLogged().empty());
    writeRegs(2, kQdm, {0, 2, 0});
    EXPECT_EQ(commandsLogged(), Strings {"note i2c 2 0x29: command \"\""});
    EXPECT_EQ(reply(), bytesOf("ok"));
}

TEST_F(QdmModel, MisframedCommandsAreDroppedWithANote)
{
    struct Case {
        const char* what;
        std::vector<Bytes> writes;
        const char* note;
    };
    // The cases run in turn on one module, so each must leave no half-received command behind. "No
    // length first" relies on this: if the length announced in the case before it were still held,
    // its bytes at offset 2 would be taken as a command.
    const Case cases[] = {
        {"piece out of order", {{0, 0, 0, 4, 0}, {0, 4, 0, 'a', 'b'}},
            "command bytes at offset 4, expected 2; command dropped"},
        {"more bytes than the length", {{0, 0, 0, 1, 0}, {0, 2, 0, 'a', 'b'}},
            "more command bytes than the length 1; command dropped"},
        {"no length first", {{0, 2, 0, 'a'}}, "command bytes at offset 2 without a length; ignored"},
        {"over the limit", {{0, 0, 0, 0x0D, 0x04}}, "command length 1037 is over 1036; ignored"},
        {"half a length", {{0, 1, 0, 4}}, "write at offset 1 holds no whole length; ignored"},
        {"status region", {{1, 0, 0, 1}}, "the status region is read only; 1 bytes ignored"},
        {"no such region", {{5, 0, 0, 1}}, "write to region 5 ignored: the module has regions 0 and 1"},
        {"short of a header", {{0, 0}}, "write of 2 bytes is shorter than a header; ignored"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the comparison below proves that the case gave its one note
        // and no other.
        board.log().clear();
        for (const Bytes& w : c.writes) {
            writeRegs(2, kQdm, w);
        }
        EXPECT_EQ(notes(), Strings {std::string("note i2c 2 0x29: ") + c.note}) << c.what;
        // Still high: nothing was accepted as a command, so no processing began.
        EXPECT_EQ(line(QdmModule::kBusyLine), 1) << c.what;
    }
}

TEST_F(QdmModel, RepliesTheControllerReads)
{
    cmd("device 2 0x29 version 162 188");
    cmd("device 2 0x29 stream 0x17 6 4 1 0 0 0 0 0 0 0 0 0x08 3 0 1 0 0 0 0");
    cmd("device 2 0x29 vu 1 2 3");
    cmd("device 2 0x29 slot 2 valid 1");
    cmd("device 2 0x29 slot 2 name Living room");
    cmd("device 2 0x29 slot 2 checksum 0x11223344");
    // The same 20 bytes as in the stream command above; both "/" and "//" have to return them
    // unchanged.
    const Bytes stream {0x17, 6, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 3, 0, 1, 0, 0, 0, 0};
    // The vu command sets only the first three of the 32 bytes; the others are expected to stay
    // zero.
    Bytes vu(32, 0);
    vu[0] = 1;
    vu[1] = 2;
    vu[2] = 3;
    struct Case {
        const char* command;
        Bytes reply;
    };
    // "slotx" shows that a command is matched as a whole word: it gets the general "ok", not a
    // slot record. "slot 9" is recognised but names no slot, which gives its own reply.
    const Case cases[] = {
        {"ver", bytesOf("QDM 162 v188")},
        {"/", stream},
        {"//", stream},
        {"vu", vu},
        {"mch 13", bytesOf("ok")},
        {"slot 9", bytesOf("no slot 9")},
        {"slotx", bytesOf("ok")},
        // A queued console line comes with its line end.
        {"ver\n", bytesOf("QDM 162 v188")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange(c.command), c.reply) << c.command;
    }
    // A slot record has 608 bytes. The offsets used here are 0 for the checksum, low byte first, 4
    // for the zero-terminated name and 596 for the valid flag.
    const Bytes slot = exchange("slot 2");
    ASSERT_EQ(slot.size(), 608u);
    EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 4), (Bytes {0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&slot[4])), "Living room");
    EXPECT_EQ(slot[596], 1);
    // Slot 0 was never set up, so its record reads as zeros throughout, the valid flag included.
    EXPECT_EQ(exchange("slot 0"), Bytes(608, 0));
}

TEST_F(QdmModel, TheVersionReplyAsFreeTextKeepsTheStartUpModel)
{
    cmd("device 2 0x29 version 162 188");
    // The two blanks before 8000 are deliberate: the command line is split into words, and the
    // reply expected below has a single one.
    cmd("device 2 0x29 ver-reply ABCDEFGHIJKLMNOP  8000 v12");
    EXPECT_EQ(exchange("ver"), bytesOf("ABCDEFGHIJKLMNOP 8000 v12")) << "words joined by one blank";
    cmd("gpio set 267 0");
    cmd("gpio set 267 1");
    board.advance(QdmModule::kDefaultBootTime);
    // The type byte 'm' and the 13 characters of "QDM-162 is up" make 14.
    ASSERT_EQ(lengthAt(1), 14);
    EXPECT_EQ(readAt(1, 2, 14), bytesOf("mQDM-162 is up")) << "the start-up text keeps the model";
    EXPECT_EQ(exchange("ver"), bytesOf("ABCDEFGHIJKLMNOP 8000 v12")) << "a reset keeps the text";
    cmd("device 2 0x29 version 163 1");
    EXPECT_EQ(exchange("ver"), bytesOf("QDM 163 v1")) << "a new version drops the text";
    // Without any text the command is refused; it does not serve as a way to clear the text.
    EXPECT_FALSE(commands.run("device 2 0x29 ver-reply").ok);
}

TEST_F(QdmModel, JoinedCommandsAreTakenApart)
{
    // "rmute on" runs too, as the part notes below show, but its own reply is not seen: one
    // transfer of a joined command yields one reply.
    EXPECT_EQ(exchange("rmute on&ver"), bytesOf("QDM 160 v151")) << "the last part answers";
    EXPECT_EQ(logTexts("note i2c 2 0x29: part "),
        (Strings {"note i2c 2 0x29: part 1 of 2 \"rmute on\"", "note i2c 2 0x29: part 2 of 2 \"ver\""}));
}

TEST_F(QdmModel, ChosenAndOverlongReplies)
{
    // Both replies are queued before any command is sent and are used in the order given, one per
    // command. After that the module's real reply returns.
    cmd("device 2 0x29 next-reply size 2000");
    cmd("device 2 0x29 next-reply bytes 0 1 0");
    send("ver");
    board.advance(0);
    // A reply may be longer than the longest command: the 1036 limit holds for commands only.
    EXPECT_EQ(lengthAt(0), 2000);
    EXPECT_EQ(readAt(0, 2, 3), bytesOf("ABC"));
    // Zero bytes in a chosen reply count like the others; the length is 3 and the reply does not
    // end at the first zero.
    EXPECT_EQ(exchange("ver"), (Bytes {0, 1, 0}));
    EXPECT_EQ(exchange("ver"), bytesOf("QDM 160 v151")) << "each queued reply answers once";
}

TEST_F(QdmModel, BusyLineStuckLowUntilReleased)
{
    cmd("device 2 0x29 busy stuck");
    send("ver");
    board.advance(60 * kSecond);
    EXPECT_EQ(line(QdmModule::kBusyLine), 0);
    EXPECT_EQ(lengthAt(0), 0);
    // Releasing the line delivers the held reply at once, so neither the command nor a further
    // advance is needed before the read below.
    cmd("device 2 0x29 busy normal");
    EXPECT_EQ(line(QdmModule::kBusyLine), 1);
    EXPECT_EQ(readAt(0, 2, lengthAt(0)), bytesOf("QDM 160 v151"));
}

TEST_F(QdmModel, StatusMessageStaysUntilItsBytesAreRead)
{
    EXPECT_EQ(line(QdmModule::kNicALine), 1);
    EXPECT_EQ(lengthAt(1), 0);
    cmd("device 2 0x29 message text hello");
    cmd("device 2 0x29 message update 7");
    EXPECT_EQ(line(QdmModule::kNicALine), 0);
    // A text message is the type byte 'm' followed by the text: 1 + 5 bytes for "hello". The
    // update message that follows is 'u' and its number, 2 bytes.
    EXPECT_EQ(lengthAt(1), 6);
    EXPECT_EQ(lengthAt(1), 6) << "reading the length alone keeps the message";
    // Part of the bytes is enough to take it.
    EXPECT_EQ(readAt(1, 2, 3), bytesOf("mhe"));
    EXPECT_EQ(line(QdmModule::kNicALine), 0) << "the update message waits";
    EXPECT_EQ(lengthAt(1), 2);
    // Reading more than the message holds is allowed: the two real bytes come first and the other
    // 29 read as zero.
    EXPECT_EQ(readAt(1, 2, 31),
        (Bytes {
            'u', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(line(QdmModule::kNicALine), 1);
    EXPECT_EQ(lengthAt(1), 0);
}

TEST_F(QdmModel, StreamStatusMessages)
{
    // Without values the module reports its own 20-byte stream status. With values, as in the
    // second command, the message consists of exactly those bytes.
    cmd("device 2 0x29 message stream");
    Bytes forty;
    for (std::uint8_t i = 0; i < 40; ++i) {
        forty.push_back(static_cast<std::uint8_t>(0x20 + i));
    }
    std::string words = "device 2 0x29 message stream";
    for (const std::uint8_t b : forty) {
        words += " " + std::to_string(b);
    }
    cmd(words);
    EXPECT_EQ(lengthAt(1), 20);
    EXPECT_EQ(readAt(1, 2, 20)[0], 0x08) << "the module's own stream status: PCM";
    EXPECT_EQ(lengthAt(1), 40);
    // The 31 bytes read are fewer than the 40 waiting, yet they take the whole message: the length
    // is 0 afterwards, and the last nine bytes cannot be fetched.
    EXPECT_EQ(readAt(1, 2, 31), Bytes(forty.begin(), forty.begin() + 31));
    EXPECT_EQ(lengthAt(1), 0);
}

TEST_F(QdmModel, ResetAndPowerSilenceTheModuleUntilItHasBooted)
{
    // The boot is checked in two steps, 1000 ms and 500 ms, so the first look falls well before
    // the end and the second at or after it.
    cmd("device 2 0x29 boot-time 1500");
    cmd("device 2 0x29 message text old");
    cmd("gpio set 267 0");
    int error = 0;
    readAt(0, 0, 2, &error);
    EXPECT_EQ(error, ENXIO) << "in reset every transfer NAKs";
    EXPECT_EQ(line(QdmModule::kIoReadyLine), 0);
    EXPECT_EQ(line(QdmModule::kNicALine), 1) << "reset drops the waiting message";

    cmd("gpio set 267 1");
    // The simulated clock runs on in real time too: leave it room.
    board.advance(1000 * kMillisecond);
    readAt(0, 0, 2, &error);
    EXPECT_EQ(error, ENXIO) << "still booting";
    EXPECT_EQ(line(QdmModule::kNicALine), 1);
    board.advance(500 * kMillisecond);
    // The end of booting shows on both lines: the I/O ready line goes high, and the status line
    // goes low because the start-up message waits.
    EXPECT_EQ(line(QdmModule::kNicALine), 0);
    EXPECT_EQ(line(QdmModule::kIoReadyLine), 1);
    EXPECT_EQ(lengthAt(1), 14);
    // Asks for 31 bytes of a 14-byte message. The zeros that fill the rest end the string built
    // from up.data() below.
    const Bytes up = readAt(1, 2, 31);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(up.data())), "mQDM-160 is up");
    // Offset 8 is the first character after "mQDM-160": one type byte and seven characters of
    // model name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&up[8]), 6), " is up");

    cmd("gpio set 266 0");
    readAt(0, 0, 2, &error);
    EXPECT_EQ(error, ENXIO) << "off every transfer NAKs";
    EXPECT_EQ(notes().back(), "note i2c 2 0x29: powered off");
    EXPECT_FALSE(out("devices").empty());
}

TEST_F(QdmModel, NakAtAChosenStep)
{
    struct Case {
        const char* step;
        const char* failing; // the log line of the refused transfer
    };
    // The byte in "nak on byte 3" is counted from 0. Bytes 0 to 2 are the region and offset
    // header, so the refused one is the first after it: 03 of the length, or 76 for the 'v' of
    // "ver". R(12) is the length of "QDM 160 v151".
    const Case cases[] = {
        {"length", "i2c 2 0x29 W[00 00 00 03] nak on byte 3"},
        {"command", "i2c 2 0x29 W[00 02 00 76] nak on byte 3"},
        {"reply-length", "i2c 2 0x29 W[00 00 00] R(2) nak"},
        {"reply", "i2c 2 0x29 W[00 02 00] R(12) nak"},
    };
    for (const Case& c : cases) {
        board.log().clear();
        cmd(std::string("device 2 0x29 nak ") + c.step);
        // One "ver" exchange written out as its four transfers, in the order of the cases. It is
        // built anew for each case because xfer() writes into the messages.
        std::vector<std::vector<I2cMessage>> transfers {
            {W(kQdm, {0, 0, 0, 3, 0})},
            {W(kQdm, {0, 2, 0, 'v', 'e', 'r'})},
            {W(kQdm, {0, 0, 0}), R(kQdm, 2)},
            {W(kQdm, {0, 2, 0}), R(kQdm, 12)},
        };
        int naks = 0;
        for (auto& transfer : transfers) {
            // Lets the reply become ready before the length is read. It is needed only after the
            // command transfer and does no harm before the others.
            board.advance(0);
            naks += xfer(2, transfer) != 0 ? 1 : 0;
        }
        // Exactly one refusal: the other three transfers are acknowledged, even when the command
        // bytes arrive after a refused length.
        EXPECT_EQ(naks, 1) << c.step;
        const Strings wire = logTexts("i2c ");
        EXPECT_NE(std::find(wire.begin(), wire.end(), c.failing), wire.end()) << c.step;
        // The next exchange goes through: the fault was used up.
        EXPECT_EQ(exchange("ver"), bytesOf("QDM 160 v151")) << c.step;
    }

    cmd("device 2 0x29 message text x");
    // Refuses the next two transfers whatever their step; the third, the length read below,
    // succeeds and finds the message still there.
    cmd("device 2 0x29 nak count 2");
    int error = 0;
    readAt(1, 0, 2, &error);
    EXPECT_EQ(error, ENXIO);
    readAt(1, 0, 2, &error);
    EXPECT_EQ(error, ENXIO);
    EXPECT_EQ(lengthAt(1), 2);
    // With "always" the fault is not used up by a transfer, unlike in the cases above; it lasts
    // until "nak clear".
    cmd("device 2 0x29 nak message always");
    for (int i = 0; i < 3; ++i) {
        readAt(1, 2, 2, &error);
        EXPECT_EQ(error, ENXIO);
    }
    EXPECT_EQ(line(QdmModule::kNicALine), 0) << "a refused read takes nothing";
    cmd("device 2 0x29 nak clear");
    EXPECT_EQ(readAt(1, 2, 2), bytesOf("mx"));
}

TEST_F(QdmModel, NakAtTheReplyOfAChosenCommand)
{
    // The fault waits for the named command. "slot 1" passes without using it up, and it strikes
    // at the reply bytes of "slot 2", after the length was read.
    cmd("device 2 0x29 nak reply-to slot 2");
    EXPECT_EQ(exchange("slot 1").size(), 608U) << "another command's reply is read";
    board.log().clear();
    // Done step by step because exchange() ends in a read that expects success and would fail the
    // test.
    send(bytesOf("slot 2"));
    board.advance(0);
    EXPECT_EQ(lengthAt(0), 608) << "the length is read";
    int error = 0;
    readAt(0, 2, 608, &error);
    EXPECT_EQ(error, ENXIO);
    EXPECT_EQ(notes().back(), "note i2c 2 0x29: NAK injected at step reply");
    EXPECT_EQ(exchange("slot 2").size(), 608U) << "once only";

    cmd("device 2 0x29 nak reply-to ver");
    cmd("device 2 0x29 nak clear");
    // "nak clear" also removes a fault that is still waiting for its command.
    EXPECT_EQ(exchange("ver"), bytesOf("QDM 160 v151"));
}

TEST_F(QdmModel, ControlCommandsRefuseBadInput)
{
    // Several entries lie just past a limit: a reply size of 65536 does not fit the 16-bit length,
    // 256 does not fit a byte, slot 6 follows the last slot, 5, and two bytes at offset 607 would
    // run past the 608-byte record.
    const char* const bad[] = {
        "device 2 0x29",
        "device 2 0x29 delay",
        "device 2 0x29 delay -1",
        "device 2 0x29 boot-time 600001",
        "device 2 0x29 busy",
        "device 2 0x29 busy sometimes",
        "device 2 0x29 nak",
        "device 2 0x29 nak step",
        "device 2 0x29 nak reply 0",
        "device 2 0x29 nak reply never",
        "device 2 0x29 nak reply-to",
        "device 2 0x29 next-reply",
        "device 2 0x29 next-reply size 65536",
        "device 2 0x29 next-reply bytes 256",
        "device 2 0x29 message",
        "device 2 0x29 message bytes",
        "device 2 0x29 message shout hi",
        "device 2 0x29 version 99 1",
        "device 2 0x29 version 160",
        "device 2 0x29 stream 1 2 3",
        "device 2 0x29 vu 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
        "device 2 0x29 slot 6 valid 1",
        "device 2 0x29 slot 0 bytes 607 1 2",
        "device 2 0x29 slot 0 name 01234567890123456789012345678901234567890123456789012345678901234567890123456789",
        "device 2 0x29 slot 0 colour red",
        "device 2 0x29 fly",
    };
    for (const char* command : bad) {
        const CommandResult r = commands.run(command);
        EXPECT_FALSE(r.ok) << command;
        // A refusal must also say why: an empty error text fails the test.
        EXPECT_FALSE(r.error.empty()) << command;
    }
    cmd("gpio set 267 0");
    EXPECT_FALSE(commands.run("device 2 0x29 message text hi").ok) << "no message while in reset";
}

// A room-correction byte block: tag, 0, pad, count and position/offset.
Bytes block(std::string_view tag, std::uint16_t count, std::uint16_t position, const Bytes& data)
{
    Bytes b = bytesOf(tag);
    // The count and position go low byte first, so 1024 becomes 00 04. With a six-letter tag the
    // header is 12 bytes, and 1024 data bytes then fill the 1036-byte limit exactly. The count is
    // not compared with the data, which lets a test send a block that contradicts itself.
    for (const std::uint8_t byte : {0, 0, count & 0xFF, count >> 8, position & 0xFF, position >> 8}) {
        b.push_back(byte);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST_F(QdmModel, CoefficientBlocksAreCheckedByTheNextCheckCommandInEitherForm)
{
    // Two values whose bytes XOR to 0x0F.
    const Bytes values {0x01, 0x02, 0x04, 0x08, 0x10, 0x10, 0x20, 0x20};
    struct Case {
        const char* check;
        const char* reply;
    };
    const Case cases[] = {
        {"xfir 3 48000 lf 2 0xf ", "ok"}, // the server's form
        {"xiir 0 sub 2 0xf ", "ok"}, // the controller's self-test form
        {"xfir 3 48000 lf 2 0xe ", "check failed"},
        {"xfir 3 48000 lf 3 0xf ", "check failed"},
        {"xfir 3 lf", "check failed"},
    };
    for (const Case& c : cases) {
        // The block is sent again for each case because a check uses up what was collected,
        // whether it agreed or not.
        send(block("sorelx", 2, 0, values));
        EXPECT_EQ(reply(), bytesOf("ok"));
        EXPECT_EQ(exchange(c.check), bytesOf(c.reply)) << c.check;
    }
    // Each check starts afresh: with no block before it, nothing was sent.
    EXPECT_EQ(exchange("xfir 3 48000 lf 0 0x0 "), bytesOf("ok"));
    EXPECT_EQ(notes().back(), "note i2c 2 0x29: xfir lf 0 values, check 0x0 agrees");
}

TEST_F(QdmModel, BlobChunksArePutTogetherAndCheckedBySorelcs)
{
    Bytes first(1024);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 7);
    }
    const Bytes last {1, 2, 3, 4, 5, 6};
    send(block("sorelt", 1024, 0, first));
    EXPECT_EQ(reply(), bytesOf("ok"));
    // The position is 16, not 1024, so it is no byte offset. The chunk still ends up right behind
    // the first, as the dump below shows: 1030 bytes with these six last.
    send(block("sorelt", 6, 16, last));
    EXPECT_EQ(reply(), bytesOf("ok"));
    // The check is the XOR of the blob's whole 32-bit words, low byte first. 1030 bytes hold 257
    // such words; the final bytes 5 and 6 do not make a word and are left out.
    std::uint32_t check = 0x04030201; // the last chunk's one whole word
    for (std::size_t w = 0; w < 256; ++w) {
        // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a byte of
        // 0x80 or more shifted by 24 would reach the sign bit.
        check ^= static_cast<std::uint32_t>(first[4 * w]) | (static_cast<std::uint32_t>(first[4 * w + 1]) << 8)
            | (static_cast<std::uint32_t>(first[4 * w + 2]) << 16) | (static_cast<std::uint32_t>(first[4 * w + 3]) << 24);
    }
    char text[48];
    std::snprintf(text, sizeof text, "sorelcs 1030 0x%x", check);
    EXPECT_EQ(exchange(text), bytesOf("ok"));
    EXPECT_EQ(exchange("sorelcs 1029 0x0"), bytesOf("check failed"));
    const Strings blob = out("device 2 0x29 blob");
    // One heading line, then 32 bytes per line: 1030 bytes fill 32 lines and leave 6 for the 33rd.
    // The dump comes after two checks, so a check leaves the blob in place.
    ASSERT_EQ(blob.size(), 1U + 33U);
    EXPECT_EQ(blob[0], "1030 bytes");
    EXPECT_EQ(blob.back(), "01 02 03 04 05 06");

    send(block("sorelt", 8, 0, {1, 2}));
    EXPECT_EQ(reply(), bytesOf("bad chunk")) << "a count the chunk does not carry";
    // Cut to 10 of the 12 header bytes, so the position field is missing. This gets "bad block",
    // where a wrong count gets "bad chunk".
    Bytes headerOnly = block("sorelt", 0, 0, {});
    headerOnly.resize(10);
    send(headerOnly);
    EXPECT_EQ(reply(), bytesOf("bad block"));
}

TEST_F(QdmModel, ClearingASlotMakesItTheNullFilterUnlessClearsAreIgnored)
{
    // Serves as a marker: as long as the first record byte reads 77, the clear has not touched the
    // slot.
    cmd("device 2 0x29 slot 2 checksum 77");
    cmd("device 2 0x29 clears ignore");
    // An ignored clear is answered "ok" like an obeyed one, so only reading the slot back tells
    // them apart.
    EXPECT_EQ(exchange("sorel clear 2 null"), bytesOf("ok"));
    EXPECT_EQ(exchange("slot 2")[0], 77);
    cmd("device 2 0x29 clears obey");
    EXPECT_EQ(exchange("sorel clear 2 null"), bytesOf("ok"));
    const Bytes record = exchange("slot 2");
    ASSERT_EQ(record.size(), 608U);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes {0, 0, 0, 0}));
    EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 21), "Null 9.1.6 Filter");
    // The channel names start at offset 84, eight bytes each; entry 31 at offset 332 is the last
    // one checked. The length 5 makes the comparison include the terminating zero.
    EXPECT_EQ(std::string(record.begin() + 84 + 8 * 31, record.begin() + 84 + 8 * 31 + 5), std::string("none\0", 5));
    EXPECT_EQ(record[596], 1);
    EXPECT_EQ(exchange("sorel clear 9 null"), bytesOf("ok")) << "no slot 9: nothing to clear";
    for (const char* bad : {"device 2 0x29 clears sometimes", "device 2 0x29 blob 1"}) {
        EXPECT_FALSE(commands.run(bad).ok) << bad;
    }
}

TEST_F(QdmModel, SlotRecordIsOpenedNamedAndCompletedWithTheLastBlobCheck)
{
    struct Case {
        std::string slot;
        const char* init;
        std::string name; // as the command carries it
        const char* sorelcs; // sent between init and complete, or null
        std::string storedName;
        std::uint32_t checksum;
        Strings mnemonics; // the first channels'
    };
    const std::string long80(80, 'n');
    // "slotInit5" goes straight from the slot to the channels, while "slotInit" has a rate between
    // them. The last case overruns both text fields: 80 letters are stored as 79 and "toolongname"
    // as "toolong", each leaving room for a zero. Channels not named read "none".
    const Case cases[] = {
        {"2", "sorel slotInit5 2 lf c rf rs ls sub", "sorel name 2 Den", "sorelcs 160 0xc1000088", "Den", 0xc1000088,
            {"lf", "c", "rf", "rs", "ls", "sub", "none"}},
        {"4", "sorel slotInit 4 48000 lf rf sub", "sorel name 4 Big room 2", nullptr, "Big room 2", 0,
            {"lf", "rf", "sub", "none"}},
        {"0", "sorel slotInit5 0 toolongname", "sorel name 0 " + long80, nullptr, long80.substr(0, 79), 0,
            {"toolong", "none"}},
    };
    for (const Case& c : cases) {
        const std::string& slot = c.slot;
        EXPECT_EQ(exchange(c.init), bytesOf("ok")) << c.init;
        EXPECT_EQ(exchange(c.name), bytesOf("ok"));
        if (c.sorelcs != nullptr) {
            exchange(c.sorelcs); // disagrees with the empty blob; the value is kept all the same
        }
        // The slot must not read as valid while its record is still open; only the complete below
        // sets the flag.
        EXPECT_NE(exchange("slot " + slot)[596], 1) << "not before its complete";
        EXPECT_EQ(exchange("sorel complete " + slot), bytesOf("ok"));
        const Bytes record = exchange("slot " + slot);
        ASSERT_EQ(record.size(), 608U);
        EXPECT_EQ(record[596], 1) << c.init;
        // The top byte is widened first because 0xc1 shifted by 24 does not fit a signed int. The
        // cases without a sorelcs expect 0, so the value from the first case must not carry over
        // to them.
        EXPECT_EQ(record[0] | (record[1] << 8) | (record[2] << 16) | (static_cast<std::uint32_t>(record[3]) << 24),
            c.checksum);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[4])), c.storedName);
        EXPECT_EQ(record[4 + 79], 0);
        for (std::size_t ch = 0; ch < c.mnemonics.size(); ++ch) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[84 + 8 * ch])), c.mnemonics[ch]) << ch;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[84 + 8 * 31])), "none");
    }
}

TEST_F(QdmModel, SlotCommandsWithoutTheirOpenRecordChangeNothing)
{
    // Gives slot 3 recognisable content, so that a wrongly stored record would show in the
    // comparison at the end.
    cmd("device 2 0x29 slot 3 checksum 77");
    const Bytes before = exchange("slot 3");
    // No slotInit yet; then one for slot 1 that names and completes no
    // other slot; then a bad slot number, and a new slotInit that drops
    // the record opened before it.
    for (const char* command : {"sorel name 3 X", "sorel complete 3", "sorel slotInit5 1 lf", "sorel name 3 X",
             "sorel complete 3", "sorel slotInit5 9 lf", "sorel slotInit 1 lf", "sorel complete 6",
             "sorel slotInit5 3 lf", "sorel slotInit5 1 rf", "sorel complete 3"}) {
        EXPECT_EQ(exchange(command), bytesOf("ok")) << command;
    }
    EXPECT_EQ(exchange("slot 3"), before);
    EXPECT_EQ(exchange("sorel complete 1"), bytesOf("ok"));
    // Reading "rf" proves two things: the second slotInit for slot 1 replaced the first, and the
    // refused complete for slot 3 left that open record alone. The temporary reply lives until the
    // end of the full statement, so the pointer into it is valid while the string is built.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&exchange("slot 1")[84])), "rf");
    const Strings n = notes();
    EXPECT_NE(std::find(n.begin(), n.end(), "note i2c 2 0x29: complete for slot 3, which no slotInit opened; ignored"),
        n.end());
    // This comes from "sorel slotInit 1 lf": that form takes a rate after the slot, and "lf" is
    // not one.
    EXPECT_NE(std::find(n.begin(), n.end(), "note i2c 2 0x29: slotInit wants SLOT RATE (slot 0 to 5)"), n.end());
}

TEST_F(QdmModel, DetachedModuleLeavesTheLinesToThePullUps)
{
    // Sets up the hard case: at the detach the module holds both lines low, one for the waiting
    // message and one for the stuck command.
    cmd("device 2 0x29 message text hi");
    cmd("device 2 0x29 busy stuck");
    send("ver");
    cmd("detach 2 0x29");
    EXPECT_EQ(line(QdmModule::kBusyLine), 1);
    EXPECT_EQ(line(QdmModule::kNicALine), 1);
    // The power and reset lines no longer reach it.
    cmd("gpio set 267 0");
    // For an attached module this would start a boot ending in a start-up message and a low status
    // line. Here the line has to stay high through the 10 seconds.
    cmd("gpio set 267 1");
    board.advance(10 * kSecond);
    EXPECT_EQ(line(QdmModule::kNicALine), 1);
}

} // namespace
} // namespace boardsim::test
