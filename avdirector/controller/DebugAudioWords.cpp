// The debug words that reach into the audio hardware (volume chips, codec,
// port expander, S/PDIF receiver, triggers), show the mutes and switch the
// test switches other parts of the controller obey.
#include "DebugWords.h"
#include "SysUi.h"

using namespace debugwords;

int SysUiClass::volumeChipWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::triggerWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::btmuteDisableWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::btmuteEnableWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::btmuteOnWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::btmuteOffWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::btmuteStatusWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::muteStateWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::sysvolOnWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::sysvolOffWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::sysvolStatusWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::cvcFixWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::cvcNoFixWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::cvcForceWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::cvcPeriodWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::adcVolumeWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::dac2VolumeWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::codecWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::spdifReceiverWord(char* /*str*/)
{
    return kForward;
}
