// Awaiting the flash writer's code: the constructor notes its call.
#include "XmToFlashwriterDownload.h"

#include "PendingCalls.h"

XmToFlashwriterDownloadClass::XmToFlashwriterDownloadClass()
{
    pendingCalls_note("XmToFlashwriterDownloadClass()");
}
