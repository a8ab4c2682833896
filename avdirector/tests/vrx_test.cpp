// The VRX module driver on the simulated board: the frames each accessor
// puts on bus 1 (the simulator's log), what the module's replies make of
// them, and the module's reset, ready and interrupt lines.
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "VrxDevice.h"
#include "boardGpio.h"
#include "qelGpio.h"
#include "qelI2c.h"
#include "qelTrace.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The log writes the module's 8-bit address, 0x5C, after bus number 1. The trailing space matters,
// because tests append "W[", "W(" or "R[" directly to this prefix.
const std::string kModule = "i2c 1 0x5C ";

// The module's transfers as the log shows them: "W[..] R[..] ok".
std::string sent(const std::string& bytes)
{
    // Expects the whole transfer to be acknowledged. A refused write is logged as "W(n) nak" with
    // only its byte count, so tests build that line by hand from kModule.
    return kModule + "W[" + bytes + "] ok";
}

// Formats through hexList so that expected payloads have the same spacing and digits as the log
// lines they are compared with.
std::string hex(const std::vector<UINT8>& bytes)
{
    return hexList(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Joins n copies with single spaces and no trailing one, so the result fits just before a closing
// bracket. For n = 0 it gives an empty string.
std::string repeated(const std::string& byte, unsigned n)
{
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += (i == 0 ? "" : " ") + byte;
    }
    return out;
}

// Each test starts from a board holding only the module, unless a derived fixture passes other
// setup commands. The driver is a process-wide singleton, so the simulator's state is per fixture
// while the driver object is shared between tests.
class VrxTest : public SimulatedBoard {
protected:
    explicit VrxTest(const std::vector<std::string>& setup = {"attach 1 0x5C vrx"})
        : SimulatedBoard(setup)
    {
        // Set for every test because the singleton keeps whatever address an earlier user gave it.
        // The vrx member is already initialised here, since default member initialisers run before
        // the constructor body.
        vrx->set_i2c_address(AVXIO_I2C_ADDRESS_1);
    }
    // The module's I2C transfers since the log was last cleared.
    Strings frames() { return wire(); }
    void device(const std::string& command) { sim.must("device 1 0x5C " + command); }
    // Moves the simulator's clock, which the module's start-up after a reset depends on. The ready
    // line is only expected high once enough of this time has passed.
    void advance(int ms) { sim.must("clock advance " + std::to_string(ms)); }

    VrxDeviceClass* vrx = VrxDeviceClass::getInstance();
};

// ---------------------------------------------------------------- writes

struct WriteCase {
    // Shown through SCOPED_TRACE, so a failure in the shared loop names its case.
    const char* name;
    std::function<ErrorCode_t(VrxDeviceClass&)> call;
    // The exact log lines in order. An empty list demands that the call succeeds without touching
    // the bus.
    Strings wire;
};

// The first byte of a frame counts the bytes after it, and the second is the page or port. Opcode
// CA carries an 8-bit value and then an 8-bit item; CB and CC carry a 16-bit item and then a
// 16-bit or 32-bit value. Multi-byte numbers go low byte first, so 600 (0x0258) appears as 58 02.
TEST_F(VrxTest, EachWriteIsItsFramesExactly)
{
    // Block frames (CD, CF) have eight bytes after the length, then the data padded to an even
    // count. "ABCD" with its terminator is 5 bytes, so the count field says 05 00, one pad byte
    // follows, and the length is 8 + 6 = 0E. Volume 0x25 with mute set becomes A5, the mute being
    // bit 7. The combo flags lose their upper 16 bits: 0x00010023 goes out as 23 00.
    const std::vector<WriteCase> cases = {
        {"input select", [](VrxDeviceClass& v) { return v.set_input_select(11); }, {sent("04 00 CA 0B 01")}},
        {"hot plug", [](VrxDeviceClass& v) { return v.set_input_port_hpd(10, 1); }, {sent("04 00 CA 8A F9")}},
        {"32-bit item", [](VrxDeviceClass& v) { return v.set_diagnostic_param1(0x12345678); },
            {sent("08 00 CC F0 00 78 56 34 12")}},
        {"raw EDID request", [](VrxDeviceClass& v) { return v.set_raw_edid_req(1, 0); },
            {sent("08 00 CC D4 00 01 01 00 00")}},
        {"combo flags keep three words",
            [](VrxDeviceClass& v) { return v.set_edid_port_combo_flags(0x00010023); }, {sent("06 00 CC B8 00 23 00")}},
        {"parameter then execute", [](VrxDeviceClass& v) { return v.set_diag_src_ksvlist_size(3); },
            {sent("08 00 CC F0 00 01 03 00 00"), sent("04 00 CA 06 FA")}},
        {"16-bit port item", [](VrxDeviceClass& v) { return v.set_output_tmds_max_freq(0x12, 600); },
            {sent("06 12 CB A4 00 58 02")}},
        {"text with its terminator and a pad byte",
            [](VrxDeviceClass& v) { return v.set_edid_product_name("ABCD"); },
            {sent("0E 06 CD 02 00 80 00 05 00 41 42 43 44 00 00")}},
        {"audio descriptor 2", [](VrxDeviceClass& v) { return v.set_edid_audio_descriptor(2, 1, 2, 0x7F, 7); },
            {sent("04 02 CA 01 0C"), sent("04 02 CA 02 0D"), sent("04 02 CA 7F 0E"), sent("04 02 CA 07 0F")}},
        {"speaker allocation byte 4 sends nothing", [](VrxDeviceClass& v) { return v.set_edid_speaker_alloc_blk(4, 1); },
            {}},
        {"image gain: red, green, blue, go",
            [](VrxDeviceClass& v) {
                // Three different values show up a swapped colour: 10, 20 and 30 must arrive as
                // 0A, 14 and 1E at items C7, C9 and CB, before the final frame to item CD.
                AVXIO_RGBInfo_s gain {10, 20, 30};
                return v.set_image_gain(gain);
            },
            {sent("06 0C CB C7 00 0A 00"), sent("06 0C CB C9 00 14 00"), sent("06 0C CB CB 00 1E 00"),
                sent("04 0C CA 00 CD")}},
        {"flash data with checksum and pad",
            [](VrxDeviceClass& v) {
                // The last byte is the checksum, supplied by the caller and included in the count
                // of 5. It brings the sum to zero modulo 256: 1 + 2 + 3 + 4 = 0x0A, and 0x0A +
                // 0xF6 = 0x100.
                const char data[] = {1, 2, 3, 4, static_cast<char>(0xF6)};
                return v.set_flashwriter_download_data(0x1000, 5, data);
            },
            {sent("0E 01 CF 05 00 00 10 00 00 01 02 03 04 F6 00")}},
        {"CEC volume and mute", [](VrxDeviceClass& v) { return v.set_cec_amp_volume_mute(0x25, 1); },
            {sent("04 06 CA A5 05")}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case because all cases share one board and frames() returns everything
        // logged since the last clear.
        sim.clearLog();
        EXPECT_EQ(c.call(*vrx), ErrorCode_NO_ERROR);
        EXPECT_EQ(frames(), c.wire);
    }
}

// The two-frame setters do not stop when the parameter frame is refused: the execute frame still
// goes out and its result alone is returned. A caller therefore cannot learn from the return value
// that the parameter was lost.
TEST_F(VrxTest, ExecuteGoesOutAfterANakedParameterAndGivesItsResult)
{
    // Refuses the first request from here on, which is the parameter frame; its nine bytes show as
    // W(9).
    device("fault nak-request 1");
    sim.clearLog();
    EXPECT_EQ(vrx->set_diag_src_ksvlist_size(3), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames(), (Strings {kModule + "W(9) nak", sent("04 00 CA 06 FA")}));

    // Now the second request, the execute frame, is refused, and this time the error reaches the
    // caller.
    device("fault nak-request 2");
    sim.clearLog();
    EXPECT_EQ(vrx->set_diag_src_ksvlist_size(3), ErrorCode_I2C_MSTR_START_FAILED);
}

// The limit comes from the one-byte length: 8 header bytes + 246 data bytes = 254 (FE). With 247
// bytes the pad would make it 8 + 248 = 256, which no longer fits.
TEST_F(VrxTest, DataFramesStopAt246Bytes)
{
    const std::vector<UINT8> data(247, 0x5A);
    EXPECT_EQ(vrx->set_bulk_data_payload(246, data.data()), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames(), Strings {sent("FE 06 CD 03 00 10 00 F6 00 " + repeated("5A", 246))});

    sim.clearLog();
    EXPECT_EQ(vrx->set_bulk_data_payload(247, data.data()), ErrorCode_INVALID_PARAMETER);
    // 246 characters and the terminator make 247 bytes, so the longest text that fits has 245
    // characters.
    EXPECT_EQ(vrx->set_edid_product_name(std::string(246, 'x').c_str()), ErrorCode_INVALID_PARAMETER);
    EXPECT_EQ(vrx->set_edid_product_name(nullptr), ErrorCode_BAD_PARAMETER_NULL_POINTER);
    // Size and null checks come before any transfer, so a refused call leaves nothing on the bus.
    EXPECT_TRUE(frames().empty());
}

// ---------------------------------------------------------------- reads

TEST_F(VrxTest, ItemReadIsACombinedTransferForTheCountThenAPlainRead)
{
    // Pins item 0x01 of page 0x01 to 11, the value that the read must bring back.
    device("status 0x01 0x01 11");
    sim.clearLog();
    UINT8 input = 0;
    EXPECT_EQ(vrx->get_input_select_status(input), ErrorCode_NO_ERROR);
    EXPECT_EQ(input, 11);
    // The request and the one-byte reply count share one transfer. The plain read then takes one
    // byte more than the count: a count of 4 gives five bytes, four of reply and a trailing FF.
    EXPECT_EQ(frames(), (Strings {kModule + "W[04 01 C2 00 01] R[04] ok", kModule + "R[01 C2 0B 01 FF] ok"}));

    // The echo may come back with the write bit set.
    device("fault echo-write-bit");
    sim.clearLog();
    input = 0;
    EXPECT_EQ(vrx->get_input_select_status(input), ErrorCode_NO_ERROR);
    EXPECT_EQ(input, 11);
    // Opcode CA is C2 with bit 3 set, and the driver has to accept either as the echo of its
    // request.
    EXPECT_EQ(frames().back(), kModule + "R[01 CA 0B 01 FF] ok");
}

// Covers round trips at 8, 16 and 32 bits. The sink type is written at page 0x10 and its status
// read from page 0x11, which is why the pinned status below names 0x11.
TEST_F(VrxTest, SettingsReadBackAndStatusFollowsItsSetting)
{
    UINT32 alerts = 0;
    UINT16 freq = 0;
    UINT8 sinkType = 0;
    EXPECT_EQ(vrx->set_alert_config(0x03003C76), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_alert_config(alerts), ErrorCode_NO_ERROR);
    EXPECT_EQ(alerts, 0x03003C76u);
    EXPECT_EQ(vrx->set_output_tmds_max_freq(0x12, 600), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_output_tmds_max_freq(0x12, freq), ErrorCode_NO_ERROR);
    EXPECT_EQ(freq, 600);
    EXPECT_EQ(vrx->set_output_sink_type(0x10, 3), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_output_sink_type_status(0x10, sinkType), ErrorCode_NO_ERROR);
    EXPECT_EQ(sinkType, 3);
    // A pinned status no longer follows.
    device("status 0x11 0x01 5");
    EXPECT_EQ(vrx->get_output_sink_type_status(0x10, sinkType), ErrorCode_NO_ERROR);
    EXPECT_EQ(sinkType, 5);
    UINT8 volume = 0;
    UINT8 mute = 0;
    EXPECT_EQ(vrx->set_cec_amp_volume_mute(0x25, 1), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_cec_amp_volume_mute(volume, mute), ErrorCode_NO_ERROR);
    EXPECT_EQ(volume, 0x25);
    EXPECT_EQ(mute, 1);
}

// A count other than the expected one fails the read before the caller's variable is written. The
// rest of the reply is then drained with a 16-byte read, so that the next request does not meet
// leftovers.
TEST_F(VrxTest, ReplyOfTheWrongCountIsDrainedAndLeavesTheOutput)
{
    device("fault reply-count 5");
    sim.clearLog();
    UINT8 value = 0x77;
    // The mismatch message is printed only with I2C tracing on. The mask is global, so it is put
    // back to 0 before the checks that follow.
    qelTrace_setModuleMask(qelTrace_LEVEL_I2C);
    StdoutCapture capture;
    EXPECT_EQ(vrx->get_input_select_status(value), ErrorCode_INCONSISTENT_PARAMETERS);
    const std::string out = capture.finish();
    qelTrace_setModuleMask(0);
    // The received count comes first in the message, then the expected one.
    EXPECT_NE(out.find("ErrorCode_INCONSISTENT_PARAMETERS. 0x5, 0x4.  Recovering."), std::string::npos) << out;
    EXPECT_EQ(value, 0x77);
    // With a count of 5 the plain read takes 5 + 1 = 6 bytes, and the drain follows as a third
    // transfer.
    EXPECT_EQ(frames(), (Strings {kModule + "W[04 01 C2 00 01] R[05] ok", kModule + "R[01 C2 00 01 FF FF] ok",
                            kModule + "R[" + repeated("FF", 16) + "] ok"}));

    // A count past the reply buffer is cut to 16 bytes and still drained.
    device("fault reply-count 20");
    sim.clearLog();
    EXPECT_EQ(vrx->get_input_select_status(value), ErrorCode_INCONSISTENT_PARAMETERS);
    const Strings w = frames();
    ASSERT_EQ(w.size(), 3u);
    // Four reply bytes and twelve of FF make 16, the most this read takes however large the
    // announced count is.
    EXPECT_EQ(w[1], kModule + "R[01 C2 00 01 " + repeated("FF", 12) + "] ok");
    EXPECT_EQ(value, 0x77);
}

// Here the count is right (6) and only the echoed item differs, 3 instead of 2. The whole reply
// has already been read, so there is nothing to drain and the log ends after two transfers.
TEST_F(VrxTest, EchoOfAnotherItemIsRefusedWithoutADrain)
{
    device("fault echo-item 3");
    sim.clearLog();
    UINT16 detect = 0x7777;
    EXPECT_EQ(vrx->get_input_detect_status(detect), ErrorCode_INCONSISTENT_PARAMETERS);
    EXPECT_EQ(detect, 0x7777);
    EXPECT_EQ(frames(), (Strings {kModule + "W[04 01 C3 02 00] R[06] ok", kModule + "R[01 C3 03 00 00 00 FF] ok"}));
}

// Status lives one page above the port: port 0x12 is read at page 0x13 and port 0x14 at 0x15.
TEST_F(VrxTest, PortReadsUseTheStatusPageAndAbsentOutputsAnswerNothing)
{
    UINT8 state = 0;
    EXPECT_EQ(vrx->get_output_state_status(0x12, state), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames().front(), kModule + "W[04 13 C2 00 07] R[04] ok");
    sim.clearLog();
    // Two outputs: the third's status page answers a count of 0.
    EXPECT_EQ(vrx->get_output_state_status(0x14, state), ErrorCode_INCONSISTENT_PARAMETERS);
    EXPECT_EQ(frames().front(), kModule + "W[04 15 C2 00 07] R[00] ok");
}

// A block reply has eight header bytes before its data, so a request for 246 bytes announces 8 +
// 246 = 254 (FE). The driver refuses that reply and drains it as the third transfer.
TEST_F(VrxTest, BlockReadsUpTo245Bytes)
{
    device("block 0x40 0 " + repeated("0x11", 245) + " 0x22");
    sim.clearLog();
    std::vector<char> buf(246, 0);
    // A payload size of zero is accepted and reports success.
    EXPECT_EQ(vrx->get_bulk_data_payload_sts(0, reinterpret_cast<UINT8*>(buf.data())), ErrorCode_NO_ERROR);
    // Through the block form directly: 245 bytes arrive whole.
    EXPECT_EQ(vrx->read_status(0xC506, 0x40, 0, 245, buf.data()), ErrorCode_NO_ERROR);
    // The length is passed explicitly, so the comparison covers all 245 bytes and does not depend
    // on a terminator.
    EXPECT_EQ(std::string(buf.data(), 245), std::string(245, '\x11'));
    sim.clearLog();
    EXPECT_EQ(vrx->read_status(0xC506, 0x40, 0, 246, buf.data()), ErrorCode_INCONSISTENT_PARAMETERS);
    const Strings w = frames();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], kModule + "W[08 06 C5 40 00 00 00 F6 00] R[FE] ok");
    EXPECT_EQ(w[2].substr(0, kModule.size() + 2), kModule + "R[");
}

