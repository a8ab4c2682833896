// The wireless-audio module's commands and read-backs on SPI, its datagram
// send, and the module transport over I2C, on the periphery board.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "SpiBusThatOpens.h"
#include "StdoutCapture.h"
#include "cc8520.h"
#include "cpmxport.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;
using Strings = std::vector<std::string>;

std::string hexOf(const Bytes& bytes)
{
    return hexList(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// "spi 3.0 W[..] R[..]" for the bytes sent and answered.
std::string spi(const Bytes& sent, const Bytes& answered)
{
    // SPI answers while it sends, so both lists of one transfer have the same length; a two-byte
    // command is answered with two bytes.
    return "spi 3.0 W[" + hexOf(sent) + "] R[" + hexOf(answered) + "]";
}

Bytes zeros(std::size_t n)
{
    return Bytes(n, 0);
}

// The first list is taken by value, so the caller's copy stays as it was and a braced list can be
// passed directly. For example, cat({0x80}, zeros(3)) gives 80 00 00 00, the answer to an accepted
// four-byte command.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WirelessModule : public SpiBusThatOpens {
protected:
    WirelessModule()
        : SpiBusThatOpens(boardsim::BoardSimProcess::boardFile("periphery"))
    {
    }
    // The prefix ends in a space because the tests append the simulator's verb to it, such as
    // "answer" or "withhold".
    const std::string kModule = "spi device 3.0 ";
};

TEST_F(WirelessModule, ChipInfoIsReadBackTenMillisecondsAfterItsCommand)
{
    // The byte after "answer" names the command this answer belongs to, 0xDF; the rest is what the
    // read-back returns. The scripted first byte 0x00 arrives as 0x80.
    sim.must(kModule + "answer 0xDF 0x00 0x11 0x22 0x33");
    // The filler 0xEE occurs nowhere in the answer, so a byte the driver did not write can be
    // recognised.
    Bytes rdata(40, 0xEE);
    EXPECT_EQ(cc8520_GetChipInfo(0, rdata.data(), 40), ErrorCode_NO_ERROR);
    // The read-back has two header bytes and asks for 0x18 = 24 more, so 26 bytes come back: the
    // four scripted ones and 22 zeros.
    const Bytes answer = cat({0x80, 0x11, 0x22, 0x33}, zeros(22));
    EXPECT_EQ(transfers(),
        (Strings {
            spi({0xDF, 0x02, 0x00, 0xB0}, {0x80, 0, 0, 0}), spi(cat({0x90, 0x18}, zeros(24)), answer)}));
    EXPECT_EQ(Bytes(rdata.begin(), rdata.begin() + 26), answer);
    EXPECT_EQ(rdata[26], 0xEE); // nothing past the 26 bytes read
    // The pause is measured on the board's own log, in microseconds between the command and the
    // read-back. The size is asserted first because both entries are indexed below.
    const std::vector<BoardLogEntry> log = boardLog(sim, "spi 3.0 W");
    ASSERT_EQ(log.size(), 2U);
    EXPECT_GE(log[1].micros - log[0].micros, 10000);

    sim.clearLog();
    // Three bytes cannot hold the answer to the four-byte command, and the call is refused before
    // anything reaches the bus.
    EXPECT_EQ(cc8520_GetChipInfo(0, rdata.data(), 3), ErrorCode_INVALID_PARAMETER);
    EXPECT_TRUE(transfers().empty());

    // A withheld transfer is answered with zeros instead of a leading 0x80. The driver takes that
    // as busy and does not go on to the read-back.
    sim.must(kModule + "withhold 1");
    EXPECT_EQ(cc8520_GetChipInfo(0, rdata.data(), 40), ErrorCode_BUSY);
    EXPECT_EQ(transfers(), Strings {spi({0xDF, 0x02, 0x00, 0xB0}, {0, 0, 0, 0})});
}

TEST_F(WirelessModule, EachReadBackCommand)
{
    // The function wrapper hides the extra arguments of single commands, such as the 0x42 of the
    // remote-control read, so one loop can drive them all with just a buffer and its length.
    struct Case {
        const char* what;
        std::function<ErrorCode_t(UINT8*, UINT16)> call;
        Bytes command;
        Bytes readBack; // for a buffer of 80 bytes
    };
    // The count includes the leading 0xA0, so readBc(15) is 0xA0 followed by fourteen bytes of
    // 0x01.
    const auto readBc = [](std::size_t n) { return cat({0xA0}, Bytes(n - 1, 0x01)); };
    const Case cases[] = {
        {"device info", [](UINT8* r, UINT16 n) { return cc8520_GetDeviceInfo(0, r, n); }, {0xDE, 0x00},
            cat({0x90, 0x0C}, zeros(12))},
        {"remote-control data", [](UINT8* r, UINT16 n) { return cc8520_RcGetData(0, r, n, 0x42); },
            {0xEE, 0x01, 0x42}, readBc(15)},
        {"status", [](UINT8* r, UINT16 n) { return cc8520_GetStatus(0, r, n); }, {0xCA, 0x00}, readBc(25)},
        {"audio statistics", [](UINT8* r, UINT16 n) { return cc8520_GetAudioStats(0, r, n); }, {0xD0, 0x00},
            readBc(68)},
        {"RF statistics", [](UINT8* r, UINT16 n) { return cc8520_GetRfStats(0, r, n); }, {0xD0, 0x00},
            readBc(68)},
        {"datagram", [](UINT8* r, UINT16 n) { return cc8520_GetDscDatagram(0, r, n); }, {0xC5, 0x00},
            readBc(41)},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        // 80 bytes are more than the longest read-back here, 68 bytes, so no case is held back by
        // the size of the buffer.
        Bytes rdata(80);
        StdoutCapture capture;
        EXPECT_EQ(c.call(rdata.data(), 80), ErrorCode_NO_ERROR) << c.what;
        const std::string out = capture.finish();
        // No answer is scripted in this test, so both the command and the read-back return 0x80
        // followed by zeros.
        EXPECT_EQ(transfers(),
            (Strings {spi(c.command, cat({0x80}, zeros(c.command.size() - 1))),
                spi(c.readBack, cat({0x80}, zeros(c.readBack.size() - 1)))}))
            << c.what;
        // Audio and RF statistics put the same bytes on the bus; the printed transfer length is
        // what tells the two functions apart here.
        EXPECT_EQ(out, std::string(c.what) == "audio statistics" ? "xferlen = 68\n" : "") << c.what;
    }
}

TEST_F(WirelessModule, CommandsWithoutReadBack)
{
    struct Case {
        const char* what;
        std::function<ErrorCode_t(UINT8*, UINT16)> call;
        Bytes command;
    };
    const Case cases[] = {
        {"power state", [](UINT8* r, UINT16 n) { return cc8520_SetPowerState(0, r, n, 5); },
            {0xDC, 0x01, 0x05}},
        {"event clear", [](UINT8* r, UINT16 n) { return cc8520_EventClear(0, r, n, CC8520_MSK_CLEAR_ALL); },
            {0xD9, 0x01, 0x3F}},
        {"network on", [](UINT8* r, UINT16 n) { return cc8520_ControlEnable(0, r, n, true); },
            {0xCC, 0x02, 0x00, 0x01}},
        {"network off", [](UINT8* r, UINT16 n) { return cc8520_ControlEnable(0, r, n, false); },
            {0xCC, 0x02, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        // Four bytes are just enough for the longest commands in the table, the two network ones.
        Bytes rdata(4);
        EXPECT_EQ(c.call(rdata.data(), 4), ErrorCode_NO_ERROR) << c.what;
        // The simulator counts from this point, so 1 means the next transfer, not the one already
        // made above.
        sim.must(kModule + "withhold 1");
        EXPECT_EQ(c.call(rdata.data(), 4), ErrorCode_BUSY) << c.what;
        // The log was not cleared between the two calls, so it shows both: one accepted and one
        // withheld. Exactly two entries also show that a busy command is not repeated by the
        // driver.
        EXPECT_EQ(transfers(),
            (Strings {spi(c.command, cat({0x80}, zeros(c.command.size() - 1))),
                spi(c.command, zeros(c.command.size()))}))
            << c.what;
        // One byte less than the command is the largest length that must be refused; for the
        // three-byte power state command that is 2.
        EXPECT_EQ(
            c.call(rdata.data(), static_cast<UINT16>(c.command.size() - 1)), ErrorCode_INVALID_PARAMETER);
    }

    sim.clearLog();
    Bytes word(2);
    EXPECT_EQ(cc8520_GetStatusWord(0, word.data(), 2), ErrorCode_NO_ERROR);
    // The status word is simply the two bytes that come back while the command itself is sent, so
    // no second transfer follows.
    EXPECT_EQ(word, (Bytes {0x80, 0x00}));
    EXPECT_EQ(cc8520_SysReset(0), ErrorCode_NO_ERROR);
    EXPECT_EQ(transfers(), (Strings {spi({0x80, 0x00}, {0x80, 0x00}), spi({0xBF, 0xFF}, {0x80, 0x00})}));
}

TEST_F(WirelessModule, DatagramGoesOutWhenATransmitSlotIsFree)
{
    // Status byte 0 with bits 7 and 0, byte 1 with the free transmit slot,
    // the link's address in bytes 9 to 12.
    sim.must(kModule + "answer 0xCA 0x81 0x40 0 0 0 0 0 0 0 0x11 0x22 0x33 0x44");
    // Each byte holds its own index, so the comparison below shows which part of the 40 bytes was
    // sent and in what order.
    Bytes data(40);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<UINT8>(i);
    }
    Bytes rdata(2, 0xEE);
    EXPECT_EQ(cc8520_SendDscDatagram(0, rdata.data(), 2, data.data(), 40), ErrorCode_NO_ERROR);
    const Strings t = transfers();
    ASSERT_EQ(t.size(), 4U);
    EXPECT_EQ(t[0], spi({0xCA, 0x00}, {0x80, 0x00}));
    // Only the sent half is compared, by cutting the text after the first closing bracket; the
    // answered half carries the scripted status.
    EXPECT_EQ(t[1].substr(0, t[1].find(']') + 1), "spi 3.0 W[" + hexOf(cat({0xA0}, Bytes(24, 0x01))) + "]");
    // The address 11 22 33 44 is copied from bytes 9 to 12 of the status just read, so the route
    // cannot be sent before the status.
    EXPECT_EQ(t[2], spi({0xC4, 0x05, 0x01, 0x11, 0x22, 0x33, 0x44}, cat({0x80}, zeros(6))));
    // The second byte is the payload length, 0x20 = 32. Of the 40 bytes offered the first 32 go
    // out, and the call still reports success.
    EXPECT_EQ(t[3], spi(cat({0x80, 0x20}, Bytes(data.begin(), data.begin() + 32)), cat({0x80}, zeros(33))));
    // On success the caller gets the two status bytes of the last transfer, 80 00, not the 81 40
    // of the status read-back.
    EXPECT_EQ(rdata, (Bytes {0x80, 0x00}));
    EXPECT_EQ(countOf(boardLog(sim), "note spi 3.0: datagram of 32 bytes"), 1U);

    // No free slot: the status bytes come back, nothing more is sent.
    sim.clearLog();
    sim.must(kModule + "answer 0xCA 0x81 0x00");
    EXPECT_EQ(cc8520_SendDscDatagram(0, rdata.data(), 2, data.data(), 40), ErrorCode_OPERATION_NOT_PERMITTED);
    EXPECT_EQ(rdata, (Bytes {0x81, 0x00}));
    // The two transfers are the status command and its read-back; neither route nor datagram
    // follows.
    EXPECT_EQ(transfers().size(), 2U);

    // The module takes neither the route (third answer) nor the datagram
    // (fourth): busy, and rdata keeps what it had.
    sim.must(kModule + "answer 0xCA 0x81 0x40");
    for (const char* answer : {"3", "4"}) {
        sim.clearLog();
        sim.must(kModule + "withhold " + std::string(answer));
        rdata.assign(2, 0xEE);
        EXPECT_EQ(cc8520_SendDscDatagram(0, rdata.data(), 2, data.data(), 8), ErrorCode_BUSY) << answer;
        // The withheld transfer is the last one made: a refused route ends the call after three
        // transfers, so the datagram is never sent without its route.
        EXPECT_EQ(transfers().size(), std::stoul(answer)) << answer;
        EXPECT_EQ(rdata, Bytes(2, 0xEE));
    }
}

TEST_F(WirelessModule, AFailedTransferIsReported)
{
    // With the bus closed the transfer itself fails, which is reported differently from a module
    // that is merely busy.
    closeBus0();
    Bytes rdata(40);
    StdoutCapture capture;
    EXPECT_EQ(cc8520_GetChipInfo(0, rdata.data(), 40), ErrorCode_NOT_IMPLEMENTED);
    const std::string out = capture.finish();
    // The failure is printed with the name of the driver function as well as returned. The text is
    // compared only up to the errno prefix, not its value.
    EXPECT_NE(out.find("cc8520_GetChipInfo."), std::string::npos) << out;
    EXPECT_NE(out.find(":  ERROR: returned 5.  errno 0x"), std::string::npos) << out;
}

// The transport is given the address as 0x70, in eight-bit form; on the wire it is the seven-bit
// 0x38, which is 0x70 shifted right by one.
class ModuleTransport : public SimulatedBoard {
protected:
    ModuleTransport()
        : SimulatedBoard(boardsim::BoardSimProcess::boardFile("periphery"))
    {
    }
    const std::string kModule = "device 1 0x38 ";
    const Bytes tx_ {0x0A, 0x0B, 0x0C};
};

TEST_F(ModuleTransport, RequestWithoutAnswer)
{
    Bytes rx(4, 0xEE);
    // The last three arguments are the request length 3, the flag 1 for no answer wanted, and the
    // room in rx, 4. With the flag set nothing is read and rx keeps its filler.
    EXPECT_EQ(cpmXport(1, 0x70, tx_.data(), rx.data(), 3, 1, 4), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(), Strings {"i2c 1 0x38 W[03 0A 0B 0C] ok"});
    EXPECT_EQ(rx, Bytes(4, 0xEE));
}

TEST_F(ModuleTransport, RequestWithAnswer)
{
    sim.must(kModule + "answer 0xAA 0xBB");
    Bytes rx(4, 0xEE);
    EXPECT_EQ(cpmXport(1, 0x70, tx_.data(), rx.data(), 3, 0, 4), ErrorCode_NO_ERROR);
    // The length travels ahead of the data in both directions: 03 before the request, then a
    // one-byte read giving 02, then a read of exactly two bytes.
    EXPECT_EQ(
        wire(), (Strings {"i2c 1 0x38 W[03 0A 0B 0C] ok", "i2c 1 0x38 R[02] ok", "i2c 1 0x38 R[AA BB] ok"}));
    EXPECT_EQ(rx, (Bytes {0xAA, 0xBB, 0xEE, 0xEE}));
}

TEST_F(ModuleTransport, AnswersThatDoNotFitOrAreEmpty)
{
    sim.must(kModule + "answer 1 2 3 4 5 6 7 8 9");
    Bytes rx(4, 0xEE);
    EXPECT_EQ(cpmXport(1, 0x70, tx_.data(), rx.data(), 3, 0, 4), ErrorCode_BAD_PACKET);
    // The announced length 9 exceeds the 4 bytes of room, so the call stops after the length byte
    // and the answer stays unread in the module.
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x38 W[03 0A 0B 0C] ok", "i2c 1 0x38 R[09] ok"}));
    EXPECT_EQ(rx, Bytes(4, 0xEE));

    sim.clearLog();
    sim.must(kModule + "answer");
    EXPECT_EQ(cpmXport(1, 0x70, tx_.data(), rx.data(), 3, 0, 4), ErrorCode_NO_ERROR);
    // A length of zero is a valid answer: no third transfer is made and the call succeeds.
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x38 W[03 0A 0B 0C] ok", "i2c 1 0x38 R[00] ok"}));
    // These are the nine bytes the refused call left behind; they do not turn up as the answer to
    // the new request.
    EXPECT_EQ(countOf(boardLog(sim), "note i2c 1 0x38: answer of 9 bytes dropped unread"), 1U);

    // The answer fits exactly.
    sim.clearLog();
    sim.must(kModule + "answer 1 2 3 4");
    EXPECT_EQ(cpmXport(1, 0x70, tx_.data(), rx.data(), 3, 0, 4), ErrorCode_NO_ERROR);
    EXPECT_EQ(rx, (Bytes {1, 2, 3, 4}));
}

TEST_F(ModuleTransport, AModuleThatDoesNotAnswer)
{
    Bytes rx(4);
    // The transfers in order are the request, the length byte and the answer. A refusal at any of
    // the three gives the same error code.
    for (const char* transfer : {"1", "2", "3"}) {
        sim.must(kModule + "answer 0xAA 0xBB");
        sim.must(kModule + "nak-transfer " + std::string(transfer));
        EXPECT_EQ(cpmXport(1, 0x70, tx_.data(), rx.data(), 3, 0, 4), ErrorCode_I2C_MSTR_START_FAILED)
            << transfer;
        sim.must(kModule + "nak-transfer off");
    }
}

} // namespace
