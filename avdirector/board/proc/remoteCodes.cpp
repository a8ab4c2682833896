// The power microcontroller's service requests and the IR remote tables.
#include "AvCtrl.h"
#include "PMCU_commands.h"
#include "SysUi.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One list per slot, paired by index with sRemoteAddrArray. Entries behind a list's first end mark
// may be left over from a longer earlier list; nothing reads them, because the lookup stops at the
// mark.
remoteCodePair_t sRemoteCmdArray[MAX_REMOTES][MAX_CODES];
// Address 0 is also what an unused slot holds. A frame from address 0 therefore matches such
// slots, but their empty lists give no command.
std::uint16_t sRemoteAddrArray[MAX_REMOTES] = {};

int sRawVolumeDelta = 0; // volume steps summed since the last application
// Counts calls of delayedVolumeService, not time, so the pace of volume changes follows how often
// mcu_service is called.
int sVolumeDelay = 0; // service calls since the last application
bool FirstTime = true; // the knob's next reading only sets the base
// The last knob position read, signed like the reading it is compared with. It means nothing while
// FirstTime is set.
INT8 lastVal = 0;

// Slots start empty: each list begins with its end mark.
bool initSlots()
{
    // The end mark has to be written explicitly. Static storage starts as zeros, and command 0 is
    // REMOTE_CMD_POWER_ON, so an untouched slot would look like a list that turns code 0 into
    // power on.
    for (auto& slot : sRemoteCmdArray) {
        for (auto& pair : slot) {
            pair = {0, REMOTE_CMD_NONE};
        }
    }
    return true;
}
// Its initialiser is what runs initSlots at program start. The value itself carries no
// information, and mcu_serviceRestart does not empty the slots again.
const bool sSlotsReady = initSlots();

constexpr int kMinRemoteRevision = 6;
constexpr int kSecondRemoteMaxBytes = 1023;

// A remote family: its IR address, the codes the power MCU handles while
// the host is off, and its list.
struct RemoteFamily {
    std::uint16_t address;
    // In these four code fields 0 stands for no such code: Verdane has on, off and toggle, Tarrow
    // only on and off, Quenby and TiVo only the toggle.
    std::uint16_t powerOn;
    std::uint16_t powerOff;
    std::uint16_t powerToggle;
    std::uint16_t muteToggle;
    // The family lists carry no end mark of their own; installFamily supplies it when it copies
    // them.
    const remoteCodePair_t* codes;
    // Number of entries in codes. installFamily copies exactly this many, so a larger number would
    // read past the list and a smaller one would drop its last keys. It must also stay below
    // MAX_CODES to leave room for the end mark.
    int count;
};

