#include "DebugCommands.h"

bool gHoldReboot = false;
bool gDontRebootNow = false;
bool gManualMch = false;
UINT32 gRebootCount = 0;
