// The board: HwCtrl, the one object that knows the board, and the board's
// part of the SPI layer (which buses exist and how they are set up).
#pragma once

#include "AvCtrl.h"
#include "qelErrors.h"
#include "qelSPI.h"
#include "qelTimer.h"
#include "qelTypes.h"

// The final output mute is obeyed (a debug word clears it for testing).
extern bool gTmuteEnable;
// The volume controllers' health check runs on every gVCperiod-th call of
// HwCtrl::checkVc; 0 or less switches it off (a debug word sets it).
extern int gVCperiod;

// The master-clock family in MHz (24 or 22): the analog input's rate
// chooses it, and the backplane multiplexer follows it.
extern UINT8 sMclkRate;

// Rate codes of the converters and the receiver.
constexpr UINT8 HW_ADC_NONE = 0;
constexpr UINT8 HW_ADC_32kHz = 2;
constexpr UINT8 HW_ADC_44kHz = 3;
constexpr UINT8 HW_ADC_48kHz = 4;
constexpr UINT8 HW_ADC_88kHz = 5;
constexpr UINT8 HW_ADC_96kHz = 6;
constexpr UINT8 HW_ADC_192kHz = 7;
constexpr UINT8 HW_ADC_64kHz = 8; // reported by the receiver only
constexpr UINT8 HW_ADC_176kHz = 10;
// Master-frame ratios.
constexpr UINT8 HW_MFR_512 = 1;
constexpr UINT8 HW_MFR_256 = 2;
constexpr UINT8 HW_MFR_128 = 3;
constexpr UINT8 HW_MFR_64 = 4;
constexpr UINT8 HW_MFR_768 = 5;
// Reset commands of setHDMIResetState.
constexpr int HW_ASSERT_RESET = 10;
constexpr int HW_DEASSERT_RESET = 11;

enum HwOutputZone_t : INT32 {
    HwOutputZone_PRIMARY = 0,
    HwOutputZone_HDMI,
    HwOutputZone_ZONE2,
    HwOutputZone_ZONE3,
    HwOutputZone_ZONE4,
    HwOutputZone_ZONE5,
    HwOutputZone_ZONE6,
    HwOutputZone_ZONE7,
    HwOutputZone_ZONE8,
};

// What the analog input is to run at; setAnalogInputConfig fills in the rest.
struct HwAnalogInputConfig_t {
    HwInputSource_t analogInput;
    UINT8 sampleRate; // a rate code; 1 asks for the input's default
    UINT8 masterFrameRatio;
    UINT8 numChannels;
};

// One CEA-861 short audio descriptor: format code, channel count, rate
// bits and the third byte.
struct qelBoard_EDID_AudioDescriptor_t {
    UINT8 format;
    UINT8 maxChannels;
    UINT8 sampleRates;
    UINT8 misc;
};
constexpr int QELBOARD_EDID_AUDIO_DESCRIPTORS = 20;

// What the AV controller gives the VRX module about this unit as an HDMI
// sink and CEC device.
struct qelBoard_HdmiHostSettings_t {
    UINT8 speakerAllocationBlock;
    UINT8 speakerAllocationBlock2;
    UINT8 speakerAllocationBlock3;
    qelBoard_EDID_AudioDescriptor_t audioDescriptors[QELBOARD_EDID_AUDIO_DESCRIPTORS];
    char mfrPnpId[4];
    UINT16 productCode;
    UINT32 shortSerialNumber;
    UINT8 weekOfMfr;
    UINT8 yearOfMfr; // years since 1990
    UINT16 audioLatencyProgressive;
    UINT16 audioLatencyInterlaced;
    UINT16 videoLatencyProgressive;
    UINT16 videoLatencyInterlaced;
    char productName[14];
    char mfrName[14];
    UINT16 hdmiForumSupportPortMap;
    UINT16 maxTmdsFreq;
    bool disableDoVi;
    bool enableDoViUnsupportedVersionPassthru;
    UINT32 cecIeeeOui;
    UINT16 cecSrcLa;
    char cecAmpName[15];
    char cecSrcName[15];
    bool swapInputPortOrder;
    UINT32 alertConfig;
    UINT8 audioRouting;
    UINT8 unmuteDelay;
    bool muteInPassthru;
};

// Where the board discovery writes the boards' versions.
constexpr char HW_VERSION_FILE[] = "/var/lib/verdane/verdane_hw_ver.txt";
// Decisions about power go to the unit's power log through this script,
// with the event as one double-quoted argument.
constexpr char POWER_LOG_SCRIPT[] = "/opt/verdane/power-log.sh";
// Runs the power-log script with `event`, one of the program's own texts
// (never outside input: it goes through the shell). Its result is ignored.
void board_powerLog(const char* event);

