// A register file that can leave one chosen transfer unacknowledged
// ("nak-transfer N", ChosenNak.h) besides refusing data bytes of a register
// ("refuse R on"): the shape of the codec, receiver and amplifier models.
#pragma once

#include "ChosenNak.h"
#include "RegisterFile.h"

namespace boardsim {

class RegisterChip : public RegisterFile {
public:
    using RegisterFile::RegisterFile;
    bool start(bool read) override
    {
        (void)read;
        return nak_.answers(true);
    }
    void stop() override { nak_.stopped(); }

protected:
    CommandResult modelCommand(std::span<const std::string> args) override
    {
        if (auto done = nak_.command(args)) {
            return *done;
        }
        return CommandResult::fail(
            std::string("commands: reg R [V...], regs, refuse R on|off, ") + ChosenNak::kUsage);
    }

private:
    ChosenNak nak_;
};

} // namespace boardsim
