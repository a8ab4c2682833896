// osd_ctrl_class: the simple on-screen display that the VRX module draws.
// Awaiting its code: until then each entry point notes its call
// (PendingCalls.h) and does nothing else.
#pragma once

#include "qelTypes.h"

class osd_ctrl_class {
public:
    static osd_ctrl_class* getInstance();
    osd_ctrl_class(const osd_ctrl_class&) = delete;
    osd_ctrl_class& operator=(const osd_ctrl_class&) = delete;

    void init_osd(UINT8 version, UINT8 numOutputs);
    void set_sosd_mode(UINT8 mode);
    void set_osd_resolution(UINT8 timing);

private:
    osd_ctrl_class() = default;
};
