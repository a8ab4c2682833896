// A POSIX message queue opened without blocking, created with the given
// size when it does not exist yet (an existing queue keeps its own).
#ifndef MSOSERVICE_MESSAGE_QUEUE_H
#define MSOSERVICE_MESSAGE_QUEUE_H

#include <mqueue.h>
#include <string>
#include <string_view>

namespace msoservice {

class MessageQueue {
public:
    enum class Direction { Read, Write };

    // Throws std::runtime_error naming the queue and the error.
    MessageQueue(const std::string& name, Direction direction, long depth, long messageSize);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The descriptor, for poll (a queue descriptor is a file descriptor).
    int fd() const { return static_cast<int>(queue_); }
    const std::string& name() const { return name_; }

    // Takes the next message; false when none is waiting.
    bool receive(std::string& message);
    // Sends without waiting; returns 0 or the errno of the failure.
    int send(std::string_view message, unsigned priority);

private:
    std::string name_;
    mqd_t queue_;
    long messageSize_;
};

} // namespace msoservice

#endif // MSOSERVICE_MESSAGE_QUEUE_H