// Boards in the slots and their identity (board id in bits 0-4, version in
// bits 5-7 of the identity expander's input port 1).
constexpr UINT8 BOARD_ID_MIO = 2;
constexpr UINT8 BOARD_ID_DAC2 = 1;
constexpr UINT8 BOARD_ID_NO_ADC2_DAC2 = 4; // a backplane without those slots

// setDaeExtDirConnection's command that connects the S/PDIF receiver.
constexpr int HW_CS8416_CONNECT = 12;

// The board's version record.
struct HwVersionInfo_t {
    UINT32 vrsn;
    UINT32 date;
};

// The board controller: which boards sit in which slots, the start-up
// levels of the GPIO lines, the QDM's power, the analog power rail, the
// final output mute, and the analog volume controllers on the DAC boards.
class HwCtrl {
public:
    static HwCtrl* getInstance();
    virtual ~HwCtrl();
    HwCtrl(const HwCtrl&) = delete;
    HwCtrl& operator=(const HwCtrl&) = delete;

    // The GPIO lines' start levels: the VRX module out of reset, the QDM in
    // reset, the port expanders in reset, the VRX buffers and the I2S clock
    // on; then 500 ms for them to settle. Start-up calls it first of all.
    void initGPIO();
    // The board discovery (22 steps): slots and identities, the QDM's power
    // cycle, the analog power, the volume controllers, the converters and
    // receivers, the hardware-version file. 0, ErrorCode_NOT_SUPPORTED when
    // there is no backplane, or the I2C error that ended the run. The final
    // output mute is applied during the run and lifted at its end.
    ErrorCode_t initialize();
    // The DIN board's receiver (CS8416 on bus 0); 0 without a DIN board.
    ErrorCode_t initSpdifHw();
    // Drives the I2S clock and mux enable line high.
    void enableI2SMux();
    // Nothing to do on this board.
    void setDaeExtDirConnection(int command);
    // The I2S multiplexer is bypassed on this board: only a trace line.
    void setI2SMux(int muxSelect);
    ErrorCode_t init_ADC() { return ErrorCode_NO_ERROR; }
    ErrorCode_t init_DAC() { return ErrorCode_NO_ERROR; }
    ErrorCode_t setOutputChannelPolarity(int polarity)
    {
        (void)polarity;
        return ErrorCode_NO_ERROR;
    }
    bool getConfig() const { return false; }
    void getVersionInfo(HwVersionInfo_t& info) const { info = {400, 121318}; }

    // The transistor mute of the DAC outputs (line 269, low = muted);
    // bypassed (only logged) while gTmuteEnable is clear. Returns 0.
    ErrorCode_t setFinalOutputMute(bool mute);
    void getFinalOutputMute(bool& mute) const { mute = _finalOutputMute; }
    // The VRX module's GPIO buffers. Switching them off starts a 100 ms
    // hold-off during which the VRX lines are not to be trusted.
    void setVrxGpioBuffers(bool enable);
    // The QDM module's power-enable line. Returns 0.
    ErrorCode_t SetDspPowerState(bool isPowered);

    // Source routing: the backplane multiplexer, the MIO board's analog
    // switch and its receiver/codec. A later write is made even when an
    // earlier one failed; only HDMI sources report the switch's results.
    ErrorCode_t setDaeInput(HwInputSource_t input);
    // Fills in channels, rate code and master-frame ratio, chooses the
    // clock family and routes the input. Returns 0.
    ErrorCode_t setAnalogInputConfig(HwAnalogInputConfig_t& cfg);
    ErrorCode_t setADCRate(UINT8 sampleRate);
    ErrorCode_t testAdcConfig(int sampleRate, int numChans) const;
    ErrorCode_t testBoardInput(HwInputSource_t input) const;
    static bool getAllowDacOut(HwInputSource_t input, bool& allowOut);
    bool getAllowDacOut(bool& allowOut) const { return getAllowDacOut(_currentInput, allowOut); }
    bool getAllowDacOut() const
    {
        bool allow = false;
        return getAllowDacOut(_currentInput, allow);
    }
    void getSpdifConfig(HwInputSource_t input, UINT8& mfr, UINT8& daeInput) const;
    HwInputSource_t currentInput() const { return _currentInput; }

    // The receiver: its rate code and its lock. getDirLockState also runs
    // the slave-mode sequence while the receiver is locked.
    UINT16 getDirRate(UINT8& rate);
    bool getDirLockState(bool now);
    ErrorCode_t setDirMFR(UINT8 mfr);
    void checkDacSlaveModeTimer();

