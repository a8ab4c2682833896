/*
 * Holds one non-blocking POSIX queue: the constructor opens or creates it and learns its real
 * message size, which receive needs for its buffer.
 */
#include "message_queue.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <vector>

namespace msoservice {

MessageQueue::MessageQueue(const std::string& name, Direction direction, long depth, long messageSize)
    : name_(name)
{
    mq_attr attr {};
    attr.mq_maxmsg = depth;
    attr.mq_msgsize = messageSize;
    const int access = direction == Direction::Read ? O_RDONLY : O_WRONLY;
    queue_ = mq_open(name.c_str(), access | O_CREAT | O_NONBLOCK, 0777, &attr);
    if (queue_ == static_cast<mqd_t>(-1)) {
        throw std::runtime_error("cannot open queue " + name + ": " + std::strerror(errno));
    }
    // An existing queue ignores attr, so its own size is read back; mq_receive fails when the
    // buffer is smaller than that size.
    mq_attr actual {};
    mq_getattr(queue_, &actual);
    messageSize_ = actual.mq_msgsize;
}

MessageQueue::~MessageQueue()
{
    mq_close(queue_);
}

bool MessageQueue::receive(std::string& message)
{
    std::vector<char> buffer(static_cast<size_t>(messageSize_));
    const ssize_t length = mq_receive(queue_, buffer.data(), buffer.size(), nullptr);
    // An empty queue ends here with EAGAIN, and other errors give false too, so a loop that drains
    // the queue stops either way.
    if (length < 0) {
        return false;
    }
    message.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

int MessageQueue::send(std::string_view message, unsigned priority)
{
    return mq_send(queue_, message.data(), message.size(), priority) == 0 ? 0 : errno;
}

} // namespace msoservice
