// What the controller program needs around it in a test that starts it: a
// fresh console queue (/mq__console) for the test to post on, no service
// queue (/mq__mso) left from an earlier test, and the power-log script's
// stand-in in /opt/verdane. Both queues are removed again at the end. Such
// tests run in the sandbox.
#pragma once

#include <mqueue.h>

class ControllerQueues {
public:
    ControllerQueues();
    ~ControllerQueues();
    ControllerQueues(const ControllerQueues&) = delete;
    ControllerQueues& operator=(const ControllerQueues&) = delete;

    // -1 when the queue could not be made (errno tells why).
    mqd_t console() const { return _console; }

private:
    mqd_t _console;
};
