// Numbers that no word can take, posted on /mq__console as any local process
// can and run by the main loop on the unit's simulated board: each word
// answers with its usage or its error (or, where it has neither, with what
// it reports without a number), prints no success, and nothing reaches the
// board, the QDM module or the controller-state service; a later look at
// the setting finds it unchanged. Runs in the sandbox: it writes
// /var/lib/verdane and the unit's queues.
#include "AvCtrl.h"
#include "ControllerOnBoard.h"
#include "ManualClock.h"
#include "QueueMessages.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "mso/mso.h"
#include "unit_queues.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class ConsoleNumbersOnBoard : public ControllerOnBoard {
protected:
    void SetUp() override
    {
        ControllerOnBoard::SetUp();
        ui = SysUiClass::getInstance();
        mq_attr attr {};
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = 1024;
        console = mq_open(UNIT_QUEUE_CONSOLE_NAME, O_RDWR | O_CREAT, 0660, &attr);
        ASSERT_NE(console, static_cast<mqd_t>(-1)) << std::strerror(errno);
        blockStdinRead();
        ui->setHeartbeatPeriod(0);
        pass(); // the first pass opens the queue
        (void)takeQueueMessages(MQ__MSO_NAME);
        sim.clearLog();
    }
    void TearDown() override
    {
        ui->setHeartbeatPeriod(HEARTBEAT_PERIOD);
        mq_close(console);
        ControllerOnBoard::TearDown();
    }
    std::string pass()
    {
        StdoutCapture capture;
        ui->mainEventPass();
        return capture.finish();
    }
    // The line through the queue and one pass of the main loop: what it
    // printed.
    std::string post(const char* line)
    {
        EXPECT_EQ(mq_send(console, line, std::strlen(line), 1), 0) << line;
        return pass();
    }
    // What reached a device: I2C writes (a register read, W[register]
    // R[value], is none: the loop's own volume-chip check reads), GPIO
    // levels set, QDM commands.
    Strings boardWrites()
    {
        Strings out;
        for (const std::string& entry : sim.log("")) {
            const bool written = has(entry, " W[") && !has(entry, " R[");
            if (written || has(entry, " value ") || has(entry, ": command \"")) {
                out.push_back(entry);
            }
        }
        return out;
    }
    static Strings mso()
    {
        return takeQueueTexts(MQ__MSO_NAME);
    }

    ManualClock clock;
    SysUiClass* ui = nullptr;
    mqd_t console = static_cast<mqd_t>(-1);
};

struct RefusedCase {
    const char* line;
    const char* answer; // the usage, error or no-number report
    const char* success; // the line the word prints when it acts
    const char* check; // a word that shows the setting afterwards, or null
    const char* unchanged; // what that word shows
};

TEST_F(ConsoleNumbersOnBoard, ANumberNoWordCanTakeChangesNothing)
{
    // The settings that the looks afterwards show.
    (void)post("dtest 0");
    (void)post("cvc 7");
    (void)post("sur mute 350");
    (void)mso();
    const RefusedCase cases[] = {
        {"dtest -99999999999", "delay test value is currently zero", "accepted", "dtest",
            "delay test value is currently zero"},
        {"cvc 99999999999", "cvc commands:", "VC check period set", "cvc", "Volume Control period is 7."},
        {"trima 99999999999 3", "Usage: trima", "Set analog trim", nullptr, nullptr},
        {"trima 3 1e39", "Usage: trima", "Set analog trim", nullptr, nullptr},
        {"pdelay 99999999999", "Usage: pdelay", "Setting power down delay", nullptr, nullptr},
        {"edid 99999999999", "Usage: edid", "Setting EDID to match", nullptr, nullptr},
        {"sur mute -1", "The system is muted for 350ms", "Set surround mute period", "sur mute",
            "The system is muted for 350ms"},
        {"sur mute 4294967296", "The system is muted for 350ms", "Set surround mute period", nullptr, nullptr},
        {"clearDelTrim 99999", "Slot 99999 is invalid", "cleared slot", nullptr, nullptr},
        {"clearDelTrim 99999999999", "Usage: clearDelTrim", "cleared slot", nullptr, nullptr},
        {"trigger 1FFFFFFFFF", "Usage: trigger", "Trigger bits set", nullptr, nullptr},
        {"gpio 4294967297 1", "You must specify a GPIO pin", "Set GPIO pin", nullptr, nullptr},
        {"etl 99999999999", "Supported avDirector trace levels", "Set ZIDU trace level", nullptr, nullptr},
        {"vc 12 zz", "Map byte must be specified", "write data", nullptr, nullptr},
        {"8416 100000000", "Usage: 8416", "Read CS8416 register", nullptr, nullptr},
        {"mv 1e39", "Master volume is at", "setUserVolume_db", nullptr, nullptr},
        {"sorel mso 1 99999999999", "Didn't receive 2 values on sorel mso", "sending Sorel MSO update", nullptr,
            nullptr},
        {"slotInfo 99999999999", "slot number must be specified", "Clearing invalid slot", nullptr, nullptr},
    };
    for (const RefusedCase& c : cases) {
        sim.clearLog();
        const std::string out = post(c.line);
        EXPECT_TRUE(has(out, c.answer)) << c.line << "\n" << out;
        EXPECT_FALSE(has(out, c.success)) << c.line << "\n" << out;
        EXPECT_EQ(boardWrites(), Strings {}) << c.line;
        EXPECT_EQ(mso(), Strings {}) << c.line;
        if (c.check != nullptr) {
            EXPECT_TRUE(has(post(c.check), c.unchanged)) << c.line;
        }
    }
}

// Where the word itself masks a number it read, that stays.
TEST_F(ConsoleNumbersOnBoard, PowerDownDelayStillTakesTheLowSixBits)
{
    const std::string out = post("pdelay 70");
    EXPECT_TRUE(has(out, "Setting power down delay to 6 seconds.\n")) << out;
    EXPECT_EQ(sim.log("i2c 1 0x24 W[82"), (Strings {"i2c 1 0x24 W[82 06] ok"}));
}

// The forms the room-correction server sends are read as before.
TEST_F(ConsoleNumbersOnBoard, TheServersFormsStillWork)
{
    (void)post("mv -30.0");
    float master = 0.0F;
    AvCtrlClass::getInstance()->getMasterVolume_dB(master);
    EXPECT_FLOAT_EQ(master, -30.0F);
    (void)mso();
    const std::string out = post("sorel mso 1 3");
    EXPECT_TRUE(has(out, "sending Sorel MSO update with active 1 and slot 3.\n")) << out;
    EXPECT_EQ(mso().size(), 2U);
}

} // namespace
