// AvCtrlClass, the AV controller: the owner of the audio and video path, and
// the vocabulary the AV control core shares: the user-level inputs with their
// console words and display texts, the board-level audio sources, the
// playback modes and stream classes, and the records that carry a source's
// configuration and the short status of the HDMI module between the AV
// controller, the console, HDMI-CEC and the service menus.
//
// The controller's start-up (initSystem, the VRX boot), the
// power-microcontroller watchdog, input selection, status servicing, volume
// and mutes are built.
#pragma once

#include "Avxio.h"
#include "qelErrors.h"
#include "qelTypes.h"

#include <cstdint>

struct qelBoard_HdmiHostSettings_t;

// The user-level inputs. Stored as a 32-bit signed integer.
enum SysInputSource_t : INT32 {
    SysInputSource_HDMI1 = 0,
    SysInputSource_HDMI2,
    SysInputSource_HDMI3,
    SysInputSource_HDMI4,
    SysInputSource_HDMI5,
    SysInputSource_HDMI6,
    SysInputSource_HDMI7,
    SysInputSource_HDMI8,
    SysInputSource_HDMI9,
    SysInputSource_HDMI10,
    SysInputSource_HDMI11,
    SysInputSource_HDMI12,
    SysInputSource_HDMI13,
    SysInputSource_HDMI14,
    SysInputSource_HDMI15,
    SysInputSource_HDMI16,
    SysInputSource_HDMI_TV, // the TV's audio returned over the HDMI output (eARC)
    SysInputSource_HDMI_DIRECT,
    SysInputSource_SPDIF,
    SysInputSource_SPDIF1,
    SysInputSource_SPDIF2,
    SysInputSource_SPDIF3,
    SysInputSource_SPDIF4,
    SysInputSource_SPDIF5,
    SysInputSource_SPDIF6,
    SysInputSource_AES1,
    SysInputSource_AES2,
    SysInputSource_SPDIF00_MFR_128,
    SysInputSource_SPDIF00_MFR_256,
    SysInputSource_SPDIF01_MFR_128,
    SysInputSource_SPDIF01_MFR_256,
    SysInputSource_ANALOG2_32,
    SysInputSource_ANALOG2_48,
    SysInputSource_ANALOG2_96,
    SysInputSource_ANALOG2_192,
    SysInputSource_ANALOG8_32,
    SysInputSource_ANALOG8_48,
    SysInputSource_ANALOG8_96,
    SysInputSource_ANALOG8_192,
    SysInputSource_ANALOG1,
    SysInputSource_ANALOG2,
    SysInputSource_ANALOG3,
    SysInputSource_ANALOG4,
    SysInputSource_ANALOG5,
    SysInputSource_ANALOG6,
    SysInputSource_ANALOG_BYPASS,
    SysInputSource_EXTERNAL_I2S,
    SysInputSource_SNG, // the QDM's internal signal generator: clocks without data
    SysInputSource_ARC, // the legacy audio return channel
    SysInputSource_USB,
    SysInputSource_ZAPH, // the network-audio input
    SysInputSource_BLUETOOTH,
    SysInputSource_I2S,
    SysInputSource_OPTICAL1,
    SysInputSource_OPTICAL2,
    SysInputSource_OPTICAL3,
    SysInputSource_OPTICAL4,
    SysInputSource_OPTICAL5,
    SysInputSource_OPTICAL6,
    SysInputSource_CLOCKS_ONLY,
    SysInputSource_NONE, // no input; as audio input, HDMI audio passed through
    SysInputSource_Count, // also the word parser's answer for an unknown word
};

// The number of HDMI input values.
constexpr int SYS_MAX_SOURCES = 16;

