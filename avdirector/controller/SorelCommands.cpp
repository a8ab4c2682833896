// The room-correction words of the console (handle_sorel_commands): the
// calibration session, the listening mode with its reply queue
// /mq__SorelConfiguration, slot information, the blob transfer of a filter
// image to the QDM, and the watch on the "sorel" words that go on to the QDM
// so that the controller knows the active slot and state.
#include "SysUi.h"

#include "ConsoleNumbers.h"
#include "Qdm.h"
#include "mso/mso.h"
#include "qelTrace.h"
#include "RegularFile.h"
#include "unit_queues.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConsumed = 0;
constexpr int kForward = 1;

constexpr char kSorelConfigurationQueue[] = "/mq__SorelConfiguration";
// Only the unit's own processes may read the reply or forge one.
constexpr mode_t kSorelConfigurationMode = 0660;
constexpr unsigned kReplyPriority = 1;

// Names a power state for the test switch below.
struct PowerStateName {
    const char* name;
    AvrPowerState_t state;
};
constexpr PowerStateName kPowerStateNames[] = {
    {"ON", AvrPowerState_ON},
    {"STANDBY", AvrPowerState_STANDBY},
    {"STANDBY_to_ON", AvrPowerState_STANDBY_to_ON},
    {"ON_to_STANDBY", AvrPowerState_ON_to_STANDBY},
    {"OVERTEMP", AvrPowerState_OVERTEMP},
    {"UPGRADE", AvrPowerState_UPGRADING},
};

// The blob transfer: chunks of up to 1024 file bytes behind a 12-byte
// header {"sorelt", 0, pad 0, count (16 bits), position in 64-byte units
// (16 bits)}, little-endian.
constexpr int kBlobHeader = 12;
constexpr int kBlobChunk = 1024;
constexpr int kBlobPositionUnit = UNIT_DBLOB_POSITION_UNIT;
constexpr unsigned kBlobPositionMax = UNIT_DBLOB_POSITION_MAX;
// The largest file the position field can place: 4 MiB.
constexpr off_t kBlobSizeMax = UNIT_DBLOB_MAX_BYTES;
// The watchdog is re-armed after this many chunks: the main loop, whose
// event re-arms it otherwise, does not run during the transfer.
constexpr int kChunksPerWatchdog = 16;
constexpr UINT32 kCancelCalPauseMs = 200;
constexpr UINT32 kModeChangePauseMs = 20;

// The text after a word of `length` characters; null when the text is
// shorter.
const char* after(const char* text, std::size_t length)
{
    return strnlen(text, length) == length ? text + length : nullptr;
}

bool numberAfter(const char* text, std::size_t length, int& value)
{
    return after(text, length) != nullptr && consolenumbers::decimalAt(text, length, &value);
}

// The text of `ins` after "lm ", as the listening-mode check reads it.
const char* modeOf(const char* lmCommand)
{
    const char* at = after(lmCommand, 3);
    return at != nullptr ? at : "";
}

void putLe16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

