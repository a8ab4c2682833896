// XmToFlashwriterDownloadClass: the VRX firmware update through the
// module's flash writer. Awaiting its code: until then it notes that it was
// built (PendingCalls.h) and does nothing else.
#pragma once

class XmToFlashwriterDownloadClass {
public:
    XmToFlashwriterDownloadClass();
};
