// Every device model the simulator can attach, by the name that "attach"
// and "spi attach" take. Adding a model: write its class in a file of its
// own here, add it to the table in Registry.cpp and to the library in
// CMakeLists.txt.
#pragma once

#include "DeviceSite.h"
#include "I2cDevice.h"
#include "SpiDevice.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace boardsim {

template<typename Device> struct ModelEntry {
    std::string_view name;
    std::string_view summary;
    // Makes the model from the arguments after its name; on failure returns
    // nothing and says why in `error`.
    std::unique_ptr<Device> (*make)(
        const DeviceSite& site, std::span<const std::string> args, std::string& error);
};

std::span<const ModelEntry<I2cDevice>> i2cModels();
std::span<const ModelEntry<SpiDevice>> spiModels();

template<typename Device>
const ModelEntry<Device>* findModel(std::span<const ModelEntry<Device>> models, std::string_view name)
{
    for (const auto& m : models) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace boardsim