// The board-level audio sources that the board controller routes.
enum HwInputSource_t : INT32 {
    HwInputSource_HDMI = 0,
    HwInputSource_HDMI1,
    HwInputSource_HDMI2,
    HwInputSource_HDMI3,
    HwInputSource_HDMI4,
    HwInputSource_HDMI5,
    HwInputSource_HDMI6,
    HwInputSource_HDMI7,
    HwInputSource_HDMI8,
    HwInputSource_HDMI9,
    HwInputSource_SPDIF,
    HwInputSource_SPDIF1,
    HwInputSource_SPDIF2,
    HwInputSource_SPDIF3,
    HwInputSource_SPDIF4,
    HwInputSource_SPDIF5,
    HwInputSource_SPDIF6,
    HwInputSource_SPDIF_ARC,
    HwInputSource_AES1,
    HwInputSource_AES2,
    HwInputSource_ANALOG2_32,
    HwInputSource_ANALOG2_48,
    HwInputSource_ANALOG2_96,
    HwInputSource_ANALOG2_192,
    HwInputSource_ANALOG8_32,
    HwInputSource_ANALOG8_48,
    HwInputSource_ANALOG8_96,
    HwInputSource_ANALOG8_192,
    HwInputSource_ANALOG1,
    HwInputSource_ANALOG2,
    HwInputSource_ANALOG3,
    HwInputSource_ANALOG4,
    HwInputSource_ANALOG5,
    HwInputSource_ANALOG6,
    HwInputSource_QDM_PRIMARY,
    HwInputSource_QDM_SECONDARY,
    HwInputSource_ANALOG_BYPASS,
    HwInputSource_HDMI_BYPASS,
    HwInputSource_HDMI_DSD,
    HwInputSource_CLOCKS_ONLY,
    HwInputSource_I2S,
    HwInputSource_OPTICAL,
    HwInputSource_OPTICAL1,
    HwInputSource_OPTICAL2,
    HwInputSource_OPTICAL3,
    HwInputSource_OPTICAL4,
    HwInputSource_OPTICAL5,
    HwInputSource_OPTICAL6,
    HwInputSource_NONE,
};

enum SysPlaybackMode_t : INT32 {
    SysPlaybackMode_none = 0,
    SysPlaybackMode_auto,
    SysPlaybackMode_stereo,
    SysPlaybackMode_direct,
    SysPlaybackMode_mono,
    SysPlaybackMode_pl2xMovie,
    SysPlaybackMode_pl2xMusic,
    SysPlaybackMode_pl2xGame,
    SysPlaybackMode_dolbyDEX,
    SysPlaybackMode_dolbyDEXMusic,
    SysPlaybackMode_dolbyDEXMovie,
    SysPlaybackMode_neo6Cinema,
    SysPlaybackMode_neo6Music,
    SysPlaybackMode_dtsESMatrix,
    SysPlaybackMode_multiChStereo,
    SysPlaybackMode_multiChMono,
    SysPlaybackMode_concertHall,
    SysPlaybackMode_cathedral,
    SysPlaybackMode_club,
    SysPlaybackMode_stadium,
    SysPlaybackMode_jazz_club,
    SysPlaybackMode_neo6Game,
    SysPlaybackMode_dolbySurround,
    SysPlaybackMode_dtsNeuralX,
    SysPlaybackMode_Auro3D,
    SysPlaybackMode_Native,
    SysPlaybackMode_Native_Dolby,
    SysPlaybackMode_Native_DTS,
    SysPlaybackMode_WideSynth,
    SysPlaybackMode_dolbySurroundUnlimited,
    SysPlaybackMode_dtsNeuralXUnlimited,
    SysPlaybackMode_dolbyAtmos,
    SysPlaybackMode_dtsX,
    SysPlaybackMode_AuroMatic,
    Number_Of_SysPlaybackModes,
};

enum SysStreamType_t : INT32 {
    SysStreamtype_unknown = 0,
    SysStreamtype_default2ch,
    SysStreamtype_default5ch,
    SysStreamtype_default7ch,
    SysStreamtype_analog2ch,
    SysStreamtype_analogMch,
    SysStreamtype_digitalMono,
    SysStreamtype_digital2ch,
    SysStreamtype_digital5ch,
    SysStreamtype_dolbyDigital,
    SysStreamtype_dolbyDigitalPlus,
    SysStreamtype_dolbyTrueHD,
    SysStreamtype_dts,
    SysStreamtype_dtsHDHighRes,
    SysStreamtype_dtsHDMaster,
};

// The playback mode to use per stream class; field k belongs to stream class
// k + 1. SysPlaybackMode_none means no preference.
struct SysStreamConfig_t {
    SysPlaybackMode_t default2ch;
    SysPlaybackMode_t default5ch;
    SysPlaybackMode_t default7ch;
    SysPlaybackMode_t analog2ch;
    SysPlaybackMode_t analogMch;
    SysPlaybackMode_t digitalMono;
    SysPlaybackMode_t digital2ch;
    SysPlaybackMode_t digital5ch;
    SysPlaybackMode_t dolbyDigital;
    SysPlaybackMode_t dolbyDigitalPlus;
    SysPlaybackMode_t dolbyTrueHD;
    SysPlaybackMode_t dts;
    SysPlaybackMode_t dtsHDHighRes;
    SysPlaybackMode_t dtsHDMaster;
};

