#include "SimulatedBoard.h"

#include "hwseam.h"
#include "qelGpio.h"
#include "qelI2c.h"
#include "qelTrace.h"

#include <cstdio>
#include <thread>

namespace {

// Back to the state at program start: no bus open, no GPIO line set up, no
// pin object (41 is the one pin that has one).
void forgetOpenFiles()
{
    for (int& fd : I2C_fd) {
        if (I2C_fdIsOpen(fd)) {
            hwseam_close(fd);
        }
        fd = I2C_FD_NOT_OPEN;
    }
    qelGpio_term();
    (void)qelGpio::close(41); // the object may never have been made: gone either way
}

} // namespace

SimulatedBoard::SimulatedBoard(const std::vector<std::string>& setup)
    : sim(setup)
{
}

void SimulatedBoard::SetUp()
{
    ASSERT_TRUE(sim.started());
    forgetOpenFiles();
    hwseam_configure(sim.seamSocket().c_str());
    static const bool traceToStdout = qelTrace_init("stdout") == 0;
    (void)traceToStdout;
    qelTrace_setModuleMask(0);
    sim.clearLog();
}

void SimulatedBoard::TearDown()
{
    forgetOpenFiles();
    hwseam_configure(nullptr);
}

bool SimulatedBoard::waitForClient(const std::string& state)
{
    boardsim::ControlClient control;
    std::string error;
    if (!control.connect(sim.controlSocket(), error)) {
        return false;
    }
    for (int i = 0; i < 5000; ++i) {
        for (const std::string& line : control.run("clients").lines) {
            if (line.find(state) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

std::string hexList(const unsigned char* bytes, unsigned count)
{
    std::string out;
    char buf[4];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += (i == 0 ? "" : " ") + std::string(buf);
    }
    return out;
}