std::uint32_t le32(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8)
        | (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// A descriptor closed when the transfer ends, however it ends.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor() { (void)::close(fd_); } // read only: nothing to lose
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the blob file named on the console: a regular file of 1 byte up to
// what the position field can place. Anything else gets its error line and
// -1 before a byte goes to the module: a FIFO or a device would stall the
// main loop in the open or the reads, and a directory or an empty file
// would pass as a complete, empty blob that unlocks "b2s".
int openBlobFile(const char* name)
{
    const int fd = openRegularFile(name, O_RDONLY);
    if (fd == -EINVAL) {
        qelTrace(qelTrace_ERROR, "The dblob command needs a regular file: '%s' is not one.\n", name);
        return -1;
    }
    if (fd < 0) {
        qelTrace(qelTrace_ERROR, "The dblob command failed to open file '/home/flow' for test mode.\n");
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        qelTrace(qelTrace_ERROR, "The dblob command failed to open file '/home/flow' for test mode.\n");
    } else if (info.st_size == 0) {
        qelTrace(qelTrace_ERROR, "The dblob command found '%s' empty: nothing sent.\n", name);
    } else if (info.st_size > kBlobSizeMax) {
        qelTrace(qelTrace_ERROR, "The dblob command found '%s' larger than %d bytes: nothing sent.\n", name,
            static_cast<int>(kBlobSizeMax));
    } else {
        return fd;
    }
    (void)::close(fd); // nothing was read
    return -1;
}

// Reads up to `size` bytes, fewer only at the end of the file. -1 on a
// read error, with errno set.
ssize_t readChunk(int fd, unsigned char* at, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, at + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// What a blob transfer sent: its chunks, bytes and check value, and
// whether it went whole.
struct BlobSent {
    bool complete = false;
    int chunks = 0;
    int total = 0;
    std::uint32_t checksum = 0;
};

// Sends the file as "sorelt" chunks; stops at the end of the file, at a
// read error, and where the position field runs out (the file has grown
// since it was checked).
BlobSent sendBlobChunks(int fd, const char* name, UINT8 watchdogPeriod)
{
    BlobSent sent;
    unsigned char chunk[kBlobHeader + kBlobChunk] = {'s', 'o', 'r', 'e', 'l', 't', 0, 0};
    unsigned position = 0;
    ssize_t count = 0;
    do {
        count = readChunk(fd, chunk + kBlobHeader, kBlobChunk);
        if (count < 0) {
            const int err = errno;
            qelTrace(qelTrace_ERROR, "dblob: reading '%s' failed (%s); transfer abandoned.\n", name,
                std::strerror(err));
            return sent;
        }
        if (count == 0) {
            qelTrace(qelTrace_CONSOLE, "Read zero bytes.  Exit loop.\n");
            break;
        }
        if (position > kBlobPositionMax) {
            // The chunk would overwrite the start of the image in the module.
            qelTrace(qelTrace_ERROR, "dblob: the file is larger than %d bytes; transfer abandoned.\n",
                static_cast<int>(kBlobSizeMax));
            return sent;
        }
        for (ssize_t word = 0; word < count / 4; ++word) {
            sent.checksum ^= le32(chunk + kBlobHeader + 4 * word);
        }
        qelTrace(qelTrace_SYSTEM, "dblob sends %d bytes at offset %d (%d)\n", static_cast<int>(count),
            static_cast<int>(position), static_cast<int>(position) * kBlobPositionUnit);
        putLe16(chunk + 8, static_cast<unsigned>(count));
        putLe16(chunk + 10, position);
        char reply[32] = {};
        // A failed chunk has made the link ask for a reboot already; the
        // transfer goes on regardless, as the module will start afresh.
        (void)QdmClass::getInstance()->sendCommandToQDM(reinterpret_cast<const char*>(chunk),
            static_cast<int>(count) + kBlobHeader, reply, sizeof reply);
        position += static_cast<unsigned>(count) / kBlobPositionUnit;
        ++sent.chunks;
        sent.total += static_cast<int>(count);
        if (sent.chunks % kChunksPerWatchdog == 0) {
            AvCtrlClass::getInstance()->setWatchdogPeriod(watchdogPeriod);
        }
    } while (count == kBlobChunk);
    if (sent.total == 0) {
        // Emptied since it was checked.
        qelTrace(qelTrace_ERROR, "The dblob command found '%s' empty: nothing sent.\n", name);
        return sent;
    }
    sent.complete = true;
    return sent;
}

} // namespace

// A test-only switch: the environment variable VERDANE_TEST_POWER_STATE
// names the state the controller starts in ("ON", "STANDBY", ...), so that
// the room-correction words can be tried in each state without the
// controller-state service's handshake; without it start-up decides.
void SysUiClass::applyTestPowerState()
{
    if (const char* name = std::getenv("VERDANE_TEST_POWER_STATE")) {
        for (const PowerStateName& entry : kPowerStateNames) {
            if (std::strcmp(name, entry.name) == 0) {
                _avrPowerState = entry.state;
            }
        }
    }
}

void SysUiClass::initSorel()
{
    _mq__SorelConfiguration_q = mq_open(
        kSorelConfigurationQueue, O_WRONLY | O_CREAT | O_NONBLOCK, kSorelConfigurationMode, nullptr);
    if (_mq__SorelConfiguration_q == static_cast<mqd_t>(-1)) {
        const int err = errno;
        qelTrace(qelTrace_ERROR, "SysUiClass.%d: failed to open SorelConfiguration queue with error %d (%s)\n", 1,
            err, std::strerror(err));
        return;
    }
    // The creation mode passes through the umask; set it as meant.
    fchmod(static_cast<int>(_mq__SorelConfiguration_q), kSorelConfigurationMode);
    qelTrace(qelTrace_CONSOLE, "SysUiClass.%d: Opened _mq__SorelConfiguration_q\n", 2);
}

ConsoleWords SysUiClass::sorelWords()
{
    static const ConsoleWord kWords[] = {
        {"lm", 2, &SysUiClass::listeningModeWord},
        {"calibration info", 16, &SysUiClass::calibrationInfoWord},
        {"calibration open", 16, &SysUiClass::calibrationOpenWord},
        {"restoreFromSorel", 16, &SysUiClass::restoreFromSorelWord},
        {"cancelCal", 9, &SysUiClass::cancelCalWord},
        {"slotInfo", 8, &SysUiClass::slotInfoWord},
        {"sorel mso", 9, &SysUiClass::sorelMsoWord},
        // The other "sorel" words, the filter upload's byte blocks among
        // them, go on to the QDM once the controller has noted them.
        {"sorel", 5, &SysUiClass::sorelWord},
        {"dblob", 5, &SysUiClass::dblobWord},
        {"b2s", 3, &SysUiClass::blobToSlotWord},
        {"clearDelTrim", 12, &SysUiClass::clearDelTrimWord},
    };
    return kWords;
}

void SysUiClass::printSorelHelp()
{
    static const char* const kLines[] = {
        "  Host and Sorel related Commands:\r\n",
        "    lm m.s.h : Record listening mode here, then send it to QDM.\r\n",
        "    calibration open : Setup for Sorel calibration.\n",
        "    calibration info : Get device info required by Sorel.\n",
        "    slotInfo N : Request transfer of Sorel slot info for N.\n",
        "    cancelCal : Cancel (end) Sorel calibration session.\n",
        "    restoreFromSorel : Restore volume and input saved with calibration open.\n",
        "    sorel N : Controller 'intercepts' this and holds it until a stream is active.\n",
        "    sorel mso <active> <slot> : Update the MSO with whether or not Sorel is active and on which slot.\n",
    };
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
}

void SysUiClass::sendSorelCommand(const char* text, int replySize)
{
    char reply[QDM_MAX_REPLY_LENGTH + 1] = {};
    sendToQdm(text, static_cast<int>(std::strlen(text)), reply, std::min(replySize, static_cast<int>(sizeof reply)));
}

void SysUiClass::checkSorelSlot(const char* lm, const char* otherStateVerb)
{
    if (_currentSorelState != SOREL_STATE_ON) {
        qelTrace(qelTrace_CONSOLE, "No validity check as _currentSorelState %s %d\n", otherStateVerb, _currentSorelState);
        sendMsoPatchBool("replace", "/cal/speakerConfigMismatch", false);
        return;
    }
    if (validateSorelFilter(_currentSorelSlot, lm) == 0) {
        qelTrace(qelTrace_ERROR, "Sorel slot %d does not match this listening mode.\n", _currentSorelSlot);
        sendMsoPatchBool("replace", "/cal/speakerConfigMismatch", true);
    } else {
        qelTrace(qelTrace_CONSOLE, "\033[32mSorel slot %d appears workable.\033[0m\n", _currentSorelSlot);
        sendMsoPatchBool("replace", "/cal/speakerConfigMismatch", false);
    }
}

int SysUiClass::listeningModeWord(char* str)
{
    if (std::strlen(str) >= 4 && str[3] == '8') {
        qelTrace(qelTrace_ERROR, "8 mains is not supported. Make it 6.\n");
        str[3] = '6';
    }
    std::snprintf(_lmString, sizeof _lmString, "%s", str);
    if (_surMutePeriod != 0) {
        qelTrace(qelTrace_CONSOLE, "mute for %dms over '%s'.\n", static_cast<int>(_surMutePeriod), str);
        AvCtrlClass::getInstance()->startTimedMute(_surMutePeriod);
        TIMER_Wait_ms(kModeChangePauseMs);
    }
    adjustRemap(_lmString, true, true);
    checkSorelSlot(modeOf(str), "is");
    return kForward;
}

bool SysUiClass::calibrationRefused()
{
    if (_avrPowerState == AvrPowerState_ON) {
        return false;
    }
    qelTrace(qelTrace_CONSOLE, "\033[33mRejecting Sorel query as not running.\033[0m\n");
    sendMsoPatchBool("add", "/cal/caltoolconnected", false);
    return true;
}

// Switches to the signal generator and saves the input to return to.
// "calibration info" saves the format detector's mode with the input and
// selects the generator in any case; "calibration open" leaves an input that
// is the generator already alone and reads the mode after the switch.
void SysUiClass::selectSignalGenerator(bool saveModeFirst)
{
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    const SysInputSource_t input = avCtrl->getAudioInput();
    const bool onGenerator = input == SysInputSource_SNG;
    if (!onGenerator) {
        qelTrace(qelTrace_CONSOLE, "Saved current input as %d.\r\n", static_cast<int>(input));
        _savedAudioInput = input;
    }
    if (saveModeFirst) {
        if (!onGenerator) {
            avCtrl->getAudioFormatDetectMode(_savedFormatDetectMode);
        }
        // An input that cannot be selected is reported by the selection.
        (void)avCtrl->setAudioInput(SysInputSource_SNG);
    } else if (onGenerator) {
        qelTrace(qelTrace_CONSOLE, "  Skipping input save as input is SNG.\n");
    } else {
        (void)avCtrl->setAudioInput(SysInputSource_SNG); // reported by the selection itself
        avCtrl->getAudioFormatDetectMode(_savedFormatDetectMode);
    }
    _pEventTimer->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, APP_EVENT_ANY_DEVICE, 0);
    qelTrace(qelTrace_CONSOLE, "Signal generator on. Clocks but no data, 48 kHz.\r\n");
}

