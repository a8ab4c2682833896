// An 8 KiB serial EEPROM with 32-byte pages. A write sends the address,
// high byte first, and then data, which wrap inside the addressed page;
// after a write that carried data the chip runs its write cycle (5 ms
// unless "write-cycle MS" says otherwise) and acknowledges nothing until
// it ends (each such refusal is noted in the log). Reads go on from the
// address and wrap at the end of the device.
//
// Commands: "blank" (every byte 0xFF, as delivered), "load ADDRESS
// BYTE..." (an image, or part of one), "dump ADDRESS COUNT" (16 bytes a
// line), "write-cycle MS", and "nak-transfer N|off" (ChosenNak.h).
#pragma once

#include "Board.h"
#include "ChosenNak.h"
#include "DeviceSite.h"
#include "I2cDevice.h"

#include <array>

namespace boardsim {

class Eeprom : public I2cDevice {
public:
    static constexpr std::size_t kSize = 8192;
    static constexpr std::size_t kPage = 32;

    explicit Eeprom(const DeviceSite& site);
    std::string_view model() const override { return "eeprom"; }
    bool start(bool read) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    void stop() override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    CommandResult blank(std::span<const std::string> args);
    CommandResult load(std::span<const std::string> args);
    CommandResult dump(std::span<const std::string> args);
    CommandResult writeCycle(std::span<const std::string> args);
    bool busy() const;

    Board& board_;
    std::string name_;
    std::array<std::uint8_t, kSize> bytes_ {};
    std::size_t address_ = 0;
    int addressBytes_ = 0; // of the write under way
    bool wrote_ = false; // the transfer under way carried data
    Micros cycle_ = 5 * kMillisecond;
    Micros busyUntil_ = 0;
    ChosenNak nak_;
};

} // namespace boardsim