// The lookup compares codes exactly, so a key that can arrive as two values needs two entries:
// 0x0BF4 and 0x0BF5 both give volume up. The power codes of this family are not listed here; they
// go only to the power MCU through kVerdane.
constexpr remoteCodePair_t kVerdaneCodes[] = {
    {0x0BF4, REMOTE_CMD_VOLUME_UP},
    {0x0BF5, REMOTE_CMD_VOLUME_UP},
    {0x09F6, REMOTE_CMD_VOLUME_DOWN},
    {0x09F7, REMOTE_CMD_VOLUME_DOWN},
    {0x0AF5, REMOTE_CMD_MUTE_TOGGLE},
    {0x4BB4, REMOTE_CMD_MUTE_ON},
    {0x4CB3, REMOTE_CMD_MUTE_OFF},
    {0x609F, REMOTE_CMD_INPUT_1},
    {0x619E, REMOTE_CMD_INPUT_2},
    {0x629D, REMOTE_CMD_INPUT_3},
    {0x639C, REMOTE_CMD_INPUT_4},
    {0x649B, REMOTE_CMD_INPUT_5},
    {0x659A, REMOTE_CMD_INPUT_6},
    {0x6699, REMOTE_CMD_INPUT_7},
    {0x6798, REMOTE_CMD_INPUT_8},
    {0x6897, REMOTE_CMD_INPUT_9},
    {0x0FF0, REMOTE_CMD_INPUT_HDMI_1},
    {0x10EF, REMOTE_CMD_INPUT_HDMI_2},
    {0x11EE, REMOTE_CMD_INPUT_HDMI_3},
    {0x12ED, REMOTE_CMD_INPUT_HDMI_4},
    {0x13EC, REMOTE_CMD_INPUT_HDMI_5},
    {0x14EB, REMOTE_CMD_INPUT_HDMI_6},
    {0x15EA, REMOTE_CMD_INPUT_HDMI_7},
    {0x17E8, REMOTE_CMD_INPUT_HDMI_8},
    {0x0EF1, REMOTE_CMD_INPUT_HDMI_TV},
    {0x29D6, REMOTE_CMD_INPUT_Optical_1},
    {0x2AD5, REMOTE_CMD_INPUT_Optical_2},
    {0x49B6, REMOTE_CMD_INPUT_Optical_3},
    {0x2BD4, REMOTE_CMD_INPUT_SPDIF_1},
    {0x2CD3, REMOTE_CMD_INPUT_SPDIF_2},
    {0x48B7, REMOTE_CMD_INPUT_SPDIF_3},
    {0x27D8, REMOTE_CMD_INPUT_Analog_1},
    {0x28D7, REMOTE_CMD_INPUT_Analog_2},
    {0x5BA4, REMOTE_CMD_INPUT_AES},
    {0x4AB5, REMOTE_CMD_INPUT_ZAPH},
    {0x46B9, REMOTE_CMD_INPUT_BLUETOOTH},
    {0x2DD2, REMOTE_CMD_INPUT_USB},
    {0x44BB, REMOTE_CMD_LAST_INPUT},
    {0x4DB2, REMOTE_CMD_NEXT_HDMI},
    {0x4EB1, REMOTE_CMD_NEXT_SPDIF},
    {0x4FB0, REMOTE_CMD_NEXT_ANALOG},
    {0x50AF, REMOTE_CMD_NEXT_STREAMING},
    {0x1BE4, REMOTE_CMD_SOUND_MODE_DIRECT},
    {0x1CE3, REMOTE_CMD_SOUND_MODE_DOLBY},
    {0x1DE2, REMOTE_CMD_SOUND_MODE_DTS},
    {0x1FE0, REMOTE_CMD_SOUND_MODE_AURO},
    {0x1EE1, REMOTE_CMD_SOUND_MODE_NATIVE},
    {0x2ED1, REMOTE_CMD_SOUND_MODE_MONO},
    {0x30CF, REMOTE_CMD_SOUND_MODE_STEREO},
    {0x47B8, REMOTE_CMD_SOREL_TOGGLE},
    {0x3EC1, REMOTE_CMD_SOREL_ON},
    {0x3FC0, REMOTE_CMD_SOREL_OFF},
    {0x40BF, REMOTE_CMD_NIGHT_MODE_TOGGLE},
    {0x3CC3, REMOTE_CMD_NIGHT_MODE_ON},
    {0x3DC2, REMOTE_CMD_NIGHT_MODE_OFF},
    {0x5AA5, REMOTE_CMD_LOUDNESS_TOGGLE},
    {0x3AC5, REMOTE_CMD_LOUDNESS_ON},
    {0x3BC4, REMOTE_CMD_LOUDNESS_OFF},
    {0x41BE, REMOTE_CMD_DIALOG_VOL_UP},
    {0x42BD, REMOTE_CMD_DIALOG_VOL_DOWN},
    {0x51AE, REMOTE_CMD_RED},
    {0x52AD, REMOTE_CMD_GREEN},
    {0x53AC, REMOTE_CMD_YELLOW},
    {0x54AB, REMOTE_CMD_BLUE},
    {0x55AA, REMOTE_CMD_A},
    {0x56A9, REMOTE_CMD_B},
    {0x57A8, REMOTE_CMD_C},
    {0x58A7, REMOTE_CMD_D},
    {0x45BA, REMOTE_CMD_DIM},
    {0x43BC, REMOTE_CMD_INFO},
    {0x59A6, REMOTE_CMD_BT_PAIR},
    {0x03FC, REMOTE_CMD_PRESET_1},
    {0x04FB, REMOTE_CMD_PRESET_2},
    {0x05FA, REMOTE_CMD_PRESET_3},
    {0x06F9, REMOTE_CMD_PRESET_4},
    {0x708F, REMOTE_CMD_CUSTOM_1},
    {0x718E, REMOTE_CMD_CUSTOM_2},
    {0x728D, REMOTE_CMD_CUSTOM_3},
    {0x738C, REMOTE_CMD_CUSTOM_4},
    {0x748B, REMOTE_CMD_CUSTOM_5},
    {0x758A, REMOTE_CMD_CUSTOM_6},
    {0x7689, REMOTE_CMD_CUSTOM_7},
    {0x7788, REMOTE_CMD_CUSTOM_8},
    {0x7887, REMOTE_CMD_CUSTOM_9},
    {0x7986, REMOTE_CMD_CUSTOM_10},
    {0x7A85, REMOTE_CMD_CUSTOM_11},
    {0x7B84, REMOTE_CMD_CUSTOM_12},
    {0x7C83, REMOTE_CMD_CUSTOM_13},
    {0x7D82, REMOTE_CMD_CUSTOM_14},
    {0x7E81, REMOTE_CMD_CUSTOM_15},
    {0x7F80, REMOTE_CMD_CUSTOM_16},
};
// Ties the list to the count written by hand in kVerdane below. Adding or removing a key means
// changing both numbers, and 91 entries leave 20 of the slot's 111 free.
static_assert(sizeof kVerdaneCodes / sizeof kVerdaneCodes[0] == 91);