int SysUiClass::calibrationInfoWord(char* /*str*/)
{
    if (calibrationRefused()) {
        return kConsumed;
    }
    gRemoteEnable = 0;
    sendMsoPatchBool("add", "/cal/caltoolconnected", true);
    sendMsoPatchString("add", "/sgen/sgensw", "off");
    selectSignalGenerator(true);
    // The queue never waits: a server that is not reading finds out when
    // its own wait runs out.
    const int rval = mq_send(_mq__SorelConfiguration_q, _lmString, std::strlen(_lmString), kReplyPriority);
    qelTrace(qelTrace_CONSOLE, "Response to 'calibration info' is '%s', rval %d.\n", _lmString, rval);
    sendSorelCommand("sorel cal start&sorel svol -15");
    return kConsumed;
}

int SysUiClass::calibrationOpenWord(char* /*str*/)
{
    if (calibrationRefused()) {
        return kConsumed;
    }
    gRemoteEnable = 0;
    sendMsoPatchBool("add", "/cal/caltoolconnected", true);
    selectSignalGenerator(false);
    sendSorelCommand("sorel calvec lm&sorel cal start&sorel on");
    qelTrace(qelTrace_CONSOLE, "calibration is open.\n");
    return kConsumed;
}

int SysUiClass::restoreFromSorelWord(char* /*str*/)
{
    sendSorelCommand("gen off");
    qelTrace(qelTrace_CONSOLE, "restoreFromSorel:  Do sgen off.\n");
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    if (avCtrl->getAudioInput() == SysInputSource_SNG) {
        (void)avCtrl->setAudioInput(_savedAudioInput); // reported by the selection itself
        if (avCtrl->setAudioFormatDetectMode(_savedFormatDetectMode) != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_ERROR, "restoreFromSorel: the format detector refused mode %d.\n",
                static_cast<int>(_savedFormatDetectMode));
        }
        qelTrace(qelTrace_CONSOLE, "Signal generator turned off.\r\n");
        _pEventTimer->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, APP_EVENT_ANY_DEVICE, 0);
    } else {
        qelTrace(qelTrace_CONSOLE, "Signal generator is already off.\r\n");
    }
    return kConsumed;
}

