// The board: HwCtrl, the one object that knows the board, and the board's
// part of the SPI layer (which buses exist and how they are set up).
#pragma once

#include "qelErrors.h"
#include "qelSPI.h"
#include "qelTypes.h"

// The board controller. So far it holds what the power microcontroller's
// register access and the QDM link need; discovery, routing and mutes join
// it.
class HwCtrl {
public:
    static HwCtrl* getInstance();
    virtual ~HwCtrl();
    HwCtrl(const HwCtrl&) = delete;
    HwCtrl& operator=(const HwCtrl&) = delete;

    // Power microcontroller (bus 1, 8-bit 0x48). Reads of registers 0x03
    // and 0x04 fill data[0] and data[1] (low byte first), every other read
    // data[0]; a failed read leaves data as it was.
    ErrorCode_t writePowerMCU(UINT8 control, UINT8 data);
    ErrorCode_t readPowerMCU(UINT8 control, UINT8* data);
    // Remote slot `remote`: its IR address and its power-on, power-off,
    // power-toggle and mute-toggle codes (0 for none), as five writes.
    ErrorCode_t writePowerMCU_IrCode(
        UINT16 remote, UINT16 addr, UINT16 onCode, UINT16 offCode, UINT16 toggleCode, UINT16 muteToggleCode);
    ErrorCode_t readMcuRevision(UINT8& ver);
    // False, with status 0 and no I2C traffic, while PROC_MCU_INT reads 1;
    // otherwise the status register, and true when it was read.
    bool getMcuServiceReqest(UINT8& status);

    UINT8 mcuRevision() const { return _mcuRevision; }

    // True while the QDM module asserts notification line A (it has a
    // status message waiting). False while the module is powered off. In
    // the serial mode the line is not wired: the flag set on a received
    // byte stands in for it and is cleared by reading it.
    bool getNicAState();

    // The serial variant of the QDM connection, which this board does not
    // have: both false from construction.
    bool gotUARTRxdInt = false;
    bool isUartMode = false;
    UINT8 vrx430cfgShadow() const { return _vrx430cfg_shadow; }

    // The VRX input port order the module gets at start-up: true when
    // reversed. Set by the HDMI console words.
    void setVrxInputPortOrderAtStartup(bool portOrderSwapped) { _swapVrxInputPortOrder = portOrderSwapped ? 1 : 0; }
    bool getVrxInputPortOrderAtStartup() const { return _swapVrxInputPortOrder != 0; }

protected:
    HwCtrl();

private:
    UINT8 _vrx430cfg_shadow; // last value meant for the power MCU's register 0x8B
    UINT8 _mcuRevision = 0; // the power MCU's firmware revision last read
    bool _QdmPowerIsOff = false; // the QDM's power-enable line is off
    UINT8 _swapVrxInputPortOrder = 0;
    static HwCtrl* _hwCtrlInstance;
};

// The SPI buses of the board: 0 is /dev/spidev3.0, 1 is /dev/spidev5.0.
constexpr int BOARD_SPI_NUM_VALID_BUS = 4;
constexpr int BOARD_SPI_BUS_NAME_SIZE = 24;
extern qelSpiBus_t boardSpiBus[BOARD_SPI_NUM_VALID_BUS];
extern char boardSpiBusName[BOARD_SPI_NUM_VALID_BUS][BOARD_SPI_BUS_NAME_SIZE];

// 0 for buses 0..3, else ErrorCode_SPI_INVALID_BUS.
ErrorCode_t boardSpiBusIsValid(int bus);
// Fills the record of bus 0 or 1 on first use and hands out its address.
ErrorCode_t boardSpiBusStructInit(int bus, qelSpiBus_t** record);
// This board cannot switch its chip selects: ErrorCode_NOT_IMPLEMENTED.
ErrorCode_t boardSpiSetPinState(int bus, qelSpiPinState_t state);