// Unlike the other families, this list holds the power-on and power-off codes as well, so the host
// passes these keys on while the system is on, besides the power MCU having them.
constexpr remoteCodePair_t kTarrowCodes[] = {
    {0x25DA, REMOTE_CMD_POWER_ON},
    {0xC837, REMOTE_CMD_POWER_OFF},
    {0x8877, REMOTE_CMD_VOLUME_UP},
    {0x8C73, REMOTE_CMD_VOLUME_DOWN},
    {0x946B, REMOTE_CMD_MUTE_TOGGLE},
    {0x8878, REMOTE_CMD_VOLUME_UP},
    {0x8C74, REMOTE_CMD_VOLUME_DOWN},
    {0xDD22, REMOTE_CMD_INPUT_1},
    {0x857A, REMOTE_CMD_INPUT_2},
    {0xC23D, REMOTE_CMD_INPUT_3},
    {0xC13E, REMOTE_CMD_INPUT_4},
    {0x30CF, REMOTE_CMD_INPUT_5},
    {0x31CE, REMOTE_CMD_INPUT_6},
    {0x1EE1, REMOTE_CMD_INPUT_7},
    {0xD22D, REMOTE_CMD_NEXT_INPUT},
    {0xD12E, REMOTE_CMD_PREVIOUS_INPUT},
    {0x32CD, REMOTE_CMD_SOUND_MODE_DIRECT},
    {0x27D8, REMOTE_CMD_SOUND_MODE_1},
    {0x28D7, REMOTE_CMD_SOUND_MODE_3},
    {0x29D6, REMOTE_CMD_SOUND_MODE_4},
    {0x2AD5, REMOTE_CMD_SOUND_MODE_2},
    {0xCF30, REMOTE_CMD_PREVIOUS_SOUND_MODE},
    {0xCE31, REMOTE_CMD_NEXT_SOUND_MODE},
    {0x817E, REMOTE_CMD_DIALOG_ENHANCE_OFF},
    {0x2ED1, REMOTE_CMD_DIALOG_ENHANCE_ON},
    {0xC03F, REMOTE_CMD_NIGHT_MODE_ON},
    {0x8D72, REMOTE_CMD_NIGHT_MODE_OFF},
};
static_assert(sizeof kTarrowCodes / sizeof kTarrowCodes[0] == 27);

// The same number can mean different keys in different families: 0x03FC is volume up here, volume
// down in the TiVo list and preset 1 in the Verdane list. That is why the lookup selects by
// address before it compares codes.
constexpr remoteCodePair_t kQuenbyCodes[] = {
    {0x03FC, REMOTE_CMD_VOLUME_UP},
    {0x03FD, REMOTE_CMD_VOLUME_UP},
    {0x06F9, REMOTE_CMD_VOLUME_DOWN},
    {0x06FA, REMOTE_CMD_VOLUME_DOWN},
    {0x01FE, REMOTE_CMD_MUTE_TOGGLE},
    {0x15EA, REMOTE_CMD_INPUT_HDMI_1},
    {0x16E9, REMOTE_CMD_INPUT_HDMI_2},
    {0x17E8, REMOTE_CMD_INPUT_HDMI_3},
    {0x18E7, REMOTE_CMD_INPUT_HDMI_4},
    {0x0CF3, REMOTE_CMD_INPUT_Optical_1},
    {0x11EE, REMOTE_CMD_INPUT_SPDIF_1},
    {0x0EF1, REMOTE_CMD_INPUT_Analog_1},
    {0x19E6, REMOTE_CMD_INPUT_HDMI_TV},
    {0x0DF2, REMOTE_CMD_INPUT_BLUETOOTH},
    {0x6699, REMOTE_CMD_SOUND_MODE_DIRECT},
    {0x04FB, REMOTE_CMD_SOUND_MODE_DOLBY},
    {0x3AC5, REMOTE_CMD_SOUND_MODE_DTS},
    {0x629D, REMOTE_CMD_NEXT_SOUND_MODE},
    {0x639C, REMOTE_CMD_PREVIOUS_SOUND_MODE},
    {0x609F, REMOTE_CMD_NEXT_INPUT},
    {0x619E, REMOTE_CMD_PREVIOUS_INPUT},
};
static_assert(sizeof kQuenbyCodes / sizeof kQuenbyCodes[0] == 21);