int SysUiClass::cancelCalWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Canceling Calibration\n");
    gRemoteEnable = 1;
    sendMsoPatchBool("add", "/cal/caltoolconnected", false);
    sendSorelCommand("gen off&sorel cal end&bmm 11");
    TIMER_Wait_ms(kCancelCalPauseMs);
    char command[32];
    std::snprintf(command, sizeof command, "sorel %d", _currentSorelSlot);
    sendSorelCommand(command);
    switch (_currentSorelState) {
    case SOREL_STATE_OFF:
        sendSorelCommand("sorel off");
        break;
    case SOREL_STATE_BYPASS:
        sendSorelCommand("sorel bypass on");
        break;
    default:
        sendSorelCommand("sorel on");
        break;
    }
    return kConsumed;
}

int SysUiClass::slotInfoWord(char* str)
{
    int slot = 0;
    if (numberAfter(str, 8, slot)) {
        doSlotInfo(slot);
    } else {
        qelTrace(qelTrace_ERROR, "slot number must be specified.\n");
    }
    return kConsumed;
}

int SysUiClass::sorelMsoWord(char* str)
{
    const char* at = after(str, 9);
    int active = 0;
    int slot = 0;
    if (at != nullptr && consolenumbers::nextDecimal(at, &active) && consolenumbers::nextDecimal(at, &slot)) {
        qelTrace(qelTrace_CONSOLE, "sending Sorel MSO update with active %d and slot %d.\n", active, slot);
        sendMsoPatchNumber("add", "/cal/currentsorelslot", slot);
        sendMsoPatchString("add", "/cal/sorelactive", "on");
    } else {
        qelTrace(qelTrace_ERROR, "Didn't receive 2 values on sorel mso.  Needs active, and slot.\n");
    }
    return kConsumed;
}

