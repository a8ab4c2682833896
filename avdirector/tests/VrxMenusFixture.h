// The VRX service menus in process: the simulated board with the VRX model,
// fresh menus, the keyboard a raw pseudo-terminal as standard input (one
// poll per key), the trace to a file. Texts are compared without colour
// sequences and time stamps; the wire is the simulator's log.
#pragma once

#include "MainApp.h"
#include "PendingCalls.h"
#include "SimulatedBoard.h"
#include "TempDir.h"
#include "qelTrace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace vrxmenus {


using Strings = std::vector<std::string>;

inline const std::string kModule = "i2c 1 0x5C ";
inline constexpr char kYellow[] = "\033[33m";
inline constexpr char kRed[] = "\033[31m";

inline std::string sent(const std::string& bytes)
{
    return kModule + "W[" + bytes + "] ok";
}

// The text without its colour sequences (ESC [ digits and ; ... m).
inline std::string withoutColours(const std::string& raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < raw.size() && (std::isdigit(static_cast<unsigned char>(raw[end])) != 0 || raw[end] == ';')) {
                ++end;
            }
            if (end < raw.size() && raw[end] == 'm') {
                i = end;
                continue;
            }
        }
        text += raw[i];
    }
    return text;
}

// The line without a leading "@ s.mmm: " or "%u:" stamp.
inline std::string withoutStamp(const std::string& line)
{
    const auto digitsFrom = [&](std::size_t at) {
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) != 0) {
            ++at;
        }
        return at;
    };
    if (line.rfind("@ ", 0) == 0) {
        const std::size_t dot = digitsFrom(2);
        const std::size_t end = digitsFrom(dot + 1);
        if (dot > 2 && dot < line.size() && line[dot] == '.' && end == dot + 4 && line.compare(end, 2, ": ") == 0) {
            return line.substr(end + 2);
        }
        return line;
    }
    const std::size_t end = digitsFrom(0);
    return end > 0 && end < line.size() && line[end] == ':' ? line.substr(end + 1) : line;
}

// The printed lines: colour sequences and the "@ s.mmm: " and "%u:" stamps
// removed, "\n\r" and "\r\n" taken as line ends.
inline Strings linesOf(const std::string& raw)
{
    const std::string text = withoutColours(raw);
    Strings lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            const char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if ((next == '\n' || next == '\r') && next != c) {
                ++i;
            }
            lines.push_back(withoutStamp(line));
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(withoutStamp(line));
    }
    return lines;
}

inline bool has(const Strings& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether `wanted` appear in this order among `lines`.
inline bool inOrder(const Strings& lines, const Strings& wanted)
{
    auto at = lines.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

class VrxMenusTest : public SimulatedBoard {
protected:
    VrxMenusTest()
        : SimulatedBoard({"attach 1 0x5C vrx"})
    {
    }
    // Another board: its set-up commands, the VRX module among them.
    explicit VrxMenusTest(const std::vector<std::string>& board)
        : SimulatedBoard(board)
    {
    }

    void SetUp() override
    {
        SimulatedBoard::SetUp();
        ASSERT_NO_THROW(_traceDir.emplace("vrxm"));
        delete MainAppClass::getInstance();
        delete EventTimerClass::getInstance();
        VrxDeviceClass::getInstance()->set_i2c_address(AVXIO_I2C_ADDRESS_1);
        // The keyboard: a raw pseudo-terminal as standard input.
        ASSERT_EQ(openpty(&_master, &_slave, nullptr, nullptr, nullptr), 0);
        termios raw {};
        ASSERT_EQ(tcgetattr(_slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(_slave, TCSANOW, &raw), 0);
        _savedStdin = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(_slave, STDIN_FILENO), STDIN_FILENO);
        menus = MainAppClass::getInstance();
        (void)pendingCalls_take();
    }

    void TearDown() override
    {
        dup2(_savedStdin, STDIN_FILENO);
        close(_savedStdin);
        close(_master);
        close(_slave);
        delete MainAppClass::getInstance();
        SimulatedBoard::TearDown();
    }

    void device(const std::string& command) { sim.must("device 1 0x5C " + command); }

    // What `action` printed, raw.
    std::string printed(const std::function<void()>& action)
    {
        const std::string path = _traceDir->file("trace");
        if (qelTrace_init(path.c_str()) != 0) {
            ADD_FAILURE() << "cannot write the trace to " << path;
            return {};
        }
        action();
        qelTrace_term();
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    Strings lines(const std::function<void()>& action) { return linesOf(printed(action)); }

    // Types the keys and gives the current menu one poll per key.
    void type(const std::string& keys)
    {
        ASSERT_EQ(write(_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            pollfd in {STDIN_FILENO, POLLIN, 0};
            ASSERT_EQ(poll(&in, 1, 1000), 1);
            menus->vaz_MainApp();
        }
    }

    // The module started as the start-up does it, prints enabled.
    void startModule()
    {
        (void)printed([&] {
            menus->initialize();
            (void)menus->handleEvent(AppEvent_DIAG_RESTORE, 0, 0, nullptr);
        });
        sim.clearLog();
    }

    Strings requests(const std::string& prefix)
    {
        const std::string start = kModule + "W[" + prefix;
        Strings out;
        for (const std::string& line : wire()) {
            if (line.rfind(start, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    MainAppClass* menus = nullptr;

private:
    std::optional<testkit::TempDir> _traceDir;
    int _master = -1;
    int _slave = -1;
    int _savedStdin = -1;
};

} // namespace vrxmenus