// With three entries only the volume and mute keys reach the host; the power toggle 0x08F7 is
// known to the power MCU alone.
constexpr remoteCodePair_t kTivoCodes[] = {
    {0x02FD, REMOTE_CMD_VOLUME_UP},
    {0x03FC, REMOTE_CMD_VOLUME_DOWN},
    {0x09F6, REMOTE_CMD_MUTE_TOGGLE},
};

// Field order is address, power on, power off, power toggle, mute toggle, list, count. The mute
// toggle is given twice in each family, here for the power MCU and in the list for the host, and
// the two must be kept equal.
constexpr RemoteFamily kVerdane = {0x36C9, 0x26D9, 0x25DA, 0x02FD, 0x0AF5, kVerdaneCodes, 91};
constexpr RemoteFamily kTarrow = {0x877C, 0x25DA, 0xC837, 0, 0x946B, kTarrowCodes, 27};
constexpr RemoteFamily kQuenby = {0x807F, 0, 0, 0x1AE5, 0x01FE, kQuenbyCodes, 21};
constexpr RemoteFamily kTivo = {0x04FB, 0, 0, 0x08F7, 0x09F6, kTivoCodes, 3};

constexpr char kBanner[] = "\033[36m!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\033[0m\n";

// Fills one slot on both sides: the host's address and list first, then the few codes the power
// MCU needs by itself. An earlier remote in the same slot is replaced.
void installFamily(int index, const RemoteFamily& family)
{
    // Setting the address first serves two ends: it checks the index before anything is written,
    // and the trace in mcu_setIrActionCodes then prints the new address.
    if (mcu_setIrIdCode(index, family.address) != ErrorCode_NO_ERROR) {
        return; // a slot out of range: nothing is installed
    }
    // A full-size local copy, filled with end marks, gives the unmarked family list its
    // terminator. For Verdane, entries 0 to 90 are keys and entry 91 is the first mark.
    remoteCodePair_t list[MAX_CODES];
    for (auto& pair : list) {
        pair = {0, REMOTE_CMD_NONE};
    }
    std::memcpy(list, family.codes, sizeof(remoteCodePair_t) * static_cast<std::size_t>(family.count));
    (void)mcu_setIrActionCodes(index, list); // the list always carries its end mark
    // A power MCU that does not take the codes reports it; the host's own
    // table works either way.
    (void)HwCtrl::getInstance()->writePowerMCU_IrCode(static_cast<UINT16>(index), family.address,
        family.powerOn, family.powerOff, family.powerToggle, family.muteToggle);
}

// Runs /opt/verdane/power-control.sh with our fixed arguments.
void haltSystem()
{
    // The script ends the system; if it cannot, the controller goes on.
    (void)std::system(POWER_CONTROL_HALT); // NOLINT(concurrency-mt-unsafe,cert-env33-c)
}

} // namespace

// Two independent jobs hang on one revision read: recording it and installing the remotes. Failure
// to write the file is only traced, and the remotes are still installed.
void mcu_init()
{
    (void)sSlotsReady;
    UINT8 revision = 0;
    if (HwCtrl::getInstance()->readMcuRevision(revision) != ErrorCode_NO_ERROR) {
        // No revision known: nothing to record, and a power MCU that does not
        // answer cannot take remote codes.
        return;
    }
    // An 8-bit revision prints as at most three digits, so eight characters always hold it with
    // its terminator.
    char text[8];
    (void)std::snprintf(text, sizeof text, "%d", revision);
    // Mode "w" empties the file first, so it holds just the latest revision, written without a
    // line end.
    std::FILE* f = std::fopen(BACKPLANE_VERSION_FILE, "w");
    if (f == nullptr) {
        qelTrace(qelTrace_ERROR, "fopen for backplane_version.txt failed.\n");
    } else {
        const bool written = std::fputs(text, f) >= 0;
        // The text is buffered, so a write error may show only at closing. fclose stands first in
        // the condition so that the file is closed even when fputs has already failed.
        if (std::fclose(f) != 0 || !written) {
            qelTrace(qelTrace_ERROR, "fopen for backplane_version.txt failed.\n");
        } else {
            qelTrace(qelTrace_CONSOLE, "  Wrote '%s' into /var/lib/verdane/backplane_version.txt.\n", text);
        }
    }
    // Revision 6 is the first that gets the remotes; revision 5 only has its number recorded.
    // Below the limit the host's own tables stay empty too, so no IR code is recognised until
    // something else installs a remote.
    if (revision >= kMinRemoteRevision) {
        qelTrace(qelTrace_CONSOLE, "mcu_init() installs IR remotes.\n");
        addVerdaneRemote(0);
        (void)addAnotherRemote(1); // its failures are printed; slot 1 stays empty
        (void)mcu_setIrIdCode(3, 0); // slot 3 is in range
    } else {
        qelTrace(qelTrace_CONSOLE, "mcu_init() skips remote install, micro v%d too low.\n", revision);
    }
}