// The configuration of a source; copied whole.
struct SysSourceInfo_t {
    SysInputSource_t videoInput;
    SysInputSource_t audioInput;
    INT16 inputLevelSteps; // input level trim, volume steps
    UINT16 lipSyncDelayMS;
    UINT8 eqNumber;
    UINT8 analogSamplerateOverride; // 1 by default
    SysStreamConfig_t streamConfig;
};

// The secondary (down-mix) audio output.
enum SecAudioCtrl_t : UINT8 {
    SecAudioCtrl_OFF = 0,
    SecAudioCtrl_ON = 1,
    SecAudioCtrl_AUTO = 2, // as far as the board allows DAC output
    SecAudioCtrl_UNKNOWN = 255, // the start value, so that the first request always acts
};

enum AudioFormatDetectMode_t : UINT8 {
    AudioFormatDetectMode_AUTO = 0,
    AudioFormatDetectMode_BIASED = 1,
    AudioFormatDetectMode_INDICATED = 2,
    AudioFormatDetectMode_UNKNOWN = 255,
};

// A decoder status snapshot of the QDM.
struct DaeAudioStatus_t {
    UINT8 device;
    UINT32 decProgramFormat; // channel mask of the decoded programme
    UINT32 encListeningFormat;
    UINT8 decSampleRate;
    UINT8 encSampleRate;
    UINT8 decSourceProgram;
    UINT8 encSampleProcess0;
    UINT8 encSampleProcess1;
    UINT8 dtsStreamType;
    UINT32 frameCount;
};

// The short EDID status of one HDMI output.
struct EdidShortSts_s {
    UINT8 edidValid; // non-zero when the sink's EDID was read
    UINT16 spa; // the sink's CEC physical address, four nibbles
    UINT8 doviPresent;
    UINT8 doviVersion;
};

// The VRX module's version. A release of 7 or less means it runs its flash
// writer rather than its application.
struct VrxVersionInfo_t {
    UINT8 version;
    UINT8 release;
    UINT8 revision;
};

// State codes of the HDMI input and of the S/PDIF receiver.
constexpr UINT8 SYS_HDMI_DISABLED = 0;
constexpr UINT8 SYS_HDMI_INACTIVE = 1;
constexpr UINT8 SYS_HDMI_PENDING = 2;
constexpr UINT8 SYS_HDMI_ACTIVE = 3;
constexpr UINT8 SYS_DIR_DISABLED = 0;
constexpr UINT8 SYS_DIR_INACTIVE = 1;
constexpr UINT8 SYS_DIR_PENDING = 2;
constexpr UINT8 SYS_DIR_ACTIVE = 3;

// Size of a buffer that holds every text of AvCtrlClass::toStr.
constexpr int SYS_INPUT_NAME_SIZE = 16;

class VrxDeviceClass;
class HwCtrl;
class QdmClass;
struct DaeVersionInfo_t;
struct HwVersionInfo_t;

// The QDM module's version reply as start-up read it (32 characters).
constexpr int QDM_VERSION_STRING_SIZE = 32;
extern char gQdmVersionString[QDM_VERSION_STRING_SIZE + 1];
// Where start-up leaves the QDM's build and version reply for the unit's
// scripts.
constexpr char QDM_VERSION_FILE[] = "/var/lib/verdane/QDM_version.txt";
// The QDM model number taken when the version reply names none.
constexpr int QDM_DEFAULT_MODEL = 100;
constexpr int QDM_DEFAULT_BUILD = 50;

// The first analog, I2S or S/PDIF selection sends "rac" to the QDM once.
extern bool sFirstAdcInput;
// An HDMI selection first sends "source N" to the QDM; nothing sets it.
extern bool gSendSourceHints;
// Master-volume changes are obeyed (the debug console clears it to hold
// the volume where it is).
extern bool gSysVolume;

// A volume in half-decibel steps, truncated toward zero and saturated to
// INT16 (NaN gives the lowest): a very low volume never wraps to a loud one.
INT16 toVolumeSteps(double steps);