// The reset line is active low. While it is held, reads and writes fail with the same start error,
// since the module does not acknowledge its address, and the ready line stays low.
TEST_F(VrxTest, NothingAnswersWhileTheModuleIsHeldInReset)
{
    ASSERT_EQ(qelWriteGpio(PROC_HRSTn, 0), ErrorCode_NO_ERROR);
    UINT8 value = 0;
    EXPECT_EQ(vrx->get_input_select_status(value), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(vrx->set_input_select(11), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 0);
}

// ------------------------------------------------- reset, ready, alerts

TEST_F(VrxTest, ResetStartsTheFlashWriterAndTheApplicationRaisesItsReadyAlert)
{
    ASSERT_EQ(qelWriteGpio(PROC_HRSTn, 0), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 0);
    ASSERT_EQ(qelWriteGpio(PROC_HRSTn, 1), ErrorCode_NO_ERROR);
    advance(20);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 1);
    VrxVersionInfo_t version {};
    EXPECT_EQ(vrx->getVersionInfo(version), ErrorCode_NO_ERROR);
    EXPECT_EQ(version.release, 5);
    EXPECT_EQ(version.revision, 6);

    sim.clearLog();
    EXPECT_EQ(vrx->set_flashwriter_start_app(), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames(), Strings {sent("04 00 CA 00 8B")});
    // Ready drops as soon as the start command is sent, and the application needs the longer 300
    // ms of simulated time. The interrupt line is active low, so 1 here means that no alert is
    // signalled yet.
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 0);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 1);
    advance(300);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 1);
    EXPECT_EQ(vrx->getVersionInfo(version), ErrorCode_NO_ERROR);
    EXPECT_EQ(version.version, 62);
    EXPECT_EQ(version.release, 55);
    EXPECT_EQ(version.revision, 3);
    // The application's start leaves alert 0x200 pending, and that pulls the line low without any
    // alert having been configured by the test.
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 0);

    sim.clearLog();
    UINT32 alerts = 0;
    EXPECT_EQ(vrx->get_alert_status(alerts), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames().front(), kModule + "W[04 01 C4 04 00] R[08] ok");
    EXPECT_EQ(alerts, 0x200u);
    // Reading the alert status also clears it: the line is released, and the second read returns
    // 0. A caller must act on the value it got, because it cannot be fetched again.
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 1);
    EXPECT_EQ(vrx->get_alert_status(alerts), ErrorCode_NO_ERROR);
    EXPECT_EQ(alerts, 0u);

    sim.clearLog();
    EXPECT_EQ(vrx->set_alert_config(0x2), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames(), Strings {sent("08 00 CC 04 00 02 00 00 00")});
    // Selecting an input raises alert 0x10, but only 0x2 is enabled, so the line stays high.
    EXPECT_EQ(vrx->set_input_select(10), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 1);
    // The selection is pending all the same; enabled, it pulls the line.
    EXPECT_EQ(vrx->set_alert_config(0x12), ErrorCode_NO_ERROR);
    // The mask gates the line and not the recording of alerts. Enabling 0x12 (0x10 and 0x2) pulls
    // the line at once for the selection made earlier.
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 0);
    EXPECT_EQ(vrx->get_alert_status(alerts), ErrorCode_NO_ERROR);
    EXPECT_EQ(alerts, 0x10u);
}

