// The board's wiring as the program names it: which I2C bus serves what,
// the 8-bit addresses of the devices on them, and the processor's GPIO
// lines with their active levels.
#pragma once

#include "qelMutex.h"

// I2C buses by role.
constexpr int board_VIDEO_I2C_BUS = 1;
constexpr int I2C_BUS_VIDEO = board_VIDEO_I2C_BUS;
constexpr int QEL_MD_I2C_BUS = board_VIDEO_I2C_BUS; // the VRX module's bus
constexpr int QEL_MD_I2C_MUTEX = QEL_I2C1_MUTEX;
constexpr int board_DAE_I2C_BUS = 2;
constexpr int I2C_BUS_AUDIO = board_DAE_I2C_BUS;
constexpr int board_PERIPERAL_I2C_BUS = 2;
constexpr int I2C_BUS_AUDIO_IO = board_PERIPERAL_I2C_BUS;

// Devices, by their 8-bit address (the 7-bit address shifted left by one).
constexpr unsigned char BOARD_VRX_I2C_ADDR = 0xB8; // bus 1
constexpr unsigned char BOARD_DSPA_I2C_ADDR = 0x52; // bus 2, the QDM module
constexpr unsigned char DAC1_VC1_I2C_ADDR = 0x88; // bus 2, the DAC boards' volume controllers
constexpr unsigned char DAC1_VC2_I2C_ADDR = 0x8A;
constexpr unsigned char DAC2_VC1_I2C_ADDR = 0x8C;
constexpr unsigned char DAC2_VC2_I2C_ADDR = 0x8E;

// GPIO lines of the processor.
constexpr int PROC_LED_GREEN = 35; // output, low = on
constexpr int PROC_LED_YELLOW = 36; // output, low = on
constexpr int PROC_VRX_HMUTEOn = 128; // input, low = the VRX module mutes its audio output
constexpr int PROC_I2S_CLK_EN = 129; // output, high = I2S clock and mux enabled
constexpr int PROC_QDM_TMUTE_REQUEST = 130; // input, low = the QDM asks for the transistor mute
constexpr int PROC_I2C_BUSY = 131; // input, the QDM's busy line
constexpr int PROC_QDM_NICB = 132; // input, QDM new-information line B (not read)
constexpr int PROC_QDM_NICA = 133; // input, low = the QDM has new information
constexpr int PROC_I2S_MUX_A20_MAINn = 134; // output, 1 = the QDM's secondary / I2S source, 0 = main
constexpr int PROC_BT_REG_ON = 135;
constexpr int PROC_WLREG_ON = 136;
constexpr int PROC_BT_HOST_WAKE = 137;
constexpr int PROC_BT_DEV_WAKE = 138;
constexpr int PROC_QDM_IORDY = 139; // input, high = the QDM's I/O is ready
constexpr int PROC_HRSTn = 192; // output, low = VRX module in reset
constexpr int PROC_VRX_BUFF_EN = 193; // output, high = VRX GPIO buffers enabled
constexpr int PROC_MCU_INT = 194; // input, low = the power microcontroller asks for service
constexpr int PROC_PEXP_SYS_INTN = 195;
constexpr int PROC_PEXP_RESETN = 196; // output, low = board port expanders in reset
constexpr int PROC_PWR_FAILN = 197;
constexpr int PROC_VRX_HMRDY = 224; // input, high = VRX module ready
constexpr int PROC_SEC_MUTE_OUT = 235;
constexpr int PROC_SEC_MUTE_INn = 236;
constexpr int PROC_TP36 = 237;
constexpr int PROC_VRX_HMINT = 258; // input, low = VRX module interrupt
constexpr int PROC_QDM_PWR_EN = 266; // output, high = QDM powered
constexpr int PROC_QDM_RESETn = 267; // output, low = QDM in reset
constexpr int PROC_SPDIF_MUTE_EN = 268; // output, always driven 0
constexpr int PROC_DAC_TRANSISTOR_MUTE = 269; // output, low = DAC outputs muted by transistor
constexpr int PROC_USB_OCN = 270;

