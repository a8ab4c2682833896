// Test handle on the controller-state service stand-in: starts the real
// msoservice program, reads its JSON-lines log, sends it control commands,
// and plays the controller's side of its queues. For SANDBOX tests: the
// queues and the port are the unit's own.
#ifndef MSOSERVICE_HARNESS_H
#define MSOSERVICE_HARNESS_H

#include "ChildProcess.h"
#include "Eventually.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mqueue.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace msoservice::harness {

using namespace std::chrono_literals;

// One line of the stand-in's log (see event_log.h); absent fields are
// empty or 0.
struct LogEvent {
    double t = 0;
    std::string event;
    std::string text;
    int client = 0;
    std::string path;
    std::string protocol;
    long bytes = 0;
    int fragments = 0;
    bool binary = false;
};

using EventMatch = std::function<bool(const LogEvent&)>;

using testkit::eventually;

class StandIn {
public:
    struct Options {
        int port = 80;
        std::string config; // JSON text of the configuration file; "" for the built-in one
        std::string controlQueue = "/msoservice-control";
    };

    // Starts the stand-in and waits until it listens; a failure to start
    // throws std::runtime_error.
    explicit StandIn(Options options);
    StandIn()
        : StandIn(Options {})
    {
    }
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Ends the stand-in with SIGTERM and returns its exit status (-1 when it
    // did not end normally).
    int stop();

    // One command on the control queue ("send TEXT", "close", ...).
    void control(const std::string& command) const;

    std::vector<LogEvent> events() const;
    std::vector<LogEvent> events(const EventMatch& match) const;
    // Waits for an event that matches; returns it, or nothing on timeout.
    std::optional<LogEvent> waitFor(const EventMatch& match, std::chrono::milliseconds timeout = 60s) const;

    const std::string& logPath() const { return logPath_; }

private:
    Options options_;
    std::string directory_;
    std::string logPath_;
    std::unique_ptr<ChildProcess> process_;
};

// Runs the stand-in with args until it ends by itself (as it does for a bad
// command line) and returns its exit status, or -1 when it did not exit.
int runStandInToEnd(const std::vector<std::string>& args);

// Matchers for the usual questions.
EventMatch eventIs(const std::string& event);
EventMatch eventWithText(const std::string& event, const std::string& text);

// The controller's side of the unit's queues: writes /mq__mso as the
// controller does (no terminating NUL, priority 0) and reads /mq__console.
class ControllerQueues {
public:
    ControllerQueues();
    ~ControllerQueues();
    ControllerQueues(const ControllerQueues&) = delete;
    ControllerQueues& operator=(const ControllerQueues&) = delete;

    void sendToService(const std::string& text) const;

    struct ConsoleMessage {
        std::string text;
        unsigned priority = 0;
        size_t length = 0;
    };
    // The next console message, or nothing within timeout.
    std::optional<ConsoleMessage> receiveConsole(std::chrono::milliseconds timeout = 2s) const;

    // Throws away every waiting console message.
    void drainConsole() const;

private:
    mqd_t mso_;
    mqd_t console_;
};

} // namespace msoservice::harness

#endif // MSOSERVICE_HARNESS_H