// Anything configured before a reset must be sent again afterwards: the alert mask returns to
// 0x200 and the input selection to 0.
TEST_F(VrxTest, ResetReturnsSettingsAndAlertsToPowerOnValues)
{
    EXPECT_EQ(vrx->set_alert_config(0x10), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->set_input_select(12), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 0);
    ASSERT_EQ(qelWriteGpio(PROC_HRSTn, 0), ErrorCode_NO_ERROR);
    // Asserting reset releases the interrupt line immediately, even though the alert was never
    // read.
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 1);
    ASSERT_EQ(qelWriteGpio(PROC_HRSTn, 1), ErrorCode_NO_ERROR);
    advance(20);
    UINT32 enable = 0;
    // Starts at a value other than the expected 0, so the check proves that the read wrote it.
    UINT8 input = 0xFF;
    EXPECT_EQ(vrx->get_alert_config(enable), ErrorCode_NO_ERROR);
    EXPECT_EQ(enable, 0x200u);
    EXPECT_EQ(vrx->get_input_select(input), ErrorCode_NO_ERROR);
    EXPECT_EQ(input, 0);
}

// Runs the same driver on the board described by the UNIT_BOARD file, where the module's reset is
// wired differently from the default one-device setup.
class VrxOnTheUnitBoard : public VrxTest {
protected:
    VrxOnTheUnitBoard()
        : VrxTest(unitBoard())
    {
    }
    // Static because it is called to build the argument for the base constructor, before any part
    // of the fixture exists.
    static std::vector<std::string> unitBoard()
    {
        std::ifstream file(UNIT_BOARD);
        std::vector<std::string> commands;
        std::string line;
        while (std::getline(file, line)) {
            // Cuts a comment from '#' to the end of the line. Without a '#', find gives npos and
            // substr keeps the whole line.
            line = line.substr(0, line.find('#'));
            // Skips lines that are empty or hold only spaces, so just real commands reach the
            // simulator.
            if (line.find_first_not_of(' ') != std::string::npos) {
                commands.push_back(line);
            }
        }
        return commands;
    }
    // The power microcontroller's register 0x8B (8-bit address 0x48).
    ErrorCode_t writeVrxConfig(UINT8 value)
    {
        const UINT8 reg = 0x8B;
        return qelI2c_WriteData(1, 0x48, &reg, 1, &value, 1, nullptr);
    }
};