// Changes only the address and leaves the slot's list alone, so an old list would answer to the
// new address until mcu_setIrActionCodes replaces it.
ErrorCode_t mcu_setIrIdCode(int remoteNumber, std::uint16_t irAddress)
{
    if (remoteNumber < 0 || remoteNumber >= MAX_REMOTES) {
        return ErrorCode_INVALID_PARAMETER;
    }
    sRemoteAddrArray[remoteNumber] = irAddress;
    return ErrorCode_NO_ERROR;
}

// Copies straight into the live slot, entry by entry. This needs no lock because lookups run on
// the same thread.
ErrorCode_t mcu_setIrActionCodes(int remoteNumber, const remoteCodePair_t* codeArray)
{
    if (remoteNumber < 0 || remoteNumber >= MAX_REMOTES) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // A null list is refused before the slot is touched, so the codes installed earlier stay in
    // force.
    if (codeArray == nullptr) {
        return ErrorCode_INVALID_CONFIGURATON;
    }
    remoteCodePair_t* slot = sRemoteCmdArray[remoteNumber];
    for (int i = 0; i < MAX_CODES; ++i) {
        slot[i] = codeArray[i];
        // The test comes after the copy, so the end mark is stored as well and i equals the number
        // of real codes. A three-key list over a longer one writes entries 0 to 3, and the lookup
        // then stops at entry 3.
        if (codeArray[i].cmd == REMOTE_CMD_NONE) {
            qelTrace(qelTrace_SYSTEM, "Installed %d codes for remote %d at address 0x%x\n", i, remoteNumber,
                sRemoteAddrArray[remoteNumber]);
            return ErrorCode_NO_ERROR;
        }
    }
    // Reached when 111 entries went by without a mark. The longest list that is accepted has 110
    // codes followed by its mark.
    return ErrorCode_INVALID_NUM_PARAMETERS;
}

// Searches the slots in index order and returns the first match, so with a duplicated code the
// lower slot, and within a list the earlier entry, wins.
remoteCmd_e mcu_lookupIrCode(std::uint16_t addr, std::uint16_t code)
{
    // While the unit is not on, every key counts as unknown here, volume included.
    if (SysUiClass::getInstance()->_avrPowerState != AvrPowerState_ON) {
        return REMOTE_CMD_NONE;
    }
    for (int r = 0; r < MAX_REMOTES; ++r) {
        if (sRemoteAddrArray[r] != addr) {
            continue;
        }
        // A list refused for lacking its end mark fills the whole slot: the
        // scan ends at the slot's end as well as at the mark.
        for (const remoteCodePair_t& pair : sRemoteCmdArray[r]) {
            if (pair.cmd == REMOTE_CMD_NONE) {
                // Leaves only this slot's list. Later slots are still searched, so two slots may
                // share an address and complement each other.
                break;
            }
            if (pair.code == code) {
                return pair.cmd;
            }
        }
    }
    return REMOTE_CMD_NONE;
}

// The trace line follows in any case, as installFamily returns nothing; the add functions below
// behave the same way. It is therefore no proof that an index was in range.
void addVerdaneRemote(int index)
{
    installFamily(index, kVerdane);
    qelTrace(qelTrace_CONSOLE, "Installed Preliminary Verdane IR codes.\n");
}

void addTarrowRemote(int index)
{
    installFamily(index, kTarrow);
    qelTrace(qelTrace_CONSOLE, "Installed Tarrow IR codes.\n");
}

void addQuenbyRemote(int index)
{
    installFamily(index, kQuenby);
    qelTrace(qelTrace_CONSOLE, "Installed Quenby IR codes.\n");
}

void addTivoRemote(int index)
{
    installFamily(index, kTivo);
    qelTrace(qelTrace_CONSOLE, "%s", kBanner);
    qelTrace(qelTrace_CONSOLE, "\033[36m!!!  Installed TiVo/Vizio IR codes.  !!\033[0m\n");
    qelTrace(qelTrace_CONSOLE, "%s", kBanner);
}

