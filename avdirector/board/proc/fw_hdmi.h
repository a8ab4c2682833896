// The VRX firmware file named on the command line with "-fw_hdmi", kept for
// the start-up sequence's firmware update.
#pragma once

// Remembers the name (the text stays the caller's) and prints it. Returns 0.
int fw_hdmi_set_fname(const char* fname);
// The remembered name, or null when none was given.
const char* fw_hdmi_get_fname();
