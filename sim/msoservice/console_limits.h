// The unit's two queues as the controller and its neighbours make them.
#ifndef MSOSERVICE_CONSOLE_LIMITS_H
#define MSOSERVICE_CONSOLE_LIMITS_H

#include "unit_queues.h"

#include <cstddef>

namespace msoservice {

// The controller's messages to the service.
inline constexpr const char* kMsoQueue = UNIT_QUEUE_MSO_NAME;
inline constexpr long kMsoQueueDepth = UNIT_QUEUE_MSO_DEPTH;
inline constexpr long kMsoQueueMessageSize = UNIT_QUEUE_MSO_MSGSIZE;

// Console commands to the controller: priority 1, at most one message's size.
inline constexpr const char* kConsoleQueue = UNIT_QUEUE_CONSOLE_NAME;
inline constexpr long kConsoleQueueDepth = UNIT_QUEUE_CONSOLE_DEPTH;
inline constexpr long kConsoleQueueMessageSize = UNIT_QUEUE_CONSOLE_MSGSIZE;
inline constexpr size_t kMaxConsoleCommand = UNIT_QUEUE_CONSOLE_MSGSIZE;
inline constexpr unsigned kConsolePriority = UNIT_QUEUE_CONSOLE_PRIORITY;

} // namespace msoservice

#endif // MSOSERVICE_CONSOLE_LIMITS_H