// Steps 1 to 3 fail here and higher codes come from parseSecondRemote. The slot is not touched
// until the whole file has been parsed, so a failure leaves its earlier contents in place.
int addAnotherRemote(unsigned index)
{
    if (index >= MAX_REMOTES) {
        qelTrace(qelTrace_ERROR, "%s: Index %u is too large (>%u).", "addAnotherRemote", index, MAX_REMOTES);
        return 1;
    }
    std::FILE* f = std::fopen(SECOND_REMOTE_FILE, "r");
    // Having no such file is a normal state, so it is traced as a message, not as an error.
    if (f == nullptr) {
        qelTrace(qelTrace_CONSOLE, "No second IR codes found at /home/second_remote.json.\n");
        return 2;
    }
    // The extra byte is for the terminator the parser needs: fread delivers at most 1023 bytes, so
    // text[got] is at most text[1023]. Content beyond that length is not read.
    char text[kSecondRemoteMaxBytes + 1];
    const std::size_t got = std::fread(text, 1, kSecondRemoteMaxBytes, f);
    (void)std::fclose(f); // read only
    text[got] = '\0';
    if (got == 0) {
        qelTrace(qelTrace_ERROR, "Failed to read bytes bytes from second_remote.json.\n");
        return 3;
    }
    qelTrace(qelTrace_CONSOLE, "Read %d bytes from second_remote.json.\n", static_cast<int>(got));

    SecondRemoteCodes codes {};
    const int err = parseSecondRemote(text, codes);
    if (err != 0) {
        return err;
    }

    qelTrace(qelTrace_CONSOLE, "\033[32mInstalling alternate RC-5 remote codes.\033[0m\n");
    const int slot = static_cast<int>(index);
    (void)mcu_setIrIdCode(slot, static_cast<std::uint16_t>(codes.address)); // index checked above
    // The power toggle is left out on purpose of this list; like the power codes of most built-in
    // families it goes to the power MCU only, with 0 for separate on and off codes.
    const remoteCodePair_t list[] = {
        {static_cast<std::uint16_t>(codes.volumeUp), REMOTE_CMD_VOLUME_UP},
        {static_cast<std::uint16_t>(codes.volumeDown), REMOTE_CMD_VOLUME_DOWN},
        {static_cast<std::uint16_t>(codes.muteToggle), REMOTE_CMD_MUTE_TOGGLE},
        {0, REMOTE_CMD_NONE},
    };
    (void)mcu_setIrActionCodes(slot, list); // the list carries its end mark
    (void)HwCtrl::getInstance()->writePowerMCU_IrCode(static_cast<UINT16>(index),
        static_cast<UINT16>(codes.address), 0, 0, static_cast<UINT16>(codes.powerToggle),
        static_cast<UINT16>(codes.muteToggle));
    qelTrace(qelTrace_CONSOLE, "%s", kBanner);
    qelTrace(qelTrace_CONSOLE, "\033[36m!!!  Installed User IR codes.  !!\033[0m\n");
    qelTrace(qelTrace_CONSOLE, "%s", kBanner);
    return 0;
}

// Only adds to the sum. The volume itself moves in delayedVolumeService, so fast key repeats and
// knob turns end in one change, and opposite steps cancel out.
void changeRawVolume(int ticks)
{
    sRawVolumeDelta += ticks;
    qelTrace(qelTrace_VOLUME, "changeRawVolume %d to %d.\n", ticks, sRawVolumeDelta);
}

// Drops steps that are waiting to be applied. The call counter is left as it is, so the next
// application still comes at its regular turn.
void zeroRawVolumeDelta()
{
    if (sRawVolumeDelta != 0) {
        qelTrace(qelTrace_VOLUME, "zeroRawVolumeDelta().\n");
        sRawVolumeDelta = 0;
    }
}

// Applies the summed steps on every gVolumeDelayCount-th call. Three steps up and one down within
// that span give a sum of 2, so the user volume is set once, to the master volume plus 2 dB.
void delayedVolumeService()
{
    ++sVolumeDelay;
    if (sVolumeDelay < gVolumeDelayCount) {
        return;
    }
    // Restarted even when no steps are waiting, so a first step after a quiet time waits for the
    // rest of the running span, not for a full one.
    sVolumeDelay = 0;
    if (sRawVolumeDelta != 0) {
        float master = 0.0F;
        AvCtrlClass::getInstance()->getMasterVolume_dB(master);
        SysUiClass::getInstance()->setUserVolume_db(master + static_cast<float>(sRawVolumeDelta), true);
        // Cleared only after use, so that the same steps are not added again at the next turn.
        sRawVolumeDelta = 0;
    }
}

