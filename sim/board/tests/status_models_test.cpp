// What the status servicing's tests script on the models: a register that
// gives a list of values one per read, and the VRX application restarting
// by itself.
#include "BoardFixture.h"
#include "VrxModule.h"

#include <string>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class StatusModels : public BoardFixture { };

TEST_F(StatusModels, ARegisterGivesItsListOneValuePerReadThenKeepsTheLast)
{
    cmd("attach 2 0x4C cs42528");
    cmd("device 2 0x4C reads 0x20 0x80 0x00 0x01");
    EXPECT_EQ(readRegs(2, 0x4C, 0x20, 1), Bytes {0x80});
    // A read that runs on takes the next register's value for that one.
    EXPECT_EQ(readRegs(2, 0x4C, 0x20, 2), (Bytes {0x00, 0x00}));
    EXPECT_EQ(readRegs(2, 0x4C, 0x20, 1), Bytes {0x01});
    EXPECT_EQ(readRegs(2, 0x4C, 0x20, 1), Bytes {0x01});

    cmd("device 2 0x4C reads 0x20 0x00 0x80 cycle");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readRegs(2, 0x4C, 0x20, 1), Bytes {0x00});
        EXPECT_EQ(readRegs(2, 0x4C, 0x20, 1), Bytes {0x80});
    }
    cmd("device 2 0x4C reads 0x20 off");
    EXPECT_EQ(readRegs(2, 0x4C, 0x20, 1), Bytes {0x01}) << "the value before the cycle";

    for (const char* bad : {"reads 0x20", "reads 0x20 cycle", "reads 0x99 1", "reads 0x20 0x100"}) {
        EXPECT_FALSE(commands.run(std::string("device 2 0x4C ") + bad).ok) << bad;
    }
}

TEST_F(StatusModels, TheVrxApplicationRestartsWithoutAResetAndAnnouncesItself)
{
    cmd("attach 1 0x5C vrx");
    // An alert the host enabled, pending: the restart forgets both.
    writeRegs(1, 0x5C, {8, 0x00, 0xCC, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00});
    cmd("device 1 0x5C alert 0x2");
    EXPECT_EQ(board.gpio().level(VrxModule::kInterruptLine), 0);
    board.log().clear();
    cmd("device 1 0x5C restart");
    EXPECT_EQ(board.gpio().level(VrxModule::kReadyLine), 0);
    EXPECT_EQ(board.gpio().level(VrxModule::kInterruptLine), 1);
    board.advance(300 * kMillisecond);
    EXPECT_EQ(board.gpio().level(VrxModule::kReadyLine), 1);
    EXPECT_EQ(board.gpio().level(VrxModule::kInterruptLine), 0) << "the ready alert";
    EXPECT_TRUE(logTexts("gpio 192").empty()) << "no reset line moved";
    bool pending = false;
    for (const std::string& line : out("devices")) {
        pending = pending || line.find("application, reset by GPIO 192, alerts pending 0x00000200 enabled 0x00000200") != std::string::npos;
    }
    EXPECT_TRUE(pending) << testing::PrintToString(out("devices"));
}

} // namespace
} // namespace boardsim::test