void SysUiClass::setSorelState(int state)
{
    static const char* const kLines[] = {"Set _currentSorelState to 0 (SOREL_STATE_OFF).\n",
        "Set _currentSorelState to 1 (SOREL_STATE_ON).\n", "Set _currentSorelState to 2 (SOREL_STATE_BYPASS).\n"};
    qelTrace(qelTrace_CONSOLE, "%s", kLines[state]);
    _currentSorelState = state;
}

int SysUiClass::sorelWord(char* str)
{
    // The words after "sorel" that change the state, in the order they are
    // tested; each compared over its whole length.
    struct StateWord {
        const char* word;
        void (*note)(SysUiClass& ui, const char* str);
    };
    static const StateWord kStateWords[] = {
        {"sorel bypass off&sorel on",
            [](SysUiClass& ui, const char* /*str*/) {
                if (ui._currentSorelSlot >= 1 && ui._currentSorelSlot < NUM_SOREL_SLOTS) {
                    ui.setSorelState(SOREL_STATE_ON);
                }
            }},
        {"sorel bypass off", [](SysUiClass& ui, const char* /*str*/) { ui.setSorelState(SOREL_STATE_OFF); }},
        {"sorel bypass", [](SysUiClass& ui, const char* /*str*/) { ui.setSorelState(SOREL_STATE_BYPASS); }},
        {"sorel on",
            [](SysUiClass& ui, const char* /*str*/) {
                if (ui._currentSorelSlot > 0) {
                    // The QDM is told the slot before it is told to switch on.
                    char command[32];
                    std::snprintf(command, sizeof command, "sorel %d", ui._currentSorelSlot);
                    ui.sendSorelCommand(command);
                    ui.setSorelState(SOREL_STATE_ON);
                }
            }},
        {"sorel off", [](SysUiClass& ui, const char* /*str*/) { ui.setSorelState(SOREL_STATE_OFF); }},
        {"sorel slotInit5",
            [](SysUiClass& /*ui*/, const char* text) {
                int slot = 0;
                if (numberAfter(text, 15, slot)) {
                    // A slot outside 0..5 is refused and logged there.
                    if (clearSlotDelTrimMso(slot) == ErrorCode_NO_ERROR) {
                        qelTrace(qelTrace_CONSOLE, "Set Cleared user MSO for slot %d.\n", slot);
                    }
                } else {
                    // Taking 0 would wipe slot 0's settings.
                    qelTrace(qelTrace_ERROR, "sorel slotInit5 needs a slot number.\n");
                }
            }},
    };

    if (numberAfter(str, 5, _currentSorelSlot)) {
        if (_currentSorelSlot >= 1 && _currentSorelSlot < NUM_SOREL_SLOTS) {
            setSorelState(SOREL_STATE_ON);
        }
    } else {
        for (const StateWord& entry : kStateWords) {
            if (std::strncmp(str, entry.word, std::strlen(entry.word)) == 0) {
                entry.note(*this, str);
                break;
            }
        }
    }
    qelTrace(qelTrace_CONSOLE, "intercepted Sorel slot %d, state %d\n", _currentSorelSlot, _currentSorelState);
    // The watch's line has always read "us".
    checkSorelSlot(modeOf(_lmString), "us");
    return kForward;
}

