// CC8520 wireless-audio module on SPI. Every answer's byte 0 is the
// module's status, bit 7 set when it took the command or has data ready;
// "withhold N" clears that bit in the N-th answer from now (1: the next),
// "withhold always" in every answer until "withhold off". A
// command with data (chip and device info 0xDF/0xDE, remote-control data
// 0xEE, status 0xCA, statistics 0xD0, datagram 0xC5) prepares its answer,
// which the next READN (0x90) or READBC (0xA0) transfer clocks out: zeros
// of the command's answer size (status 25 bytes), or what "answer COMMAND
// BYTE..." scripted for that command, byte 0 taking the status bit (a
// command answered without it prepares nothing). WRITE
// (0x80) takes a datagram [0x80][n][n bytes] (noted in the log; n 0 is the
// status-word read). Other transfers answer the status byte and zeros.
#pragma once

#include "Board.h"
#include "DeviceSite.h"
#include "SpiDevice.h"

#include <map>
#include <optional>
#include <vector>

namespace boardsim {

class Cc8520 : public SpiDevice {
public:
    explicit Cc8520(const DeviceSite& site);
    std::string_view model() const override { return "cc8520"; }
    void transfer(
        std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx, const SpiSettings& settings) override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    CommandResult answer(std::span<const std::string> args);
    CommandResult withhold(std::span<const std::string> args);
    std::uint8_t statusBit();

    Board& board_;
    std::string name_;
    std::map<std::uint8_t, std::vector<std::uint8_t>> scripted_;
    std::optional<std::vector<std::uint8_t>> prepared_;
    std::uint64_t answers_ = 0;
    std::optional<std::uint64_t> withheldAnswer_; // the answer that lacks bit 7
    bool withholdAlways_ = false;
    std::size_t datagrams_ = 0;
};

} // namespace boardsim
