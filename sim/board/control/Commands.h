// The control language of the simulator: one command per line, words
// separated by blanks, numbers in decimal or 0x hexadecimal. The control
// socket and board files speak it; "help" lists it.
#pragma once

#include "Board.h"
#include "CommandResult.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

class Commands {
public:
    explicit Commands(Board& board)
        : board_(board)
    {
    }

    // Who is connected and what they wait for, for "clients"; the server
    // that owns the connections supplies it.
    void setClientsReport(std::function<std::vector<std::string>()> report)
    {
        clientsReport_ = std::move(report);
    }

    CommandResult run(std::string_view line);

    // Splits a line into words; a "#" starts a comment.
    static std::vector<std::string> words(std::string_view line);

private:
    using Args = std::span<const std::string>;
    // The verbs, each with the words after it.
    CommandResult help(Args args);
    CommandResult attach(Args args);
    CommandResult detach(Args args);
    CommandResult devices(Args args);
    CommandResult device(Args args);
    CommandResult bus(Args args);
    CommandResult fault(Args args);
    CommandResult faults(Args args);
    CommandResult gpio(Args args);
    CommandResult spi(Args args);
    CommandResult net(Args args);
    CommandResult log(Args args);
    CommandResult clock(Args args);
    CommandResult clients(Args args);
    CommandResult models(Args args);

    // "1" or "1:0x76.2": a bus, or the segment behind a switch channel.
    I2cSegment* segment(const std::string& where, int& bus, std::string& error);
    I2cDevice* findDevice(Args args, std::string& error);

    Board& board_;
    std::function<std::vector<std::string>()> clientsReport_;
};

} // namespace boardsim