int SysUiClass::dblobWord(char* str)
{
    const UINT8 watchdogPeriod = AvCtrlClass::getInstance()->getWatchdogPeriod();
    _blobReceived = false;
    if (strnlen(str, 12) < 6) {
        qelTrace(qelTrace_ERROR, "The dblob command requires a valid filename as a parameter.\n");
        return kConsumed;
    }
    const char* name = str + 6;
    const int fd = openBlobFile(name);
    if (fd < 0) {
        return kConsumed;
    }
    const Descriptor file(fd);
    const BlobSent sent = sendBlobChunks(file.get(), name, watchdogPeriod);
    _blobChecksum = sent.checksum;
    if (!sent.complete) {
        // No check command: "b2s" stays refused until a whole blob has gone.
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "dblob: Used %d calls to sorelt to send %d bytes.  csum 0x%x.\n", sent.chunks,
        sent.total, static_cast<unsigned>(_blobChecksum));
    _blobReceived = true;
    char check[48];
    std::snprintf(check, sizeof check, "sorelcs %d 0x%x", sent.total, static_cast<unsigned>(_blobChecksum));
    sendSorelCommand(check);
    return kConsumed;
}

int SysUiClass::blobToSlotWord(char* str)
{
    int slot = 0;
    if (!numberAfter(str, 3, slot)) {
        qelTrace(qelTrace_ERROR, "The 'b2s' command requires a slot.  It transfers a blob to a slot.\n");
        return kConsumed;
    }
    if (!_blobReceived) {
        qelTrace(qelTrace_ERROR, "The 'b2s' command requires a blob to have been trasnferred.\n");
        return kConsumed;
    }
    char command[48];
    std::snprintf(command, sizeof command, "sorel slotInit5 %d lf rf", slot);
    qelTrace(qelTrace_CONSOLE, "send '%s' for init.\n", command);
    sendSorelCommand(command);
    qelTrace(qelTrace_CONSOLE, "Name slot %d stereo_V5_Test.\n", slot);
    std::snprintf(command, sizeof command, "sorel name %d V5_Test", slot);
    sendSorelCommand(command);
    qelTrace(qelTrace_CONSOLE, "Close slot %d transferring from temp to slot.\n", slot);
    std::snprintf(command, sizeof command, "sorel complete %d", slot);
    sendSorelCommand(command);
    return kConsumed;
}

int SysUiClass::clearDelTrimWord(char* str)
{
    int slot = 0;
    // No number: slot 0. A number that cannot be read clears no slot.
    if (!numberAfter(str, 12, slot) && !consolenumbers::absentAt(str, 12)) {
        qelTrace(qelTrace_ERROR, "Usage: clearDelTrim [slot], a decimal slot number (0 when none).\n");
        return kConsumed;
    }
    // A slot outside 0..5 is refused and logged there, and not cleared.
    if (clearSlotDelTrimMso(slot) == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "cleared slot %d.\n", slot);
    }
    return kConsumed;
}
