#include "MsoMessages.h"

#include "PendingCalls.h"

// Awaiting the controller-state messages' code: notes the call.
ErrorCode_t sendMsoInit(const char* cmd)
{
    pendingCalls_note("sendMsoInit(%s)", cmd != nullptr ? cmd : "(null)");
    return ErrorCode_NO_ERROR;
}