// Hz to the rate code of the board and the QDM (48000 and anything unknown
// give 4, 48 kHz).
UINT8 hz2PafRate(int srate);

class AvCtrlClass {
public:
    static AvCtrlClass* getInstance();
    virtual ~AvCtrlClass();
    AvCtrlClass(const AvCtrlClass&) = delete;
    AvCtrlClass& operator=(const AvCtrlClass&) = delete;

    // The system initialisation at start-up: 0, or the number (1-11) of the
    // step that failed. Waits without limit for the QDM's first status
    // message; a console key ends the wait ('q' ends the program, 106).
    INT16 initSystem();
    // Boots the VRX module (a hardware reset unless its CEC amplifier
    // function kept it running, or when forced), loads its host settings
    // and EDID and records the QDM's version. 0, an I2C error, 55 (no ready
    // line), 79 (no application) or -1 (initialisation errors, or the
    // application running at once after a forced reset).
    INT16 initVrx(bool forceVrxHwReset);
    // The host settings of QDM model `targetProduct`, the EDID among them.
    INT16 setVrxHostSettings(int targetProduct);
    // The EDID: one parsed record from module release 46 on, else item by
    // item.
    ErrorCode_t setVrxEdid(qelBoard_HdmiHostSettings_t& hostSettings);
    void setUpperSpeakersPresent(bool upperSpeakersPresent);
    bool getUpperSpeakersPresent();
    // Initialises the QDM link; always 0.
    INT16 initQdm();

    // The power-microcontroller watchdog period in seconds, 0 = off. Writes
    // half of it into the watchdog register and arms the stroke event
    // (AppEvent_WATCHDOG_TIMER) for every half period.
    void setWatchdogPeriod(UINT8 seconds);
    UINT8 getWatchdogPeriod();

    void setQdmReset(bool value);
    void setVrxReset(bool value);
    ErrorCode_t setVrxToBootloaderMode();
    ErrorCode_t wakeUpVrx();
    void getDaeVersionInfo(DaeVersionInfo_t& info);
    void getHwVersionInfo(HwVersionInfo_t& info);
    ErrorCode_t getVrxVersionInfo(VrxVersionInfo_t& info);
    bool getSysConfig();
    void blinkStatusLed() {}

    // Follows the HDMI channel status after a status change.
    void checkFormatDetector();

    // Volume and mute (AvCtrlVolume.cpp). Operations that cannot fail
    // return nothing; those that can refuse return why.
    //
    // One master volume in dB is split between the board's analog stage
    // (0.5 dB steps, at most +22 dB) and the QDM's digital stage ("dv"),
    // which stays between the headroom and -1 dB; loudness compensation
    // moves gain from the digital stage to the analog one at low volume.
    // While gSysVolume is clear, master-volume changes are ignored.
    void setMasterVolume_dB(float master);
    void getMasterVolume_dB(float& master);
    // The master volume as a percentage of the range between the lower and
    // the upper limit (not limited to 0-100). ErrorCode_INVALID_CONFIGURATON,
    // nothing changed, while the limits are less than 30 dB apart.
    ErrorCode_t setMasterVolumePercent(float percent);
    ErrorCode_t getMasterVolumePercent(float& percent);
    // The digital headroom in dB (0-30, else ErrorCode_INVALID_PARAMETER);
    // a change re-applies the master volume.
    ErrorCode_t setHeadroom(float dB);
    void getHeadroom(float& dB);
    // The board's analog master volume in 0.5 dB steps.
    INT16 setAnalogVolumeSteps(INT16 steps);
    INT16 getAnalogVolumeSteps(INT16& steps);
    // Loudness compensation. Switching it mutes the output around the
    // change; the curve (ISO or vintage) and the calibration offset too.
    void setLoudnessEnabled(bool loud);
    void getLoudnessEnabled(bool& loud);
    void setLoudnessVintageEnabled(bool vintage);
    void getLoudnessVintageEnabled(bool& vintage);
    void setLoudnessCalibration(float dB);
    void getLoudnessCalibration(float& dB);
    // The level (dBV) at which the amplifier clips, corrected by the
    // board's own gain; takes effect with the next master volume.
    void setClipVolume_dB(float dB);
    void getClipVolume_dB(float& dB);
    void setUpperVolumeLimit_dB(float dB);
    void getUpperVolumeLimit_dB(float& dB);
    void setLowerVolumeLimit_dB(float dB);
    void getLowerVolumeLimit_dB(float& dB);