// Takes one frame from the power MCU, code first and then address, and acts only when both reads
// succeed. Volume keys are handled here, while other commands are sent on as a text message.
void service_IR_remote(bool volOnly)
{
    HwCtrl* board = HwCtrl::getInstance();
    UINT8 bytes[2] = {};
    ErrorCode_t err = board->readPowerMCU(PMCU_ADDR_IR_READ_CMD, bytes);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "Error 0x%x reading IR datafrom msp430.\n", err);
        return;
    }
    // The low byte comes first: bytes 0xF4 and 0x0B give 0x0B * 256 + 0xF4 = 0x0BF4, which is
    // volume up for a Verdane remote.
    const auto code = static_cast<std::uint16_t>(bytes[1] * 256 + bytes[0]);
    err = board->readPowerMCU(PMCU_ADDR_IR_READ_ADDR, bytes);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "Error 0x%x reading IR address from msp430.\n", err);
        return;
    }
    const auto address = static_cast<std::uint16_t>(bytes[1] * 256 + bytes[0]);
    const remoteCmd_e cmd = mcu_lookupIrCode(address, code);
    // Checked after both registers have been read, so a frame that is dropped in this mode has
    // still been fetched.
    if (volOnly && cmd != REMOTE_CMD_VOLUME_UP && cmd != REMOTE_CMD_VOLUME_DOWN) {
        return;
    }
    // The longest text, with the three-digit code 111, takes about half of this buffer. Input 1,
    // for example, is sent with code 8, its place in remoteCmd_e, so reordering that enum changes
    // what the receiver gets.
    char message[64];
    switch (cmd) {
    case REMOTE_CMD_VOLUME_UP:
        qelTrace(qelTrace_HOST, "Rcvd IR command 0x%x, 0x%x.  Handle volume up %d.\n", address, code, cmd);
        // Returning instead of breaking keeps volume keys out of the message below; otherwise they
        // would be both summed here and forwarded.
        changeRawVolume(1);
        return;
    case REMOTE_CMD_VOLUME_DOWN:
        qelTrace(qelTrace_HOST, "Rcvd IR command 0x%x, 0x%x.  Handle volume down %d.\n", address, code, cmd);
        changeRawVolume(-1);
        return;
    case REMOTE_CMD_NEXT_HDMI:
        qelTrace(qelTrace_HOST, "Rcvd IR command 0x%x, 0x%x from msp430.  HDMI Next %d to MSO.\n", address, code,
            cmd);
        (void)SysUiClass::getInstance()->handleEvent(AppEvent_NEXT_HDMI_KEY_PRESSED, 0, 1, nullptr); // always false
        // This key gets both treatments: the user interface is told of it, and the message is sent
        // as well.
        break;
    default:
        // Codes that match no remote come this way too and are forwarded as REMOTE_CMD_NONE, 111.
        qelTrace(qelTrace_HOST, "Read IR command 0x%x, 0x%x from msp430.  Send %d to MSO.\n", address, code, cmd);
        break;
    }
    (void)std::snprintf(message, sizeof message, "ircmd [{\"src\":\"ir\",\"code\":%d}]", cmd);
    (void)sendMsoRemote(message); // the service's state is advisory; a lost key is pressed again
}

// The knob register gives a running position, not a movement, so steps are found as the difference
// from the previous reading. A failed read changes nothing, and the next good one covers the
// movement in between.
void service_FP_knob()
{
    UINT8 value = 0;
    if (HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_IR_READ_QUAD, &value) != ErrorCode_NO_ERROR) {
        return; // reported by readPowerMCU
    }
    const auto reading = static_cast<INT8>(value);
    // Without an earlier reading the difference would be the knob's whole position, and the volume
    // would jump by it at start.
    if (FirstTime) {
        FirstTime = false;
        lastVal = reading;
        qelTrace(qelTrace_VOLUME, "First time read %d from the rotational encoder.\n", reading);
        return;
    }
    // Going through an unsigned byte keeps the difference right when the position wraps: from 127
    // to -128 the subtraction gives -255, which becomes 1, one step up. A real movement of more
    // than 127 steps between two readings would come out with the wrong sign.
    const auto delta = static_cast<INT8>(static_cast<UINT8>(reading - lastVal));
    lastVal = reading;
    if (delta != 0) {
        qelTrace(qelTrace_VOLUME, "Knob delta %d.\n", delta);
        changeRawVolume(delta);
    }
}

void service_FP_switch()
{
    UINT8 value = 0;
    if (HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_IR_READ_ROT_SW, &value) != ErrorCode_NO_ERROR) {
        return; // reported by readPowerMCU
    }
    // The two bits are tested separately: bit 0 only leaves a trace line, and bit 1 is what
    // toggles the mute, so a value of 3 does both.
    if ((value & 0x01) != 0) {
        qelTrace(qelTrace_CONSOLE, "FP mute switch  down. (%d)\n", value);
    }
    if ((value & 0x02) != 0) {
        SysUiClass::getInstance()->toggleUserMute(true);
    }
}