    // The secondary output: two mute requests, either of which mutes, and
    // its serial-port mode (slave-mode sequence after enable).
    ErrorCode_t ssdmMute(bool mute);
    ErrorCode_t ssdmLocalMute(bool mute);
    ErrorCode_t ssdmEnable(bool enable);
    void setMuteState(HwOutputZone_t zone, int command) const
    {
        (void)zone;
        (void)command;
    }
    ErrorCode_t setTriggers(UINT8 triggerBits);
    UINT16 writeFPLEDs(UINT8 leds);

    // The QDM module's lines.
    ErrorCode_t SetDspResetState(bool isReset);
    bool getNicBState() const { return false; }
    bool waitForNicA(UINT32 timeoutMs);
    bool waitForNicB(UINT32 timeoutMs) const
    {
        (void)timeoutMs;
        return true;
    }
    bool getTmuteRequestState();
    bool waitForIOReady(UINT32 timeoutMs);

    // The VRX module's lines. Backplane 5 from version 3 on drives reset,
    // wake/boot and power through the power MCU's register 0x8B; other
    // boards drive the reset line 192 themselves.
    void setHDMIResetState(int command);
    ErrorCode_t setHmWakeBoot(bool setPinHI);
    void setHDMIPoweredStandby(bool keepPowered, bool wakeOnInt);
    // While the hold-off after the buffers went off runs, these answer as
    // the module's lines would if it were quiet (see the definitions).
    bool getHmuteOState();
    bool getHmIntState();
    bool waitForHmInt(UINT32 timeoutMs);
    bool waitForHmuteO(UINT32 timeoutMs);
    bool getHmRdyState();
    bool waitForHmRdy(UINT32 timeoutMs);

    // The VRX module's start-up settings; loadHdmiHostSettings copies them.
    void setHdmiMaxTmdsFreq(UINT16 maxTmdsFreq) { _maxHdmiTmdsFreq = maxTmdsFreq; }
    void setVrxHdmiForumSupportAtStartup(UINT16 portMap) { _hdmiForumSupportPortMap = portMap; }
    void setVrxDoViDisableAtStartup(bool disable) { _disableDoVi = disable; }
    bool getVrxDoViDisableAtStartup() const { return _disableDoVi; }
    void setVrxDoViUnsVersionPassAtStartup(bool enable) { _enableDoViUnsupportedVersionPassthru = enable; }
    bool getVrxDoViUnsVersionPassAtStartup() const { return _enableDoViUnsupportedVersionPassthru; }
    // The VRX input port order the module gets at start-up: true when
    // reversed (as at start). Set by the HDMI console words.
    void setVrxInputPortOrderAtStartup(bool portOrderSwapped) { _swapVrxInputPortOrder = portOrderSwapped ? 1 : 0; }
    bool getVrxInputPortOrderAtStartup() const { return _swapVrxInputPortOrder != 0; }
    // Fills `pEdid` (cleared by the caller) from the identity files under
    // /var/lib/verdane, the defaults and the audio capabilities of QDM model
    // `targetProduct` with or without upper (height) speakers.
    void loadHdmiHostSettings(int targetProduct, bool upperSpeakersPresent, qelBoard_HdmiHostSettings_t& pEdid);

    // Analog volume on the DAC boards' controllers, in steps of 0.5 dB from
    // -192 to +44 (0 steps is the register value 210). Without controllers
    // ErrorCode_NOT_SUPPORTED; the last master volume is still given out.
    ErrorCode_t setOutputMasterVolume(INT16 vol);
    ErrorCode_t getOutputMasterVolume(INT16& vol) const;
    // Channels 0-15: 0-7 on the controller at 0x8C, 8-15 on 0x8E.
    ErrorCode_t setOutputChannelVolume(UINT8 pafChan, INT16 vol);
    ErrorCode_t getOutputChannelVolume(UINT8 pafChan, INT16& vol);
    ErrorCode_t setVolCtrlMuteState(bool muted);
    ErrorCode_t setInputMasterVolume(INT16 vol);
    // Resets and re-addresses the controllers behind switch 7 channel 0x02.
    ErrorCode_t init_VolumeControl();
    // The periodic health check: true on the fifth failed check in a row.
    bool checkVc();
    float getClipVolumeCorrection() const { return 2.556F; }