    // The mute inputs. The system mute ("emute") and the user mute
    // ("smute") are the QDM's, the secondary mute the board's secondary
    // output. The temporary, timed, timed-unmute and final mutes feed the
    // mute manager, which drives the board's output mute and the QDM's
    // "ssdm mute" with their OR.
    void setSysMute(bool mute);
    void getSysMute(bool& mute);
    void setUserMute(bool mute);
    void getUserMute(bool& mute);
    void setSecondaryMute(bool mute);
    void getSecondaryMute(bool& mute);
    void setFinalMute(bool mute);
    void getFinalMute(bool& mute);
    void setTempMute(bool mute);
    // Mutes for `msPeriod` ms (AppEvent_TIMED_MUTE_TIMER ends it); 0 ends a
    // timed mute at once.
    void startTimedMute(unsigned int msPeriod);
    // `value` true mutes at once; false with a period lifts the mute that
    // many ms later (AppEvent_TIMED_UNMUTE_TIMER), false with 0 at once.
    void setTimedUnmute(bool value, unsigned int msPeriod);
    // Follows the QDM's mute-request line: a request mutes at once, its
    // release unmutes 100 ms later. Returns the request (true = asserted).
    bool echoTmuteState();
    void getInternalMuteState(bool& temp, bool& timed, bool& timedUnmute, bool& final);
    // Recomputes the output mute; `src` names the caller in the trace.
    void muteManagerProcess(const char* src);

    // Input selection. setAudioInput returns 0, the input test's error, or
    // for HDMI inputs the HDMI switch's result (2 with the HDMI path
    // disabled, before start-up's step 9).
    INT16 setAudioInput(SysInputSource_t input);
    INT16 setVideoInput(SysInputSource_t input);
    // 0 when `input` can be selected on this board, else 4 or the board's
    // answer.
    INT16 testAudioInput(SysInputSource_t input);
    // An ADC or I2S input with its rate (Hz, or kHz for the usual rates)
    // and channel count.
    ErrorCode_t setAdcInput(SysInputSource_t input, unsigned int sampleRate, unsigned int numChans);
    // Reads the HDMI input's audio status once and routes the QDM for it.
    INT16 switchToHdmi();
    // Once after start-up: makes sure the module shows an HDMI input.
    void evaluateAvxioInputState();
    SysInputSource_t getAudioInput();
    SysInputSource_t getVideoInput();
    UINT8 getNumHdmiInputs() const { return _avxioNumInputs; }
    UINT8 getHdmiState() const { return _hdmiState; }
    bool controlActive() const { return _controlActive; }

    // Parts of the controller built later; they note their calls
    // (PendingCalls.h).
    ErrorCode_t setAudioFormatDetectMode(AudioFormatDetectMode_t mode);
    void getAudioFormatDetectMode(AudioFormatDetectMode_t& mode);
    INT16 processNicA();
    void setDownmixAudioOutEnable(bool enable);
    void setSecondaryDownmixAudioOutEnable(SecAudioCtrl_t setting);
    // After the QDM module restarted it holds nothing of what it was told:
    // the secondary output's setting goes to it again though it did not
    // change, and the mutes and the master volume the controller holds now.
    void resendSecondaryDownmixAudioOut(SecAudioCtrl_t setting);
    void resendVolumeAndMutes();
    void setQdmDecodingActive(bool active);
    void resetHmuteOMonitor();