// Shutdown is tested first and returns, so a mask with both bits, 0x60, shuts down or sleeps and
// does not wake up.
void mcu_system_power(int actionMask)
{
    qelTrace(qelTrace_CONSOLE, "mcu_system_power(0x%x)\n", actionMask);
    SysUiClass* ui = SysUiClass::getInstance();
    HwCtrl* board = HwCtrl::getInstance();
    if ((actionMask & PMCU_STAT_FAST_SHUTDOWN) != 0) {
        // Without fast start the request ends the system instead of putting it to sleep.
        if (!ui->_isFastStart) {
            qelTrace(qelTrace_CONSOLE, "\033[31mNot fast start.  Power down requested.\033[0m\n");
            // The state is set and the watchdog period put to 0 before the slow steps. The VRX
            // module goes into reset and the power MCU is asked for standby before the halt, since
            // the program may not run on after it.
            ui->setShouldBeAsleep(true);
            AvCtrlClass::getInstance()->setWatchdogPeriod(0);
            board->setHDMIResetState(HW_ASSERT_RESET);
            (void)board->writePowerMCU(PMCU_ADDR_REQUEST_STANDBY, 0); // the halt below goes on regardless
            qelTrace(qelTrace_CONSOLE, "\033[35mIssue 'shutdown now' command to system.\033[0m\n");
            board_powerLog("avDirector: ask mcu to lowpower");
            haltSystem();
            return;
        }
        (void)board->writePowerMCU(PMCU_ADDR_REQUEST_ASLEEP, 1); // reported by writePowerMCU
        qelTrace(qelTrace_CONSOLE, "\033[31mmcu_system_power(): Sleep requested.\033[0m\n");
        board_powerLog("avDirector: ask mcu to sleep");
        ui->setShouldBeAsleep(true);
        return;
    }
    if ((actionMask & PMCU_STAT_FAST_WAKEUP) != 0) {
        qelTrace(qelTrace_CONSOLE, "\033[35mWakeup requested.\033[0m\n");
        (void)board->writePowerMCU(PMCU_ADDR_REQUEST_FAST_START, 1); // reported by writePowerMCU
        board_powerLog("avDirector: mcu requested fash wakeup");
        // Cleared after the power MCU has been told, and whether or not that write succeeded.
        ui->setShouldBeAsleep(false);
    }
}

void mcu_service(bool volOnly)
{
    // Comes before the request check because it counts calls: steps collected earlier must be
    // applied even when the power MCU has nothing new to report.
    delayedVolumeService();
    UINT8 status = 0;
    if (!HwCtrl::getInstance()->getMcuServiceReqest(status)) {
        return;
    }
    if (!volOnly) {
        // The urgent bits are taken in the order mains failure, shutdown, wake-up, and each
        // returns. Key, knob or switch bits in the same status are then not served in this call.
        if ((status & PMCU_STAT_POWER_FAIL) != 0) {
            qelTrace(qelTrace_CONSOLE, "\033[35mIssue 'shutdown now' command to system.\033[0m\n");
            board_powerLog("avDirector:mcu: power failure");
            haltSystem();
            return;
        }
        if ((status & PMCU_STAT_FAST_SHUTDOWN) != 0) {
            qelTrace(qelTrace_HOST, "mcu_service(0x%x) FAST_SHUTDOWN\n", status);
            // The whole status is passed on, and mcu_system_power picks its own bits from it. The
            // log entry below is written after that call returns, so it follows the entries made
            // inside.
            mcu_system_power(status);
            board_powerLog("avDirector:mcu: shutdown (host may lowpower/sleep)");
            return;
        }
        if ((status & PMCU_STAT_FAST_WAKEUP) != 0) {
            qelTrace(qelTrace_HOST, "mcu_service(0x%x) FAST_WAKEUP\n", status);
            mcu_system_power(status);
            board_powerLog("avDirector:mcu: wake up from sleep");
            return;
        }
    }
    // These three are not exclusive: one status can report a key, a knob turn and the switch, and
    // each is served in this call. The knob and mute switch keep working with volOnly set.
    if ((status & PMCU_STAT_IR_CMD_AVAIL) != 0) {
        qelTrace(qelTrace_HOST, "mcu_service(0x%x) IR\n", status);
        service_IR_remote(volOnly);
    }
    if ((status & PMCU_STAT_ROTATION_CHANGED) != 0) {
        qelTrace(qelTrace_HOST, "mcu_service(0x%x) ROTATION\n", status);
        service_FP_knob();
    }
    if ((status & PMCU_STAT_ROTATION_SWITCH) != 0) {
        qelTrace(qelTrace_HOST, "mcu_service(0x%x) Mute switch\n", status);
        service_FP_switch();
    }
}

// Clears only the volume and knob state; the installed remotes and their addresses stay.
void mcu_serviceRestart()
{
    sRawVolumeDelta = 0;
    sVolumeDelay = 0;
    FirstTime = true;
    lastVal = 0;
}
