// The file names the simulated kernel knows.
#pragma once

#include <string>

namespace boardsim {

struct ParsedPath {
    enum class Kind {
        None, // no such file
        I2cNode, // /dev/i2c-<a>
        SpiNode, // /dev/spidev<a>.<b>
        GpioExport, // /sys/class/gpio/export
        GpioFile, // /sys/class/gpio/gpio<a>/<rest>
        Directory, // /sys/class/gpio (a = -1) or /sys/class/gpio/gpio<a>
    };
    Kind kind = Kind::None;
    int a = -1;
    int b = -1;
    std::string rest;
};

ParsedPath parsePath(const std::string& path);

} // namespace boardsim