// Lines by what they do, and their levels.
constexpr int GPIO_I2C_BUSY_N = PROC_I2C_BUSY; // 0 while the QDM works on a command
constexpr int GPIO_QDM_NICA_N = PROC_QDM_NICA; // 0 while the QDM has a status message
constexpr int GPIO_VRX_INT_N = PROC_VRX_HMINT;
constexpr int GPIO_LED_GREEN_ON = 0;
constexpr int GPIO_LED_YELLOW_ON = 0;
constexpr int GPIO_VRX_IN_RESET = 0;
constexpr int GPIO_VRX_OUT_OF_RESET = 1;
constexpr int GPIO_QDM_IN_RESET = 0;
constexpr int GPIO_QDM_OUT_OF_RESET = 1;
constexpr int GPIO_FAST_MUTE = 0;
constexpr int GPIO_FAST_UNMUTE = 1;
constexpr int IO_VRX_HMRDY_ACTIVE_STATE = 1;

// The backplane's bus switches (PCA9546 numbers 6 and 7 on bus 1): each
// channel leads to one slot, where the slot's board answers as PCA9555
// number 7 with its identity in input port 1.
constexpr int BS_I2C_BUS = board_VIDEO_I2C_BUS;
constexpr unsigned char BS_SWITCH_BACKPLANE = 6;
constexpr unsigned char BS_SWITCH_EXTENSION = 7;
constexpr unsigned char BS_SLOT_ADC1_ON = 0x01; // switch 6: ADC1 / MIO slot
constexpr unsigned char BS_SLOT_DAC1_ON = 0x02; // switch 6: DAC1 slot
constexpr unsigned char BS_SLOT_BPID_ON = 0x04; // switch 6: backplane identity
constexpr unsigned char BS_SLOT_FP_ON = 0x08; // switch 6: front-panel slot
constexpr unsigned char BS_SLOT_ADC2_ON = 0x01; // switch 7: ADC2 slot
constexpr unsigned char BS_SLOT_DAC2_ON = 0x02; // switch 7: DAC2 slot
constexpr unsigned char BS_SLOT_NONE1 = 0; // switch 6: all channels closed
constexpr unsigned char BS_SLOT_NONE2 = 0; // switch 7: all channels closed
constexpr unsigned char BS_SLOT_EXPANDER = 7; // every slot's identity expander

// Devices on the audio bus (2), by their numbers.
constexpr unsigned char PE_ADC2 = 0; // PCA9555: the ADC2 board
constexpr unsigned char PE_MIO = 1; // PCA9555: the MIO board
constexpr unsigned char PE_DAC1 = 3; // PCF8574: DAC board 1
constexpr unsigned char PE_DAC2 = 2; // PCF8574: DAC board 2
constexpr unsigned char PE_DAC_INIT = 0x5C; // DAC port: running (bit 0x10 high releases the controllers)
constexpr unsigned char PE_DAC_VC_RESET = 0x4C; // DAC port with the controllers' reset low
constexpr unsigned char PE_FP_CFG0 = 0xF0; // front panel: bits 0-3 LED outputs, 4-7 inputs
constexpr unsigned char BS_DIN_SWITCH = 5; // PCA9546 on the DIN board
constexpr unsigned char MIO_ADC_RESET_MASK = 0x08; // MIO port 1: codec running when high

// The volume controllers of DAC boards 1 and 2: where each pair answers
// after reset, and the addresses discovery gives them.
constexpr unsigned char DAC1_VC_COMMON_I2C_ADDR = 0x82;
constexpr unsigned char DAC2_VC_COMMON_I2C_ADDR = 0x80;
constexpr unsigned char DAC_VC_I2C_ADDR[2][2] = {
    {DAC1_VC1_I2C_ADDR, DAC1_VC2_I2C_ADDR},
    {DAC2_VC1_I2C_ADDR, DAC2_VC2_I2C_ADDR},
};
// What the board writes to its controllers' set-up registers: register 12,
// and register 11 on DAC boards of version 1 (their outputs inverted).
constexpr unsigned char VC_SETUP_VALUE = 29;
constexpr unsigned char VC_INVERT_V1_VALUE = 48;
constexpr unsigned char HW_VC_IN_I2C_ADDR = 0x84; // input volume controller, bus 1
