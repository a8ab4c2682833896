// The power microcontroller's register access on the simulated board: the
// bytes each access puts on bus 1 and what comes back.
#include "PMCU_commands.h"
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "qelBoard.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class PowerMcuAccess : public SimulatedBoard {
protected:
    PowerMcuAccess()
        : SimulatedBoard({"attach 1 0x24 pmcu"})
    {
    }
    // The controller is one object for the whole process, so what it remembers carries over from
    // test to test, while the simulated board is set up by the fixture.
    HwCtrl* hw = HwCtrl::getInstance();
};

TEST(HwCtrlSingleton, StartsWithTheVrxShadowUnset)
{
    HwCtrl* hw = HwCtrl::getInstance();
    EXPECT_EQ(hw, HwCtrl::getInstance());
    EXPECT_EQ(hw->vrx430cfgShadow(), 0xFF);
}

TEST_F(PowerMcuAccess, IrCodesAreFiveFourByteWrites)
{
    // Each write carries its register, 0x86 to 0x8A in argument order, then the first argument, a
    // zero, and the code with its low byte first: 0x36C9 goes out as C9 36.
    EXPECT_EQ(hw->writePowerMCU_IrCode(0, 0x36C9, 0x26D9, 0x25DA, 0x02FD, 0x0AF5), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(),
        (Strings {"i2c 1 0x24 W[86 00 00 C9 36] ok", "i2c 1 0x24 W[87 00 00 D9 26] ok",
            "i2c 1 0x24 W[88 00 00 DA 25] ok", "i2c 1 0x24 W[89 00 00 FD 02] ok",
            "i2c 1 0x24 W[8A 00 00 F5 0A] ok"}));
}

TEST_F(PowerMcuAccess, IrCodeWritesAreAllTriedWhenOneFails)
{
    // Only the first write is refused. The call still returns no error, so the printed text is the
    // one sign of the failure.
    sim.must("fault 1 0x24 nak 1");
    sim.clearLog();
    StdoutCapture capture;
    EXPECT_EQ(hw->writePowerMCU_IrCode(1, 0x04FB, 0, 0, 0x08F7, 0x09F6), ErrorCode_NO_ERROR);
    const std::string out = capture.finish();
    EXPECT_NE(out.find("board/proc/PROC_board."), std::string::npos) << out;
    EXPECT_NE(out.find(":  Error 0x1e writing IrCode to MCU register."), std::string::npos) << out;
    const Strings w = wire();
    ASSERT_EQ(w.size(), 5u);
    // A refused write is logged with its length instead of its bytes; the five are the register
    // and four bytes of data.
    EXPECT_EQ(w[0], "i2c 1 0x24 W(5) nak");
    EXPECT_EQ(w[4], "i2c 1 0x24 W[8A 01 00 F6 09] ok");
}

TEST_F(PowerMcuAccess, IrRegistersReadTwoBytesLowFirst)
{
    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    sim.clearLog();
    UINT8 data[2] = {};
    EXPECT_EQ(hw->readPowerMCU(PMCU_ADDR_IR_READ_ADDR, data), ErrorCode_NO_ERROR);
    // The low byte arrives first: 0x36 * 256 + 0xC9 = 0x36C9.
    EXPECT_EQ(data[1] * 256 + data[0], 0x36C9);
    EXPECT_EQ(hw->readPowerMCU(PMCU_ADDR_IR_READ_CMD, data), ErrorCode_NO_ERROR);
    EXPECT_EQ(data[1] * 256 + data[0], 0x0BF4);
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W[03] R[C9 36] ok", "i2c 1 0x24 W[04] R[F4 0B] ok"}));
}

