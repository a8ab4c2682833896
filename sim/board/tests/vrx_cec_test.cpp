// The VRX module model's CEC engine on bus 1, in-process: its reports of
// enable and system-audio changes (and holding them back), the acknowledge,
// the scripted events and the refusal of bad control commands. The
// controller's own tests run it end to end.
#include "BoardFixture.h"
#include "VrxModule.h"

#include <string>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kVrx = 0x5C;
constexpr std::uint32_t kAlertCec = 0x40;

class VrxCecModel : public BoardFixture {
protected:
    void SetUp() override
    {
        cmd("attach 1 0x5C vrx");
        // Every alert enabled.
        send({8, 0x00, 0xCC, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    }

    void send(Bytes frame) { writeRegs(1, kVrx, std::move(frame)); }
    void set8(std::uint8_t item, std::uint8_t value) { send({4, 0x06, 0xCA, value, item}); }
    // A status read of `item` on `page`, `width` bits: the reply's value.
    // 8-bit requests and replies carry the value before the item; the
    // wider ones the item first and the value after it.
    std::uint32_t status(std::uint8_t page, std::uint8_t item, int width = 8)
    {
        if (width == 8) {
            send({4, page, 0xC2, 0, item});
            std::vector<I2cMessage> m {R(kVrx, 5)};
            EXPECT_EQ(xfer(1, m), 0);
            return m[0].data[3];
        }
        const std::size_t bytes = static_cast<std::size_t>(width) / 8;
        send({4, page, static_cast<std::uint8_t>(width == 16 ? 0xC3 : 0xC4), item, 0});
        std::vector<I2cMessage> m {R(kVrx, static_cast<std::uint16_t>(5 + bytes))};
        EXPECT_EQ(xfer(1, m), 0);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint32_t>(m[0].data[5 + i]) << (8 * i);
        }
        return value;
    }
    std::uint32_t events() { return status(0x07, 0x00, 32); }
    std::uint32_t alerts() { return status(0x01, 0x04, 32); }
};

TEST_F(VrxCecModel, ChangesOfEnableAndSystemAudioAreReported)
{
    set8(0x04, 0x03);
    EXPECT_EQ(status(0x07, 0x04), 0x03u) << "the status follows the setting";
    EXPECT_EQ(alerts() & kAlertCec, kAlertCec);
    EXPECT_EQ(events(), 0x01u);
    EXPECT_EQ(events(), 0x00u) << "the event word clears when read";
    set8(0x04, 0x03);
    EXPECT_EQ(events(), 0x00u) << "no change, no report";

    set8(0x0C, 0x01);
    EXPECT_EQ(events(), 0x40u);
    EXPECT_EQ(status(0x07, 0x0C), 0x01u);
    // Without the amplifier function a change is not reported.
    set8(0x04, 0x01);
    (void)events();
    set8(0x0C, 0x00);
    EXPECT_EQ(events(), 0x00u);
}

TEST_F(VrxCecModel, HeldBackReportsStillChangeTheStatus)
{
    cmd("device 1 0x5C cec reports enable off");
    cmd("device 1 0x5C cec reports sysaudio off");
    set8(0x04, 0x03);
    set8(0x0C, 0x01);
    EXPECT_EQ(events(), 0x00u);
    EXPECT_EQ(alerts() & kAlertCec, 0u);
    EXPECT_EQ(status(0x07, 0x04), 0x03u);
    EXPECT_EQ(status(0x07, 0x0C), 0x01u);
    // The acknowledge sets the mode status and reports nothing.
    set8(0x07, 0x00);
    EXPECT_EQ(status(0x07, 0x0C), 0x00u);
    EXPECT_EQ(events(), 0x00u);
}

TEST_F(VrxCecModel, ScriptedEventsSetTheirStatusItemsFirst)
{
    cmd("device 1 0x5C cec event 0x0188 key=0x41 input=12 map=0x1234 lang=eng");
    EXPECT_EQ(alerts() & kAlertCec, kAlertCec);
    EXPECT_EQ(status(0x07, 0x0A), 0x41u);
    EXPECT_EQ(status(0x07, 0x0D), 12u);
    EXPECT_EQ(status(0x07, 0x56, 16), 0x1234u);
    EXPECT_EQ(events(), 0x0188u);
    cmd("device 1 0x5C cec earc 2 1");
    EXPECT_EQ(alerts(), 0x400u);
    EXPECT_EQ(status(0x01, 0xE1), 2u);
    EXPECT_EQ(status(0x01, 0xE2), 1u);
    cmd("device 1 0x5C cec tv-edid 1 0x2100 3");
    EXPECT_EQ(alerts(), 1u << 24);
    EXPECT_EQ(status(0x11, 0xBA), 1u);
    EXPECT_EQ(status(0x11, 0xB8, 16), 0x2100u);
    EXPECT_EQ(status(0x11, 0xB6), 1u);
    EXPECT_EQ(status(0x11, 0xB7), 3u);
    EXPECT_EQ(status(0x11, 0xAF), 0x04u);
    EXPECT_EQ(status(0x11, 0xAF), 0x00u);
}

TEST_F(VrxCecModel, BadControlCommandsAreRefusedAndChangeNothing)
{
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"device 1 0x5C cec", "usage: cec"},
        {"device 1 0x5C cec teleport", "usage: cec"},
        {"device 1 0x5C cec reports enable maybe", "usage: cec reports"},
        {"device 1 0x5C cec event", "usage: cec event"},
        {"device 1 0x5C cec event 0x80 input=12 colour=3", "unknown CEC status 'colour'"},
        {"device 1 0x5C cec event 0x80 input=256", "input"},
        {"device 1 0x5C cec event 0x80 input=", "input"},
        {"device 1 0x5C cec event 0x100 lang=english", "three or four letters"},
        {"device 1 0x5C cec earc 2", "usage: cec earc"},
        {"device 1 0x5C cec earc 2 300", "mode"},
        {"device 1 0x5C cec tv-edid 2 0x1000", "valid"},
        {"device 1 0x5C cec tv-edid 1 0x10000", "physical address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandResult r = commands.run(c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
    EXPECT_EQ(alerts(), 0u);
    EXPECT_EQ(status(0x07, 0x0D), 0u) << "a refused event sets none of its items";
}

} // namespace
} // namespace boardsim::test
