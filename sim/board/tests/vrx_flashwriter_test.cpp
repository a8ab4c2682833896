// The VRX module's flash writer, in-process: what its status reads after
// each frame under each setting, where frames go, what download complete
// and the CPLD update start, and its faults. The updater's own tests run
// it end to end.
#include "BoardFixture.h"
#include "VrxModule.h"

#include <string>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
constexpr std::uint16_t kVrx = 0x5C;

class VrxFlashWriterModel : public BoardFixture {
protected:
    void SetUp() override
    {
        // The cases compare the model's deadlines to the millisecond.
        board.clock().hold();
        cmd("attach 1 0x5C vrx");
        set(0x8B, 0xAA); // into the flash writer
        cmd("clock advance 25");
    }

    void send(Bytes frame) { writeRegs(1, kVrx, std::move(frame)); }
    void set(std::uint8_t item, std::uint8_t value) { send({4, 0x00, 0xCA, value, item}); }
    // The flash writer's status: the value byte of the 8-bit read of 0x80.
    int status()
    {
        send({4, 0x01, 0xC2, 0, 0x80});
        std::vector<I2cMessage> m {R(kVrx, 5)};
        return xfer(1, m) == 0 ? m[0].data[3] : -1;
    }
    // The statuses read until one is neither busy (0) nor erasing (13), at
    // most `most`.
    Strings statuses(unsigned most = 6)
    {
        Strings seen;
        for (unsigned i = 0; i < most; ++i) {
            const int s = status();
            seen.push_back(std::to_string(s));
            if (s != 0 && s != 13) {
                break;
            }
        }
        return seen;
    }
    // One flash-data frame of `data` and its checksum at `address`.
    void frame(std::uint32_t address, Bytes data)
    {
        unsigned sum = 0;
        for (const std::uint8_t b : data) {
            sum += b;
        }
        data.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
        const auto length = static_cast<std::uint8_t>(data.size());
        Bytes f {0, 0x01, 0xCF, length, 0, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
        f.insert(f.end(), data.begin(), data.end());
        if (f.size() % 2 == 0) {
            f.push_back(0);
        }
        f[0] = static_cast<std::uint8_t>(f.size() - 1);
        send(f);
    }
    int line(int number) { return board.gpio().level(number); }
};

TEST_F(VrxFlashWriterModel, StatusAfterAFrameFollowsTheSettings)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> settings;
        const char* eraseDelay;
        std::uint32_t address;
        Strings statuses;
        const char* image;
    } cases[] = {
        {"plain", {}, "0", 0x1000, {"0", "0", "1"}, "01 02 03"},
        {"erase without extended status", {}, "1", 0x2000, {"0", "0", "0", "1"}, "01 02 03"},
        {"erase with extended status", {{0x88, 1}}, "1", 0x3000, {"13", "0", "0", "1"}, "01 02 03"},
        {"verify finds a difference", {{0x8F, 0xA5}}, "0", 0x4000, {"0", "0", "4"}, "FF FF FF"},
        {"verify with extended status", {{0x88, 1}, {0x8F, 0xA5}}, "0", 0x5000, {"0", "0", "11"}, "FF FF FF"},
    };
    for (const auto& c : cases) {
        for (const auto& [item, value] : c.settings) {
            set(item, value);
        }
        cmd(std::string("device 1 0x5C flashwriter erase-delay ") + c.eraseDelay);
        frame(c.address, {1, 2, 3});
        Strings seen;
        // An erase reads 13 or 0 for 10 ms: the clock moves past it.
        seen.push_back(std::to_string(status()));
        cmd("clock advance 20");
        const Strings rest = statuses();
        seen.insert(seen.end(), rest.begin(), rest.end());
        EXPECT_EQ(seen, c.statuses) << c.name;
        EXPECT_EQ(out("device 1 0x5C image " + std::to_string(c.address) + " 3"), Strings {c.image}) << c.name;
        set(0x8B, 0xAA); // a restart forgets the settings
        cmd("clock advance 25");
    }
}

TEST_F(VrxFlashWriterModel, DownloadCompleteStartsTheApplicationAfterTheJumpDelay)
{
    set(0x8D, 1);
    set(0x8A, 0);
    cmd("clock advance 9990");
    EXPECT_EQ(line(VrxModule::kReadyLine), 1);
    EXPECT_EQ(status(), 1); // still the flash writer
    cmd("clock advance 20");
    EXPECT_EQ(line(VrxModule::kReadyLine), 0); // the application starting
    cmd("clock advance 400");
    EXPECT_EQ(line(VrxModule::kReadyLine), 1);
    EXPECT_EQ(status(), 0); // no flash writer to answer

    // Without a delay the flash writer stays.
    set(0x8B, 0xAA);
    cmd("clock advance 25");
    set(0x8A, 0);
    cmd("clock advance 60000");
    EXPECT_EQ(status(), 1);
}

TEST_F(VrxFlashWriterModel, PortProcessorsHaveImagesOfTheirOwnWhileTheApplicationRuns)
{
    set(0x8B, 0x00);
    cmd("clock advance 400");
    frame(0x100, {9, 9});
    EXPECT_EQ(out("device 1 0x5C image 0x100 2"), Strings {"FF FF"}); // the application takes no frames
    set(0x8C, 65);
    frame(0x100, {7, 8});
    EXPECT_EQ(statuses(), (Strings {"0", "0", "1"}));
    EXPECT_EQ(out("device 1 0x5C flashwriter image 65 0x100 2"), Strings {"07 08"});
    EXPECT_EQ(out("device 1 0x5C flashwriter image 64 0x100 2"), Strings {"FF FF"});
    EXPECT_EQ(out("device 1 0x5C image 0x100 2"), Strings {"FF FF"});
}

TEST_F(VrxFlashWriterModel, TheCpldUpdateIsBusyForItsTimeThenGivesItsResult)
{
    cmd("device 1 0x5C flashwriter cpld 1000 4");
    set(0x8C, 116);
    EXPECT_EQ(status(), 0);
    cmd("clock advance 999");
    EXPECT_EQ(status(), 0);
    cmd("clock advance 2");
    EXPECT_EQ(status(), 4);
}

TEST_F(VrxFlashWriterModel, FaultsChosenStatusBusyForEverAndRefusedReads)
{
    cmd("device 1 0x5C flashwriter fault-status 2 6");
    frame(0x0, {1});
    EXPECT_EQ(statuses(), (Strings {"0", "0", "1"}));
    frame(0x10, {2});
    EXPECT_EQ(statuses(), (Strings {"0", "0", "6"}));
    EXPECT_EQ(out("device 1 0x5C image 0x10 1"), Strings {"FF"});
    frame(0x20, {3});
    EXPECT_EQ(statuses(), (Strings {"0", "0", "1"})); // the fault was one frame's

    cmd("device 1 0x5C flashwriter busy-forever on");
    EXPECT_EQ(statuses(10), Strings(10, "0"));
    cmd("device 1 0x5C flashwriter clear");
    cmd("device 1 0x5C flashwriter nak-status on");
    EXPECT_EQ(status(), -1);
    cmd("device 1 0x5C flashwriter clear");
    EXPECT_EQ(status(), 1);
}

} // namespace
} // namespace boardsim::test
