/*
 * Holds the tables that tie model names to the functions that build them, one table per bus type.
 * A caller passes i2cModels() or spiModels() to findModel(), then calls the entry's make with the
 * site and the remaining arguments. Handing out spans instead of arrays lets findModel() deduce
 * the device type.
 */
#include "Registry.h"

#include "Ak4617.h"
#include "Cc8520.h"
#include "Cs3308Pair.h"
#include "Cs42528.h"
#include "Cs8416.h"
#include "Eeprom.h"
#include "Memory.h"
#include "ModuleTransport.h"
#include "Pca9546.h"
#include "Pca9555.h"
#include "Pcf8574.h"
#include "Pcm9211.h"
#include "PowerMcu.h"
#include "QdmModule.h"
#include "SpiScripted.h"
#include "Src4392.h"
#include "Tpa6130a2.h"
#include "VrxModule.h"

namespace boardsim {

namespace {

// For models that take no arguments beyond their name.
template<typename Model, typename Device>
std::unique_ptr<Device> plain(const DeviceSite& site, std::span<const std::string> args, std::string& error)
{
    // Extra arguments are refused before the model is constructed, so a failed call leaves nothing
    // attached to the site. On success `error` stays as the caller passed it.
    if (!args.empty()) {
        error = "this model takes no arguments";
        return nullptr;
    }
    return std::make_unique<Model>(site);
}

// findModel() takes the first entry whose name matches, so a name must be unique within its table.
// The tables have static storage, so pointers to entries stay valid.
const ModelEntry<I2cDevice> kI2cModels[] = {
    {"pca9555", "16-bit I/O expander", plain<Pca9555, I2cDevice>},
    {"pcf8574", "8-bit quasi-bidirectional port", plain<Pcf8574, I2cDevice>},
    {"pca9546", "4-channel I2C switch", plain<Pca9546, I2cDevice>},
    {"pmcu", "power microcontroller (registers, events, watchdog, boot loader)", plain<PowerMcu, I2cDevice>},
    {"memory", "256 bytes behind an auto-incrementing pointer", plain<Memory, I2cDevice>},
    {"cs3308-pair", "two chained CS3308 volume controllers at their common address",
        plain<Cs3308Pair, I2cDevice>},
    {"cs42528", "CS42528 receiver/codec (reset input on a net)", plain<Cs42528, I2cDevice>},
    {"cs8416", "CS8416 digital-audio receiver", plain<Cs8416, I2cDevice>},
    {"src4392", "SRC4392 sample-rate converter", plain<Src4392, I2cDevice>},
    {"qdm", "QDM audio DSP module (command link, busy and status lines, boot)", plain<QdmModule, I2cDevice>},
    {"vrx", "VRX HDMI module (command frames, alerts, reset and ready lines, flash writer)",
        plain<VrxModule, I2cDevice>},
    {"eeprom", "8 KiB serial EEPROM with 32-byte pages and a write cycle", plain<Eeprom, I2cDevice>},
    {"module-transport", "add-on module behind the byte-packet transport", plain<ModuleTransport, I2cDevice>},
    {"ak4617", "AK4617 codec", plain<Ak4617, I2cDevice>},
    {"pcm9211", "PCM9211 digital-audio receiver", plain<Pcm9211, I2cDevice>},
    {"tpa6130a2", "TPA6130A2 headphone amplifier", plain<Tpa6130a2, I2cDevice>},
};

// Kept apart from the I2C table because make returns a different base type; a name is looked up
// only within its own bus.
const ModelEntry<SpiDevice> kSpiModels[] = {
    {"scripted", "SPI device with scripted replies", plain<SpiScripted, SpiDevice>},
    {"cc8520", "CC8520 wireless-audio module", plain<Cc8520, SpiDevice>},
};

} // namespace

std::span<const ModelEntry<I2cDevice>> i2cModels()
{
    return kI2cModels;
}

std::span<const ModelEntry<SpiDevice>> spiModels()
{
    return kSpiModels;
}

} // namespace boardsim
