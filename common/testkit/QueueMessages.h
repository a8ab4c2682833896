// Reads back what the code under test put on a POSIX message queue.
#pragma once

#include <mqueue.h>
#include <ostream>
#include <string>
#include <vector>

struct QueueMessage {
    std::string bytes;
    unsigned priority;
    bool operator==(const QueueMessage&) const = default;
};

std::ostream& operator<<(std::ostream& os, const QueueMessage& m);

// Takes every message waiting on the queue `name`, oldest first, without
// waiting; none when the queue does not exist.
std::vector<QueueMessage> takeQueueMessages(const char* name);
// The same, the messages' bytes alone.
std::vector<std::string> takeQueueTexts(const char* name);

// Creates the queue `name` afresh, readable and writable (an old one of that
// name is removed first), with room for `depth` messages of `size` bytes.
// -1 with errno set when it cannot be made.
mqd_t createFreshQueue(const char* name, long depth, long size);
