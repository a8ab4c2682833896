// The firmware updater's and the flash-writer menu's tests in process: the
// unit's simulated board discovered (so the module's reset and the watchdog
// go through the power microcontroller), the VRX driver at the module's
// address, and what an action prints, as lines and raw. Runs in the sandbox.
#pragma once

#include "FwHex.h"
#include "StdoutCapture.h"
#include "UnitBoard.h"
#include "VrxDevice.h"
#include "VrxMenusFixture.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <filesystem>
#include <functional>
#include <stdlib.h>
#include <string>
#include <utility>
#include <vector>

class FwBoardTest : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        StdoutCapture quiet;
        (void)HwCtrl::getInstance()->initialize();
        VrxDeviceClass::getInstance()->set_i2c_address(AVXIO_I2C_ADDRESS_1);
        // Sandboxed tests may share /tmp and their process ids.
        char dir[] = "/tmp/fwboard-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        sim.clearLog();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        UnitBoard::TearDown();
    }

    void device(const std::string& command) { sim.must("device 1 0x5C " + command); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // What `action` printed, as lines; `raw` keeps it as it came.
    fwhex::Strings lines(const std::function<void()>& action)
    {
        const std::string trace = dir_ + "/trace";
        EXPECT_EQ(qelTrace_init(trace.c_str()), 0);
        action();
        qelTrace_term();
        raw = readFile(trace.c_str());
        return vrxmenus::linesOf(raw);
    }

    // The bytes written to the module since the log was cleared.
    fwhex::Strings writes() { return fwhex::moduleWrites(sim.log("i2c 1 0x5C ")); }

    // The simulator's log with times: (microseconds, text).
    std::vector<std::pair<long long, std::string>> timedLog()
    {
        std::vector<std::pair<long long, std::string>> out;
        for (const std::string& line : sim.must("log")) {
            const std::size_t first = line.find(' ');
            const std::size_t second = line.find(' ', first + 1);
            const std::string time = line.substr(first + 1, second - first - 1);
            const std::size_t dot = time.find('.');
            out.emplace_back(std::stoll(time.substr(0, dot)) * 1000000 + std::stoll(time.substr(dot + 1)),
                line.substr(second + 1));
        }
        return out;
    }

    // The power microcontroller's VRX configuration register (0x8B) as
    // written: (microseconds, value).
    std::vector<std::pair<long long, unsigned>> vrxConfigWrites()
    {
        const std::string prefix = "i2c 1 0x24 W[8B ";
        std::vector<std::pair<long long, unsigned>> out;
        for (const auto& [time, text] : timedLog()) {
            if (text.rfind(prefix, 0) == 0) {
                out.emplace_back(time, std::stoul(text.substr(prefix.size(), 2), nullptr, 16));
            }
        }
        return out;
    }

    std::string raw; // what the last `lines` printed

private:
    std::string dir_;
};
