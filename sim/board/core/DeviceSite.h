// Where a device model sits and what it may reach: the board, and a name
// for its notes in the log.
#pragma once

#include <cstdint>
#include <string>

namespace boardsim {

class Board;

struct DeviceSite {
    Board& board;
    int bus = 0; // I2C or SPI bus
    unsigned address = 0; // 7-bit I2C address, or SPI chip select
    std::string name; // as the log shows it: "i2c 1:0x76.2 0x27", "spi 3.0"
};

} // namespace boardsim