    // Status servicing (AvCtrlStatus.cpp): the HDMI module's mute line and
    // alerts, the QDM's status line and the S/PDIF receiver, one call each
    // per main-loop pass; the HDMI mute state, the receiver's lock, the
    // format detector, the VRX audio routing, the secondary down-mix output
    // and the read-only status that the console, the summaries and HDMI-CEC
    // use.
    void serviceHdmi();
    void serviceNic();
    void serviceSpdif();
    // The error of the audio-status read, else 0.
    INT16 processHmInt();
    void enterHdmiMuteState();
    void leaveHdmiMuteState();
    void enterDirLockState();
    void enterDirUnlockState();
    bool isAudioStatusChanged(const AVXIO_AudioInputInfo_s& status) const;
    // Only the extraction codes 4 to 6.
    void setAvxioAudioExtractionMode(UINT8 audioRoutingForExtraction);
    void setAvxioToAudioExtraction();
    void setAvxioToAudioPassthru();
    UINT8 getAvxioAudioRouting(bool forceDirectRead);
    void getSecondaryDownmixAudioOutEnable(SecAudioCtrl_t& setting, bool& autoState) const;
    UINT8 getHdmiNumInputs() const;
    UINT8 getHdmiNumOutputs() const { return _avxioNumOutputs; }
    // The last statuses the alerts brought; `path` is not used.
    ErrorCode_t getHdmiAudioInputStatus(UINT8 path, AVXIO_AudioInputInfo_s& status) const;
    ErrorCode_t getHdmiAudioInputChannelStatus(UINT8 path, AVXIO_AudioChannelStatus_s& chsts) const;
    // Read from the module.
    ErrorCode_t getHdmiVideoInputStatus(UINT8 path, AVXIO_VideoInputInfo_s& status);
    ErrorCode_t getSysVideoStatus(AVXIO_VideoInputInfo_s& status);
    // By output port (AVXIO_OUTPUT_PORT_HDMI_1, ...).
    ErrorCode_t getHdmiAudioOutputStatus(UINT8 port, AVXIO_AudioOutputInfo_s& status);
    ErrorCode_t getHdmiVideoOutputStatus(UINT8 port, AVXIO_VideoOutputInfo_s& status);
    ErrorCode_t getHdmiOutputShortEdidData(UINT8 port, EdidShortSts_s& sts);
    void getSysSourceInfo(SysSourceInfo_t& info) const { info = _sysSrcInfo; }
    // The QDM's status line.
    bool getAudioStatusUpdate();
    // True once after each video alert.
    bool getVideoStatusUpdate();
    bool isHdmiAudioHwMuteAsserted() const { return _hdmiCurrent; }
    bool getHdmiIndicatesPcm() const;
    bool getHdmiIndicatesValid() const { return _audioChStsStatus.dataValid; }
    bool getPcmIsForced() const { return _pcmIsForced; }
    // Playback modes: nothing in the program calls the first three.
    static bool diffSysStreamConfig(const SysStreamConfig_t& a, const SysStreamConfig_t& b);
    SysPlaybackMode_t selectSysPlaybackMode(const DaeAudioStatus_t& status) const;
    static INT16 setDaeSurroundConfig(SysPlaybackMode_t mode);
    static SysStreamType_t detectSysStreamType(UINT8 program, UINT8 chanCnt);
    static int getChannelCount(UINT32 format);
    // What the HDMI words read and set.
    void setDirIgnore(bool ignore) { _dirIgnore = ignore; }
    void setForceLegacyEdidLoading(bool force) { _forceLegacyEdidLoading = force; }

    // Writes the display text of `input` ("HDMI3", "EARC", "OPT2", "??" for
    // anything outside the enumeration) into `buffer`, which holds at least
    // SYS_INPUT_NAME_SIZE bytes, and returns `buffer`.
    static char* toStr(SysInputSource_t input, char* buffer);
    // False for the HDMI inputs 1 to 16, true for every other value.
    static bool isAudioOnlyInput(SysInputSource_t input);
    // True for the HDMI inputs 1 to 16 and the TV's audio return (eARC).
    static bool isAudioFromHdmiSubsystem(SysInputSource_t input);

protected:
    AvCtrlClass();

private:
    void applySecondaryDownmixAudioOut(SecAudioCtrl_t setting, bool moduleRestarted);
    // The steps of initVrx, each its own result.
    INT16 readQdmVersion();
    ErrorCode_t resetVrxUnlessCecKeepsIt(bool& forceVrxHwReset);
    ErrorCode_t waitForVrxReady(bool forced);
    ErrorCode_t startVrxApplication();
    ErrorCode_t checkVrxApplication();
    void countVrxOutputs();
    void writeQdmVersionFile();
    ErrorCode_t loadLegacyEdid(const qelBoard_HdmiHostSettings_t& hostSettings, UINT16 dataValid);
    // The S/PDIF receiver's state as a new selection starts it.
    void resetDirState();
    // Traces an HDMI input audio status under `title`.
    static void traceHdmiAudioStatus(int mask, const char* title, const AVXIO_AudioInputInfo_s& status);
    // The S/PDIF receiver's samples as the state machine starts them.
    void clearDirSamples();
    void dirSample(int index, bool locked);
    void dirCheckRateDuringLock();
    // The format detector's choice for the HDMI channel status.
    void forceBitstream();
    void forcePcm();
    // The wait, processNicA and the release of the temporary mute that end
    // every selection.
    void finishSelection();
    // Selects the secondary output by the board's DAC permission when it is
    // on AUTO.
    void followSecondaryOutput();
    void sendQdmText(const char* text, int replySize);
    // Sends a volume or mute text to the QDM; the reply is not used.
    void sendVolumeText(const char* text);
    INT16 selectHdmiAudio(SysInputSource_t input);
    INT16 selectHdmiTvAudio();
    void selectAnalogAudio(SysInputSource_t input);
    void selectSpdifAudio(SysInputSource_t input);
    // The board source of a selectable input (HwInputSource_NONE for none).
    static HwInputSource_t boardSource(SysInputSource_t input);

