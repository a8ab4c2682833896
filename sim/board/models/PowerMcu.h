// The power microcontroller as the host sees it on I2C (7-bit 0x24): a
// register device whose first written byte names a register. Registers
// below 0x80 are read (0x03 and 0x04 as two bytes, low byte first), from
// 0x80 up written (one data byte, or four for 0x86-0x8A and 0x8E).
//
// Events that the firmware would see (an IR frame, the knob, the front
// switch, a fast shutdown or wake-up request, mains failure) are scripted
// from the control socket; each raises its status flag, and while any flag
// is set the model holds the host's service-request line (GPIO 194) low.
// Reading register 0x00 returns the flags and clears them.
//
// Register 0x8B drives the VRX module's control lines, which the model
// shows as the nets vrx.reset, vrx.wake, vrx.wake-on-int, vrx.power and
// vrx.power-follows-mcu. Register 0x85 drives the net analog-power.
//
// Watchdog: the host writes half of its period, in seconds, to 0x8F and
// writes it again every half period. The model therefore lapses only when
// no write came for twice the last value written, in seconds; 0 stops it.
// A lapse is logged, sets the power-on reason to 5 (watchdog) and stops the
// watchdog until the next write.
//
// The boot loader (PowerMcuBootLoader) takes over the bus after register
// 0x80 is written with the invoke sequence, until its reset frame. The ACK
// flag 0x01 of register 0x00 is the boot loader's: the application never
// sets it, so an ACK poll never mistakes the application for the loader.
#pragma once

#include "DeviceSite.h"
#include "I2cDevice.h"
#include "PowerMcuBootLoader.h"
#include "Timers.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace boardsim {

class PowerMcu : public I2cDevice {
public:
    // The host's GPIO line that the model pulls low to ask for service.
    static constexpr int kServiceLine = 194;

    explicit PowerMcu(const DeviceSite& site);
    ~PowerMcu() override;
    PowerMcu(const PowerMcu&) = delete;
    PowerMcu& operator=(const PowerMcu&) = delete;

    std::string_view model() const override { return "pmcu"; }
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

    // Status flags of register 0x00.
    enum Flag : std::uint8_t {
        kAck = 0x01,
        kPowerFail = 0x02,
        kIrCommand = 0x04,
        kRotation = 0x08,
        kSwitch = 0x10,
        kFastWakeup = 0x20,
        kFastShutdown = 0x40,
        kFail = 0x80,
    };

private:
    struct IrSlot {
        std::uint16_t address = 0;
        std::uint16_t powerOn = 0;
        std::uint16_t powerOff = 0;
        std::uint16_t powerToggle = 0;
        std::uint16_t muteToggle = 0;
    };

    void raise(std::uint8_t flags);
    void updateServiceLine();
    void note(const std::string& text);
    void writeRegister(std::uint8_t reg, std::span<const std::uint8_t> data);
    void writeIrCode(std::uint8_t reg, std::uint16_t slot, std::uint16_t value);
    void writeVrxConfig(std::uint8_t value);
    void strokeWatchdog(std::uint8_t value);
    void watchdogLapsed();
    std::string watchdogState() const;
    std::vector<std::uint8_t> registerBytes(std::uint8_t reg) const;
    CommandResult setByte(std::span<const std::string> args, std::uint8_t& target, std::string_view what);

    Board& board_;
    std::string name_;
    std::uint8_t pointer_ = 0;

    // Read registers.
    std::uint8_t status_ = 0;
    std::uint8_t revision_ = 6;
    std::uint8_t presetRequest_ = 0;
    std::uint16_t irAddress_ = 0;
    std::uint16_t irCommand_ = 0;
    std::uint8_t knob_ = 0;
    std::uint8_t frontSwitch_ = 0;
    std::uint8_t bootReason_ = 4; // mains applied
    std::uint8_t factoryRevision_ = 1;
    std::uint32_t memoryAddress_ = 0;
    std::map<std::uint32_t, std::uint8_t> memory_; // unset bytes read 0xFF, as erased flash

    // What the host has written.
    bool hostUp_ = false;
    std::uint8_t shutdownDelay_ = 0;
    std::optional<std::uint8_t> vrxConfig_;
    std::array<IrSlot, 4> irSlots_ {};

    // Watchdog: the last value written to 0x8F and the pending lapse.
    std::uint8_t watchdogValue_ = 0;
    std::optional<Timers::Id> watchdogTimer_;

    PowerMcuBootLoader bootLoader_;
};

} // namespace boardsim
