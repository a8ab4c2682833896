// Awaiting the on-screen display's code: the entry points note their calls.
#include "osdCtrl.h"

#include "PendingCalls.h"

osd_ctrl_class* osd_ctrl_class::getInstance()
{
    static osd_ctrl_class* instance = new osd_ctrl_class();
    return instance;
}

void osd_ctrl_class::init_osd(UINT8 version, UINT8 numOutputs)
{
    pendingCalls_note("osd_ctrl_class::init_osd(%u, %u)", version, numOutputs);
}

void osd_ctrl_class::set_sosd_mode(UINT8 mode)
{
    pendingCalls_note("osd_ctrl_class::set_sosd_mode(%u)", mode);
}

void osd_ctrl_class::set_osd_resolution(UINT8 timing)
{
    pendingCalls_note("osd_ctrl_class::set_osd_resolution(%u)", timing);
}