// On this board PROC_HRSTn has no effect on the module: it still answers and stays ready while
// that line is low. Writing 0x00 to the microcontroller's register holds the module in reset, and
// 0x04 lets it go.
TEST_F(VrxOnTheUnitBoard, OnlyThePowerMicrocontrollersLineResetsTheModule)
{
    UINT8 value = 0;
    ASSERT_EQ(qelWriteGpio(PROC_HRSTn, 0), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_input_select_status(value), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 1);

    ASSERT_EQ(writeVrxConfig(0x00), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_input_select_status(value), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 0);
    ASSERT_EQ(writeVrxConfig(0x04), ErrorCode_NO_ERROR);
    advance(20);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMRDY), 1);
    EXPECT_EQ(vrx->get_software_release_status(value), ErrorCode_NO_ERROR);
    // Release 5 is the flash writer's, not the application's 55, which proves that the module
    // really restarted.
    EXPECT_EQ(value, 5);
}

// ------------------------------------------------------------- flash writer

TEST_F(VrxTest, FlashWriterTakesCheckedFramesIntoItsImageAndReadsThemBack)
{
    EXPECT_EQ(vrx->set_flashwriter_start_flashwriter(), ErrorCode_NO_ERROR);
    advance(20);
    UINT8 status = 0;
    EXPECT_EQ(vrx->get_flashwriter_status(status), ErrorCode_NO_ERROR);
    EXPECT_EQ(status, 1);

    const char data[] = {1, 2, 3, 4, static_cast<char>(0xF6)};
    EXPECT_EQ(vrx->set_flashwriter_download_data(0x1000, 5, data), ErrorCode_NO_ERROR);
    // Only the four data bytes are stored. The checksum is used up by the check, and the fifth
    // location still reads FF.
    EXPECT_EQ(sim.must("device 1 0x5C image 0x1000 5"), Strings {"01 02 03 04 FF"});
    // Busy for a few polls, then ready again.
    EXPECT_EQ(vrx->get_flashwriter_status(status), ErrorCode_NO_ERROR);
    EXPECT_EQ(status, 0);
    // Bounded, so a module that never becomes ready fails the check below instead of hanging the
    // test.
    for (int i = 0; i < 5 && status == 0; ++i) {
        EXPECT_EQ(vrx->get_flashwriter_status(status), ErrorCode_NO_ERROR);
    }
    EXPECT_EQ(status, 1);

    sim.clearLog();
    char back[4] = {};
    EXPECT_EQ(vrx->read_status(0xC701, 4, 0x1000, back), ErrorCode_NO_ERROR);
    EXPECT_EQ(std::string(back, 4), std::string("\x01\x02\x03\x04", 4));
    const Strings w = frames();
    // Flash reads work byte by byte: one request, one read of the count (0C = 8 header bytes + 4
    // data bytes), then twelve single-byte reads, 1 + 1 + 12 = 14. The last of them is the final
    // data byte, 04.
    ASSERT_EQ(w.size(), 14u);
    EXPECT_EQ(w[0], sent("08 01 C7 04 00 00 10 00 00"));
    EXPECT_EQ(w[1], kModule + "R[0C] ok");
    EXPECT_EQ(w[13], kModule + "R[04] ok");

    device("fault reply-count 11");
    sim.clearLog();
    EXPECT_EQ(vrx->read_status(0xC701, 4, 0x1000, back), ErrorCode_INCONSISTENT_PARAMETERS);
    // With a count of 11 the driver still reads all the announced bytes, 1 + 1 + 11 = 13, and
    // refuses the reply without a further drain.
    EXPECT_EQ(frames().size(), 13u);

    // These bytes sum to 15, not to zero modulo 256, so the module discards the frame and the
    // image at 0x2000 stays FF.
    const char bad[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(vrx->set_flashwriter_download_data(0x2000, 5, bad), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_flashwriter_status(status), ErrorCode_NO_ERROR);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(sim.must("device 1 0x5C image 0x2000 1"), Strings {"FF"});
    char upload[4] = {};
    EXPECT_EQ(vrx->set_flashwriter_upload_data(0x1000, 4, upload), ErrorCode_NO_ERROR);
    // Compares with the bytes of the earlier successful read, so it also relies on the refused
    // read having left back unchanged.
    EXPECT_EQ(std::memcmp(upload, back, 4), 0);
}

// ------------------------------------------------------------- records

TEST_F(VrxTest, RecordReaderStopsAtItsFirstFailingRead)
{
    device("status 0x01 0x90 1");
    device("status 0x01 0xA0 16");
    device("status 0x01 0x92 7");
    // Each successful item read logs two transfers but counts as one request. The third request is
    // therefore the fifth log line, W(5) nak.
    device("fault nak-request 3");
    sim.clearLog();
    AVXIO_VideoInputInfo_s info {};
    // Marker values: if the reader carried on past the failure, these fields would change.
    info.copy_protect = 0x55;
    info.hres = 0x5555;
    EXPECT_EQ(vrx->get_video_input_status(info), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(info.sync, 1);
    EXPECT_EQ(info.timing, 16);
    EXPECT_EQ(info.copy_protect, 0x55);
    EXPECT_EQ(info.hres, 0x5555);
    EXPECT_EQ(info.device_error, ErrorCode_I2C_MSTR_START_FAILED);
    const Strings w = frames();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[4], kModule + "W(5) nak");
}

// This path fetches the whole record as one 24-byte block from offset 0x70. Byte n of the block
// holds n + 1, so each expected value shows its offset: timing 0x0403 comes from bytes 2 and 3,
// repetition 17 from byte 16, and hdcp_type 18 from byte 17.
TEST_F(VrxTest, SecondaryPathVideoBlockIsLittleEndianWithRepetitionBeforeHdcp)
{
    std::vector<UINT8> block(24);
    std::iota(block.begin(), block.end(), 1);
    std::string bytes;
    for (UINT8 b : block) {
        bytes += " " + std::to_string(b);
    }
    device("block 0x21 0x70" + bytes);
    sim.clearLog();
    AVXIO_VideoInputInfo_s info {};
    info.hdr = 0x99;
    EXPECT_EQ(vrx->get_inprpa_video_status(0x20, info), ErrorCode_NO_ERROR);
    EXPECT_EQ(frames().front(), kModule + "W[08 06 C5 21 00 70 00 18 00] R[20] ok");
    EXPECT_EQ(info.sync, 1);
    EXPECT_EQ(info.interlaced, 2);
    EXPECT_EQ(info.timing, 0x0403);
    EXPECT_EQ(info.hres, 0x0605);
    EXPECT_EQ(info.frame_rate, 0x0A09);
    EXPECT_EQ(info.repetition, 17);
    EXPECT_EQ(info.hdcp_type, 18);
    EXPECT_EQ(info.hdmi_video_3d_struct, 21);
    EXPECT_EQ(info.device_error, ErrorCode_NO_ERROR);
}

// The request asks for 14 bytes (0E), and the record keeps the first 13. The final 0xEE is there
// to reveal a copy that runs one byte too far, since raw[12] must be 10.
TEST_F(VrxTest, AudioInfoFrameTakesThirteenOfTheModulesFourteenBytes)
{
    device("infoframe aif 0x84 1 10 0x11 0x22 3 4 5 6 7 8 9 10 0xEE");
    sim.clearLog();
    AudioInfoFrame_s frame {};
    EXPECT_EQ(vrx->get_input_pkt_aif_status(0, frame), ErrorCode_NO_ERROR);
    EXPECT_TRUE(frame.dataValid);
    // Entries 0 and 1 are the read of the valid flag; the block request comes after them.
    EXPECT_EQ(frames()[2], kModule + "W[08 06 C5 05 00 40 00 0E 00] R[16] ok");
    EXPECT_EQ(frame.raw[0], 0x84);
    EXPECT_EQ(frame.raw[12], 10);
    // Both fields come from the byte 0x11 that follows the three header bytes: the channel count
    // from its low bits and the coding type from its high nibble.
    EXPECT_EQ(frame.channelCnt, 1);
    EXPECT_EQ(frame.codingType, 1);

    // The block is read whatever the flag says.
    device("infoframe avi off");
    AuxVideoInfoFrame_s avi {};
    avi.dataValid = true;
    avi.raw[0] = 0x55;
    EXPECT_EQ(vrx->get_input_pkt_avi_status(0, avi), ErrorCode_NO_ERROR);
    EXPECT_FALSE(avi.dataValid);
    // The old 0x55 is overwritten even though the frame is marked invalid, so callers must check
    // dataValid and not the contents.
    EXPECT_EQ(avi.raw[0], 0);
    UINT32 changes = 0;
    EXPECT_EQ(vrx->get_input_pkt_change_status(0, changes), ErrorCode_NO_ERROR);
    EXPECT_EQ(changes, 0x03u);
    EXPECT_EQ(vrx->get_input_pkt_change_status(0, changes), ErrorCode_NO_ERROR);
    // The change flags clear when read, like the alert status.
    EXPECT_EQ(changes, 0u);
}

// Unlike the parameter-then-execute setters, this sequence ends at the first refused frame. Blue
// and the final go frame are never sent, and the error is returned.
TEST_F(VrxTest, ImageGainStopsAtItsNakedSecondColour)
{
    device("fault nak-request 2");
    sim.clearLog();
    AVXIO_RGBInfo_s gain {10, 20, 30};
    EXPECT_EQ(vrx->set_image_gain(gain), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(frames(), (Strings {sent("06 0C CB C7 00 0A 00"), kModule + "W(7) nak"}));
}

TEST_F(VrxTest, ChannelStatusIsReadOnlyWhenTheModuleHasOne)
{
    AVXIO_AudioChannelStatus_s chsts {};
    chsts.raw[0] = 0x55;
    EXPECT_EQ(vrx->get_audio_input_channel_status(chsts), ErrorCode_NO_ERROR);
    EXPECT_FALSE(chsts.dataValid);
    EXPECT_EQ(chsts.raw[0], 0x55);
    device("status 0x01 0x50 1");
    device("block 0x01 0x51 0x06 0x00 0x00 0x02 0x0B 0x00");
    EXPECT_EQ(vrx->get_audio_input_channel_status(chsts), ErrorCode_NO_ERROR);
    EXPECT_TRUE(chsts.dataValid);
    EXPECT_EQ(chsts.samplePcm, 1);
    EXPECT_EQ(chsts.copyright, 1);
    EXPECT_EQ(chsts.audioFreq, 2);
    EXPECT_EQ(chsts.wordLength, 0x0B);
}

// ------------------------------------------------------- EDID and bulk

// Either half of a read of the bulk command's busy bit.
bool isBusyPoll(const std::string& line)
{
    // rfind with position 0 is a starts-with test. The second prefix stops after the value's first
    // digit, so replies with the busy bit set or clear both match.
    return line.rfind(kModule + "W[04 00 C2 00 0E] R[04]", 0) == 0 || line.rfind(kModule + "R[00 C2 0", 0) == 0;
}

// Sets a few recognisable fields and leaves the rest zero. The first and last bytes of vblk are
// marked so that a shifted or shortened copy shows.
AVXIO_EDID_HostData_s exampleEdid()
{
    AVXIO_EDID_HostData_s edid {};
    edid.productCode = 0x1234;
    edid.shortSerialNumber = 0x01020304;
    std::strcpy(edid.productName, "ABC");
    edid.audioDescriptors[0] = {0x01, 0x02, 0x7F, 0x07};
    edid.dolbyVisionVersion = 2;
    edid.hdr10plus = 1;
    edid.vblk[0] = 0x81;
    edid.vblk[39] = 0x42;
    return edid;
}

// The 200-byte record travels as two sections: the 40-byte video block first, as section 1, then
// the other 160 bytes as section 0. In each 16-byte header the second byte is the payload size (28
// or A0) and the fourth is the section number.
TEST_F(VrxTest, ParsedEdidGoesAsTheVideoBlockThenSectionZero)
{
    AVXIO_EDID_HostData_s edid = exampleEdid();
    EXPECT_EQ(vrx->set_parsed_edid(1, &edid), ErrorCode_NO_ERROR);
    const Strings w = frames();
    // Each section: busy polls (at least one), payload, header.
    std::vector<std::string> writes;
    // Separates plain writes from polls, because the number of polls depends on how long the
    // module is busy.
    for (const std::string& line : w) {
        if (line.find("R[") == std::string::npos) {
            writes.push_back(line);
        } else {
            EXPECT_TRUE(isBusyPoll(line)) << line;
        }
    }
    ASSERT_EQ(writes.size(), 4u) << ::testing::PrintToString(w);
    std::vector<UINT8> vblk(40, 0);
    vblk[0] = 0x81;
    vblk[39] = 0x42;
    EXPECT_EQ(writes[0], sent("30 06 CD 03 00 10 00 28 00 " + hex(vblk)));
    EXPECT_EQ(writes[1], sent("18 06 CD 03 00 00 00 10 00 02 28 81 01 01 " + repeated("00", 11)));
    // Offsets follow the layout the unpacking test uses: product code at 6, serial number at 8,
    // name at 32, descriptors from 64, numbers low byte first. Bytes 12 and 159 are expected as 0
    // although exampleEdid fills dolbyVisionVersion and hdr10plus.
    std::vector<UINT8> section0(160, 0);
    section0[6] = 0x34;
    section0[7] = 0x12;
    section0[8] = 0x04;
    section0[9] = 0x03;
    section0[10] = 0x02;
    section0[11] = 0x01;
    section0[32] = 'A';
    section0[33] = 'B';
    section0[34] = 'C';
    section0[64] = 0x01;
    section0[65] = 0x02;
    section0[66] = 0x7F;
    section0[67] = 0x07;
    EXPECT_EQ(writes[2], sent("A8 06 CD 03 00 10 00 A0 00 " + hex(section0)));
    EXPECT_EQ(writes[3], sent("18 06 CD 03 00 00 00 10 00 02 A0 81 00 01 " + repeated("00", 11)));

    // The module keeps the host's sections and gives them back.
    EXPECT_EQ(vrx->set_parsed_edid_req(0x81, 0), ErrorCode_NO_ERROR);
    UINT8 header[16] = {};
    EXPECT_EQ(vrx->get_bulk_data_header_sts(header), ErrorCode_NO_ERROR);
    EXPECT_EQ(hexList(header, 5), "02 A0 81 00 01");
    std::vector<UINT8> payload(160);
    EXPECT_EQ(vrx->get_bulk_data_payload_sts(160, payload.data()), ErrorCode_NO_ERROR);
    EXPECT_EQ(payload, section0);
}

// The busy bit is polled before the first payload, so on a timeout nothing has been written and
// every logged transfer is a poll.
TEST_F(VrxTest, ParsedEdidGivesUpWhenTheBulkCommandStaysBusy)
{
    device("fault bulk-busy stuck");
    sim.clearLog();
    AVXIO_EDID_HostData_s edid = exampleEdid();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vrx->set_parsed_edid(0, &edid), ErrorCode_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // Measured in real time, not on the simulator's clock, so this test really takes about half a
    // second.
    EXPECT_GE(took, std::chrono::milliseconds(490));
    for (const std::string& line : frames()) {
        EXPECT_TRUE(isBusyPoll(line)) << line;
    }
}

// Each raw byte equals its own offset, so an expected value names its source: descriptor 19's last
// byte is 64 + 19 * 4 + 3 = 143, and vblk[39] is 160 + 39 = 199.
TEST(VrxEdidRecord, ModulesParsedEdidUnpacksAtItsOffsetsAndKeepsTheReservedBytes)
{
    std::vector<UINT8> raw(200);
    std::iota(raw.begin(), raw.end(), 0);
    AVXIO_EDID_HostData_s edid {};
    edid.reserved1 = 0xEE;
    edid.reserved6[1] = 0xEE;
    VrxDeviceClass::convert_edid_raw_parsed_to_struct(raw.data(), &edid);
    EXPECT_EQ(edid.shortSerialNumber, 0x0B0A0908u);
    EXPECT_EQ(edid.productCode, 0x0706);
    EXPECT_EQ(edid.dolbyVisionVersion, 12);
    EXPECT_EQ(edid.hdr10plus, 159);
    EXPECT_EQ(edid.reserved1, 0xEE);
    EXPECT_EQ(edid.reserved6[1], 0xEE);
    EXPECT_EQ(edid.vblk[39], 199);
    EXPECT_EQ(edid.audioDescriptors[19].misc, 143);
    // Texts are cut at their terminator ("\x14\x15\x16\x17" has none).
    EXPECT_EQ(std::string(edid.mfrPnpId, 4), std::string("\x14\x15\x16\x17", 4));
    // Puts a terminator just after the first character of the name, which starts at offset 32. The
    // bytes after the cut must come out as zeros, not as the leftovers of the previous conversion.
    raw[33] = 0;
    VrxDeviceClass::convert_edid_raw_parsed_to_struct(raw.data(), &edid);
    EXPECT_EQ(edid.productName[0], 32);
    EXPECT_EQ(std::string(edid.productName + 1, 13), std::string(13, '\0'));
}

// Shows the order a caller follows: enable the bulk alert, request a block, wait for the line,
// read the alert, then the header, then the payload. The header gives the size (80 = 128 bytes)
// and the block number, so it should be checked before the payload is used.
TEST_F(VrxTest, SinkEdidArrivesBlockByBlockBehindTheBulkAlert)
{
    std::vector<UINT8> block1(128);
    std::iota(block1.begin(), block1.end(), 100);
    std::string bytes;
    for (UINT8 b : block1) {
        bytes += " " + std::to_string(b);
    }
    device("sink-edid 0 0 0 0xFF 0xFF 0xFF 0xFF 0xFF 0xFF 0");
    device("sink-edid 0 1" + bytes);
    EXPECT_EQ(vrx->set_alert_config(AVXIO_ALERT_BULK_DATA_READY_msk), ErrorCode_NO_ERROR);

    EXPECT_EQ(vrx->set_raw_edid_req(0, 1), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelReadGpio(PROC_VRX_HMINT), 0);
    UINT32 alerts = 0;
    EXPECT_EQ(vrx->get_alert_status(alerts), ErrorCode_NO_ERROR);
    EXPECT_EQ(alerts, AVXIO_ALERT_BULK_DATA_READY_msk);
    UINT8 header[16] = {};
    EXPECT_EQ(vrx->get_bulk_data_header_sts(header), ErrorCode_NO_ERROR);
    EXPECT_EQ(hexList(header, 16), "01 80 00 01 01 " + repeated("00", 11));
    std::vector<UINT8> payload(128);
    EXPECT_EQ(vrx->get_bulk_data_payload_sts(128, payload.data()), ErrorCode_NO_ERROR);
    EXPECT_EQ(payload, block1);

    EXPECT_EQ(vrx->set_raw_edid_req(0, 2), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_bulk_data_header_sts(header), ErrorCode_NO_ERROR);
    // The sink has no block 2. The request itself still succeeds, and the header reports this with
    // a size of 0 and a last byte of 00 where the delivered block had 01.
    EXPECT_EQ(hexList(header, 5), "01 00 00 02 00");
}

// -------------------------------------------------------- the main loop

TEST_F(VrxTest, HotPlugEventRaisesTheInputsLineOnTheNextPass)
{
    SysUiClass* ui = SysUiClass::getInstance();
    ASSERT_TRUE(ui->postEvent(AppEvent_HPD_HI, 0, 0x102, nullptr, false));
    sim.clearLog();
    StdoutCapture capture;
    ui->setHeartbeatPeriod(1);
    ui->mainEventPass();
    (void)capture.finish();
    EXPECT_EQ(frames(), Strings {sent("04 00 CA 82 F9")});
}

} // namespace