    // What discovery found.
    bool backplanePresent() const { return _bpIdPresent; }
    UINT8 backplaneId() const { return _bpId; }
    UINT8 backplaneVersion() const { return _bpVersion; }
    bool mioPresent() const { return _mioPresent; }
    bool dacPresent(int board) const { return _dacPresent[board]; }
    bool dinPresent() const { return _dinPresent; }
    bool volumeControlsPresent() const { return _vcPresent; }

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
    // The power MCU's VRX control register 0x8B as last meant: the board
    // moves single lines in it; a service word may set it whole
    // (setBits = value, clearBits = ~value). Returns the write's result.
    UINT8 vrx430cfgShadow() const { return _vrx430cfg_shadow; }
    ErrorCode_t writeVrxConfig(UINT8 setBits, UINT8 clearBits);

protected:
    HwCtrl();

private:
    // The discovery's steps; those that can end the run return the error
    // word they leave.
    ErrorCode_t discover();
    ErrorCode_t powerCycleQdm();
    ErrorCode_t findBackplane();
    ErrorCode_t findFrontPanel();
    ErrorCode_t findAdc1();
    ErrorCode_t findAdc2Slot();
    ErrorCode_t findDac1Slot();
    ErrorCode_t findDac2Slot();
    void findAdc2Board();
    void initAdcBoards();
    void findDacBoards();
    void initDinBoard();
    ErrorCode_t initVolumeControllers();
    void releaseResets();
    void enableAnalogPower();
    void initMio();
    void checkMcuRevision();
    void writeHwVersionFile();
    void writeVolumeControllers(int board, UINT8 reg, UINT8 value);

    bool _adcPresent[2] = {}; // ADC1 (the MIO board) and ADC2 board found
    bool _dinPresent = false; // digital-input board found
    bool _dacPresent[2] = {}; // DAC boards 1 and 2 found
    bool _vcPresent = false; // volume controllers found and addressed
    bool _bpIdPresent = false; // backplane identity expander answered
    bool _fpPresent = false; // front-panel board found
    bool _mioPresent = false; // the ADC1 slot holds the MIO board
    bool _int2p = false; // a backplane without ADC2 and DAC2 slots
    UINT8 _bpId = 0; // backplane id (5 bits) and version (3 bits)
    UINT8 _bpVersion = 0;
    UINT8 _dacVersion = 0; // version of the board in the DAC2 slot
    UINT8 _mioVersion = 0; // version of the MIO board, 0 without one
    UINT8 _vrx430cfg_shadow; // last value meant for the power MCU's register 0x8B
    bool _finalOutputMute = false; // the transistor output mute is applied
    bool _masterDirMute = false; // the secondary output's two mute requests
    bool _localDirMute = false;
    UINT8 _mcuRevision = 0; // the power MCU's firmware revision last read
    bool _QdmPowerIsOff = false; // the QDM's power-enable line is off
    TimeoutTimer_s _hmIntTimer {}; // the VRX lines' hold-off after the buffers went off
    TimeoutTimer_s _dacSlaveModeTimer {}; // secondary output: serial-port mode toggle due
    TimeoutTimer_s _dacUnmuteDelayTimer {}; // secondary output: local mute lift due
    UINT16 _maxHdmiTmdsFreq = 0;
    UINT16 _hdmiForumSupportPortMap = 0xFFFF;
    bool _disableDoVi = false;
    bool _enableDoViUnsupportedVersionPassthru = false;
    bool _use24MhzMCLK = true;
    UINT8 _swapVrxInputPortOrder = 1;
    UINT8 _lastDirRate = 0xFF; // the receiver's rate code last seen
    bool _dirLocked = false; // the lock state getDirLockState returned last
    HwInputSource_t _currentInput = HwInputSource_NONE;

    // Backplane 5 from version 3 on routes the VRX lines through the power MCU.
    bool vrxLinesOnPowerMcu() const;
    ErrorCode_t writeBackplaneMux(UINT8 value);
    ErrorCode_t writeMioSwitch(UINT8 value);
    // True while the VRX lines' hold-off runs.
    bool vrxHoldOff();

    // The analog volume's state: the last master volume and the health
    // check's counts.
    struct VolumeState {
        INT16 sBoardVolumeSteps = -60; // the last master volume in steps, after limiting
        UINT8 sBoardVolCtrlValue = 18; // the last master volume's register value
        int sVcCheckCounter = 0; // calls since the last check
        unsigned sTotalChecks = 0;
        unsigned sBadChecks = 0;
        bool sGoodLastTime = true;
        int sBadCount = 0; // failed checks in a row
        bool badCheck(ErrorCode_t err2, ErrorCode_t err1, UINT8 read2, UINT8 read1);
    } _volume;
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
