#include "endpoint/DspConfigLock.h"

bool dspConfigurationLocked()
{
    // Asks the DSP kernel library once it joins the build; it never locks
    // its configuration in this system.
    return false;
}
