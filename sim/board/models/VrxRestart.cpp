// The VRX module's application restarting by itself.
#include "VrxModule.h"

namespace boardsim {

// Only a held reset refuses. A restart while the flash writer runs is accepted too, and ends in
// the application after applicationStart_, 300 ms unless it has been changed.
CommandResult VrxModule::restartCommand(std::span<const std::string> args)
{
    if (args.size() != 1) {
        return CommandResult::fail("usage: restart");
    }
    if (state_ == State::InReset) {
        return CommandResult::fail("the module is held in reset");
    }
    note("application restarts without a reset");
    powerOnValues();
    startProgram(State::ApplicationStarting, State::Application, applicationStart_);
    return CommandResult::done();
}

} // namespace boardsim