    static AvCtrlClass* _avCtrlInstance;

    bool _dirIgnore = false;
    bool _forceLegacyEdidLoading = false;
    // The board controller, asked for at each use rather than kept: building
    // it touches the board, which the controller's construction must not.
    HwCtrl* board();
    QdmClass* _qdm;
    VrxDeviceClass* _vrx;
    SysSourceInfo_t _sysSrcInfo {};
    SysPlaybackMode_t _currentPlaybackMode = SysPlaybackMode_none;
    UINT8 _hdmiMchPcmSpkrMap = 0;
    INT16 _sts16 = 0;
    bool _controlActive = false;
    bool _videoStatusUpdate = false;
    bool _dsdMode = false;
    bool _headphoneState = false;
    bool _triggerFaultState = false;
    bool _hdmiAudioStsChanged = false;
    AVXIO_AudioInputInfo_s _audioInputStatus {};
    AVXIO_AudioChannelStatus_s _audioChStsStatus {};
    unsigned int _adcSampleRate = 48000;
    unsigned int _adcNumChans = 2;
    UINT8 _avcWatchdogPeriod = 0;
    float _masterVolume = -50.0F;
    float _userClipVolume_dB = 0.0F;
    float _correctedClipVolume_dB = 0.0F;
    float _upperVolumeLimit_dB = 0.0F;
    float _lowerVolumeLimit_dB = -60.0F;
    float _headroom = -12.0F;
    float _dtsAnalogComp_dB = 0.0F;
    bool _loudnessEnabled = false;
    bool _loudnessVintage = false;
    float _loudnessCalibration = 0.0F;
    bool _sysMuteState = false;
    bool _userMuteState = false;
    bool _ssdmMuted = false;
    bool _tempMuteState = false;
    bool _timedMuteState = false;
    bool _timedUnmuteState = false;
    bool _finalMuteState = false;
    bool _ssdmQdmDecodingActive = false;
    bool _ssdmActive = false;
    AudioFormatDetectMode_t _audioFormatDetectMode = AudioFormatDetectMode_AUTO;
    bool _pcmIsForced = false;
    UINT8 _hdmiState = SYS_HDMI_DISABLED;
    bool _hdmiPrevious = false;
    bool _hdmiCurrent = false;
    UINT8 _avxioAudioRoutingForExtraction = 5;
    UINT8 _avxioCurrentAudioRouting = 0;
    UINT8 _avxioNumInputs = 0;
    UINT8 _avxioNumOutputs = 0;
    UINT8 _avxioVersion = 0;
    UINT8 _avxioSoftwareRelease = 0;
    UINT8 _avxioSoftwareRev = 0;
    bool _avxioExpectReadyAlert = false;
    bool _doviEnabled = true;
    bool _doviUnsupportedVersionPassEnabled = false;
    bool _avxioStartupNeedsInputSelect = false;
    bool _upperSpeakersPresent = true;
    UINT8 _dirState = SYS_DIR_INACTIVE;
    UINT8 _dirLockedRate = 0;
    UINT8 _dirInput = 1;
    UINT8 _dirMFR = 2;
    UINT8 _dirAcquisitionCount = 0;
    bool _dirPrevious = false;
    bool _dirCurrent = false;
    bool _dirLockSamples[4] = {};
    SecAudioCtrl_t _secAudioCtrlSetting = SecAudioCtrl_UNKNOWN;
};
