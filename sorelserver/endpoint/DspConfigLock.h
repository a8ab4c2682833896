// Whether the DSP kernel library has locked its configuration; the channel
// topology keeps its own configuration while it has.
#pragma once

bool dspConfigurationLocked();
