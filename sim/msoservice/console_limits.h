// The unit's two queues as the controller and its neighbours make them.
#ifndef MSOSERVICE_CONSOLE_LIMITS_H
#define MSOSERVICE_CONSOLE_LIMITS_H

#include <cstddef>

namespace msoservice {

// The controller's messages to the service.
inline constexpr const char* kMsoQueue = "/mq__mso";
inline constexpr long kMsoQueueDepth = 48;
inline constexpr long kMsoQueueMessageSize = 10240;

// Console commands to the controller: priority 1, at most one message's size.
inline constexpr const char* kConsoleQueue = "/mq__console";
inline constexpr long kConsoleQueueDepth = 100;
inline constexpr long kConsoleQueueMessageSize = 1024;
inline constexpr size_t kMaxConsoleCommand = 1024;
inline constexpr unsigned kConsolePriority = 1;

} // namespace msoservice

#endif // MSOSERVICE_CONSOLE_LIMITS_H
