/*
 * Empties a POSIX message queue into a vector and creates queues with known limits, so a test can
 * compare what was sent.
 */
#include "QueueMessages.h"

#include <fcntl.h>
#include <mqueue.h>
#include <utility>

std::ostream& operator<<(std::ostream& os, const QueueMessage& m)
{
    return os << "prio " << m.priority << " '" << m.bytes << "' (" << m.bytes.size() << " bytes)";
}

std::vector<QueueMessage> takeQueueMessages(const char* name)
{
    std::vector<QueueMessage> messages;
    // O_NONBLOCK makes mq_receive fail on an empty queue, which is what ends the loop below.
    const mqd_t q = mq_open(name, O_RDONLY | O_NONBLOCK);
    if (q == static_cast<mqd_t>(-1)) {
        return messages;
    }
    mq_attr attr {};
    mq_getattr(q, &attr);
    // mq_receive refuses a buffer smaller than the queue's message size. It hands out the highest
    // priority first, and the oldest within a priority.
    std::vector<char> buf(static_cast<size_t>(attr.mq_msgsize));
    for (;;) {
        unsigned prio = 0;
        const ssize_t n = mq_receive(q, buf.data(), buf.size(), &prio);
        if (n < 0) {
            break;
        }
        messages.push_back({std::string(buf.data(), static_cast<size_t>(n)), prio});
    }
    mq_close(q);
    return messages;
}

mqd_t createFreshQueue(const char* name, long depth, long size)
{
    // Existing queues keep their old limits whatever attr says, hence the removal and O_EXCL.
    mq_unlink(name);
    mq_attr attr {};
    attr.mq_maxmsg = depth;
    attr.mq_msgsize = size;
    return mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0660, &attr);
}

std::vector<std::string> takeQueueTexts(const char* name)
{
    std::vector<std::string> texts;
    for (QueueMessage& m : takeQueueMessages(name)) {
        texts.push_back(std::move(m.bytes));
    }
    return texts;
}