TEST_F(PowerMcuAccess, FailedReadLeavesTheCallersBytes)
{
    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    sim.must("fault 1 0x24 short 1");
    // Two distinct values that the scripted answer does not contain, so a partial copy of the
    // short read would show.
    UINT8 data[2] = {0x55, 0x66};
    StdoutCapture capture;
    EXPECT_EQ(hw->readPowerMCU(PMCU_ADDR_IR_READ_ADDR, data), ErrorCode_I2C_READ_ERROR);
    EXPECT_NE(capture.finish().find(":  Error 0x17 reading MCU register 3."), std::string::npos);
    EXPECT_EQ(data[0], 0x55);
    EXPECT_EQ(data[1], 0x66);
}

TEST_F(PowerMcuAccess, WritesAreOneMessageOfRegisterAndValue)
{
    EXPECT_EQ(hw->writePowerMCU(PMCU_ADDR_PWR_VA_ENABLE, 1), ErrorCode_NO_ERROR);
    EXPECT_EQ(hw->writePowerMCU(PMCU_ADDR_WATCHDOG_STROKE, 3), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W[85 01] ok", "i2c 1 0x24 W[8F 03] ok"}));
    // The write has its effect on the board as well: the simulated supply follows the value 1
    // written to register 0x85.
    EXPECT_EQ(sim.must("net analog-power"), Strings {"net analog-power 1"});

    // With the device gone nothing acknowledges the address, so the write fails at its start.
    sim.must("detach 1 0x24");
    StdoutCapture capture;
    EXPECT_EQ(hw->writePowerMCU(PMCU_ADDR_830_IS_UP, 0), ErrorCode_I2C_MSTR_START_FAILED);
    const std::string out = capture.finish();
    EXPECT_NE(out.find(":  Error 0x1e writing to MCU register."), std::string::npos) << out;
}

TEST_F(PowerMcuAccess, RevisionIsReadIntoTheBoardController)
{
    sim.must("device 1 0x24 revision 5");
    UINT8 ver = 0;
    EXPECT_EQ(hw->readMcuRevision(ver), ErrorCode_NO_ERROR);
    EXPECT_EQ(ver, 5);
    // The one read serves both: the caller's variable is filled and the controller keeps the value
    // for later queries.
    EXPECT_EQ(hw->mcuRevision(), 5);
    EXPECT_EQ(wire(), Strings {"i2c 1 0x24 W[01] R[05] ok"});
}

TEST_F(PowerMcuAccess, IdleServiceLineCostsNoI2cTraffic)
{
    // A non-zero start value shows that the status is set to 0 even when no service is wanted.
    UINT8 status = 0xAA;
    EXPECT_FALSE(hw->getMcuServiceReqest(status));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(hw->getMcuServiceReqest(status));
    // The request is seen on a line of its own, so asking in each pass of the loop costs nothing
    // on the bus while the line is idle.
    EXPECT_TRUE(wire().empty());
}

TEST_F(PowerMcuAccess, ScriptedIrEventHoldsTheLineLowUntilTheStatusIsRead)
{
    UINT8 status = 0;
    EXPECT_FALSE(hw->getMcuServiceReqest(status));
    sim.must("device 1 0x24 ir 0x36C9 0x4DB2");
    sim.must("device 1 0x24 knob 1");
    EXPECT_TRUE(hw->getMcuServiceReqest(status));
    // Both events are reported by a single read of the status, 0x0C, which holds the two bits
    // together.
    EXPECT_EQ(status, PMCU_STAT_IR_CMD_AVAIL | PMCU_STAT_ROTATION_CHANGED);
    // Reading the status released the line, so the same events are not reported a second time.
    EXPECT_FALSE(hw->getMcuServiceReqest(status));
    EXPECT_EQ(status, 0);
    // Four questions, one read: the bus is used only when the line is low.
    EXPECT_EQ(wire(), Strings {"i2c 1 0x24 W[00] R[0C] ok"});
    // The second event finds the line already low, so there is one falling and one rising change,
    // not two of each.
    EXPECT_EQ(sim.log("gpio 194 level"), (Strings {"gpio 194 level 0 by pmcu", "gpio 194 level 1 by pmcu"}));
}

} // namespace
