/*
 * Creates the console queue and removes leftovers before a controller program starts, then unlinks
 * both queues afterwards.
 */
#include "ControllerQueues.h"

#include "QueueMessages.h"

#include <filesystem>

namespace {

constexpr char kConsole[] = "/mq__console";
constexpr char kMso[] = "/mq__mso";

} // namespace

ControllerQueues::ControllerQueues()
    : _console(createFreshQueue(kConsole, 100, 1024))
{
    mq_unlink(kMso);
    std::filesystem::copy_file(
        POWER_LOG_STANDIN, "/opt/verdane/power-log.sh", std::filesystem::copy_options::overwrite_existing);
}

ControllerQueues::~ControllerQueues()
{
    // Only a queue that opened is closed; the names are unlinked either way.
    if (_console != static_cast<mqd_t>(-1)) {
        mq_close(_console);
    }
    mq_unlink(kConsole);
    mq_unlink(kMso);
}
