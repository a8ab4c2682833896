// The debug words for trace, diagnostics and the fake stream and video
// status that the controller-state service is fed for testing.
#include "DebugWords.h"
#include "SysUi.h"

using namespace debugwords;

int SysUiClass::diagMaskHexWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::diagMaskWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::diagLogWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::diagHelpWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::traceLevelWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::uptimeWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeSorelWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeDecodeFormatWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeEncodeFormatWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeDecodeRateWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeEncodeRateWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeDialogWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeUpmixerWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeFlagsWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeFileNumberWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeStreamWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeHdVideoWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeSdVideoWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::fakeStatusHelpWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::testCommandsWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::testVolumeSubcommandWord(char* /*str*/)
{
    return kForward;
}

int SysUiClass::jsonRemoteWord(char* /*str*/)
{
    return kForward;
}
