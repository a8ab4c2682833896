// The power microcontroller's register map. The host reaches it on I2C bus 1
// at 8-bit address 0x48: registers below 0x80 are read (one byte, two for
// 0x03 and 0x04, low byte first), registers from 0x80 up are written (one
// data byte, four for 0x86 to 0x8A and 0x8E). It asks for service by
// pulling PROC_MCU_INT (GPIO 194) low.
#pragma once

constexpr unsigned char PMCU_I2C_ADDR_8BIT = 0x48;

// Read registers.
constexpr unsigned char PMCU_ADDR_STATUS = 0x00; // service-request flags, below
constexpr unsigned char PMCU_ADDR_REVISION = 0x01; // firmware revision; more than 5 wanted
constexpr unsigned char PMCU_ADDR_PRESET_REQUEST = 0x02;
constexpr unsigned char PMCU_ADDR_IR_READ_ADDR = 0x03; // 2 bytes: device code of the last IR frame
constexpr unsigned char PMCU_ADDR_IR_READ_CMD = 0x04; // 2 bytes: command code of the last IR frame
constexpr unsigned char PMCU_ADDR_IR_READ_QUAD = 0x05; // front-panel knob counter, wrapping
constexpr unsigned char PMCU_ADDR_IR_READ_ROT_SW = 0x06; // front-panel switch state
constexpr unsigned char PMCU_ADDR_BOOT_REASON_BYTE = 0x07; // why the system was last powered on
constexpr unsigned char PMCU_ADDR_FACTORY_REVISION = 0x08;
constexpr unsigned char PMCU_ADDR_READ_BYTE = 0x09; // the byte at the address written to 0x8E

// Preset requests (register 0x02).
constexpr unsigned char PMCU_PR_NONE = 0;
constexpr unsigned char PMCU_PR_1 = 1;
constexpr unsigned char PMCU_PR_2 = 2;
constexpr unsigned char PMCU_PR_3 = 3;
constexpr unsigned char PMCU_PR_4 = 4;
constexpr unsigned char PMCU_PR_BYPASS = 0xFF;

// Status flags (register 0x00); several may be set at once.
constexpr unsigned char PMCU_STAT_ACK = 0x01;
constexpr unsigned char PMCU_STAT_POWER_FAIL = 0x02; // mains failed
constexpr unsigned char PMCU_STAT_IR_CMD_AVAIL = 0x04; // an IR frame waits in 0x03 / 0x04
constexpr unsigned char PMCU_STAT_ROTATION_CHANGED = 0x08; // the knob moved
constexpr unsigned char PMCU_STAT_ROTATION_SWITCH = 0x10; // the front-panel switch changed
constexpr unsigned char PMCU_STAT_FAST_WAKEUP = 0x20; // the host is wanted awake
constexpr unsigned char PMCU_STAT_FAST_SHUTDOWN = 0x40; // the host is to shut down or sleep
constexpr unsigned char PMCU_STAT_FAIL = 0x80;

// Power-on reasons (register 0x07).
constexpr unsigned char POWER_ON_REASON_IR = 1;
constexpr unsigned char POWER_ON_REASON_FP = 2; // front-panel button
constexpr unsigned char POWER_ON_REASON_I2C_COMMAND = 3; // a command from the host
constexpr unsigned char POWER_ON_REASON_AC = 4; // mains applied
constexpr unsigned char POWER_ON_REASON_WATCHDOG = 5;
constexpr unsigned char POWER_ON_REASON_TRIGGER = 6;

// Write registers. 0x84 is not defined.
constexpr unsigned char PMCU_ADDR_BOOTLOAD = 0x80; // the firmware loader's; not written here
constexpr unsigned char PMCU_ADDR_830_IS_UP = 0x81; // 0: the host application is up
constexpr unsigned char PMCU_ADDR_SHUTDOWN_DELAY = 0x82; // seconds, 0..63
constexpr unsigned char PMCU_ADDR_REQUEST_STANDBY = 0x83; // 0: full power-down
constexpr unsigned char PMCU_ADDR_PWR_VA_ENABLE = 0x85; // analog power rail: 0 off, 1 on
constexpr unsigned char PMCU_ADDR_IR_ADDRESS = 0x86; // u16 remote slot, u16 IR address
constexpr unsigned char PMCU_ADDR_IR_POWER_ON_CODE = 0x87; // u16 slot, u16 code (0 = none)
constexpr unsigned char PMCU_ADDR_IR_POWER_OFF_CODE = 0x88;
constexpr unsigned char PMCU_ADDR_IR_POWER_TOGGLE_CODE = 0x89;
constexpr unsigned char PMCU_ADDR_IR_MUTE_TOGGLE_CODE = 0x8A;
constexpr unsigned char PMCU_ADDR_WRITE_VRX_CONFIG = 0x8B; // VRX control lines, below
constexpr unsigned char PMCU_ADDR_REQUEST_FAST_START = 0x8C; // 1
constexpr unsigned char PMCU_ADDR_REQUEST_ASLEEP = 0x8D; // 1
constexpr unsigned char PMCU_ADDR_REQUEST_ADDRESS = 0x8E; // 4 bytes, the address register 0x09 reads
constexpr unsigned char PMCU_ADDR_WATCHDOG_STROKE = 0x8F; // half the watchdog period in seconds; 0 stops it

// VRX configuration bits (register 0x8B).
constexpr unsigned char VRX_CFG_REG_RESET_MASK = 0x04; // high to operate, low holds the module in reset
constexpr unsigned char VRX_CFG_REG_WAKEUP_MASK = 0x08; // high to operate, low and back high to wake it
constexpr unsigned char VRX_CFG_REG_WAKE_ON_INT_MASK = 0x10; // the VRX interrupt line may wake the system
constexpr unsigned char VRX_CFG_REG_POWER_ON_MASK = 0x20; // high to operate, low powers the module down
constexpr unsigned char VRX_CFG_REG_POWER_ON_ENA_MASK = 0x40; // set: the module's power follows the MCU
constexpr unsigned char VRX_CFG_REG_POWER_SLAVE_MASK = VRX_CFG_REG_POWER_ON_ENA_MASK;

// Not used by the controller.
constexpr unsigned char PMCU_ADCLP_NONE = 0;
constexpr unsigned char PMCU_ADCLP_1 = 1;
constexpr unsigned char PMCU_ADCLP_2 = 2;
constexpr unsigned char PMCU_ADCLP_3 = 4;
constexpr unsigned char PMCU_ADCLP_4 = 8;
constexpr unsigned char PMCU_ADCLP_UNKNOWN = 0x80;

// The boot loader's commands, used by the firmware loader program.
constexpr unsigned char PMCU_BOOTLOADER_CMD_BEGIN = 0x00;
constexpr unsigned char PMCU_BOOTLOADER_CMD_WRITE = 0x10;
constexpr unsigned char PMCU_BOOTLOADER_CMD_ERASE = 0x12;
constexpr unsigned char PMCU_BOOTLOADER_CMD_CHECKSUM = 0x16;
constexpr unsigned char PMCU_BOOTLOADER_CMD_REBOOT = 0x1A;
