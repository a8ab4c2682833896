/*
 * Drives the service program from a test: a child process is started with its own temporary
 * directory, and what it does is learned by reading its log file again and again. StandIn owns the
 * process, the directory and the log path, and sends commands over a message queue.
 * ControllerQueues takes the other end of the two unit queues, writing to one and reading from the
 * other. Failed system calls in both classes become exceptions carrying the errno text.
 */
#include "msoservice_harness.h"

#include "unit_queues.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace msoservice::harness {

namespace {

// Reads errno, so call it before anything else can change the value.
std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string stringField(const cJSON* object, const char* name)
{
    const cJSON* field = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(field) ? field->valuestring : "";
}

double numberField(const cJSON* object, const char* name)
{
    const cJSON* field = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(field) ? field->valuedouble : 0;
}

// Missing or wrongly typed fields become empty, 0 or false, so one LogEvent serves every kind of
// line.
std::optional<LogEvent> parseLine(const std::string& line)
{
    cJSON* json = cJSON_Parse(line.c_str());
    if (json == nullptr) {
        return std::nullopt; // a line still being written
    }
    LogEvent event;
    event.t = numberField(json, "t");
    event.event = stringField(json, "event");
    event.text = stringField(json, "text");
    event.client = static_cast<int>(numberField(json, "client"));
    event.path = stringField(json, "path");
    event.protocol = stringField(json, "protocol");
    event.bytes = static_cast<long>(numberField(json, "bytes"));
    event.fragments = static_cast<int>(numberField(json, "fragments"));
    event.binary = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "binary"));
    cJSON_Delete(json);
    return event;
}

// mq_timedreceive takes an absolute CLOCK_REALTIME time, not a duration. Nanoseconds must stay
// below one second, hence the carry: 900,000,000 ns plus 200 ms is 1,100,000,000, giving one more
// second and 100,000,000 ns.
timespec deadlineAfter(std::chrono::milliseconds timeout)
{
    timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long ns = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1000000;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    return deadline;
}

// Starts the stand-in with args; its output is the test's, and it dies
// with the test.
std::unique_ptr<ChildProcess> spawnStandIn(std::vector<std::string> args)
{
    args.insert(args.begin(), MSOSERVICE_PROGRAM);
    return std::make_unique<ChildProcess>(args, ChildOptions {.inheritOutput = true});
}

// A child that did not exit normally has no status of its own and is reported as -1.
int exitStatus(const ChildExit& exit)
{
    return exit.exited ? exit.status : -1;
}

} // namespace

int runStandInToEnd(const std::vector<std::string>& args)
{
    return exitStatus(spawnStandIn(args)->finish(std::chrono::seconds(60)));
}

EventMatch eventIs(const std::string& event)
{
    return [event](const LogEvent& e) { return e.event == event; };
}

EventMatch eventWithText(const std::string& event, const std::string& text)
{
    return [event, text](const LogEvent& e) { return e.event == event && e.text == text; };
}

StandIn::StandIn(Options options)
    : options_(std::move(options))
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/msoservice-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw failure("cannot make a temporary directory");
    }
    directory_ = pattern;
    logPath_ = directory_ + "/log.jsonl";

    std::vector<std::string> args = {"--port", std::to_string(options_.port), "--log", logPath_};
    if (!options_.controlQueue.empty()) {
        args.insert(args.end(), {"--control", options_.controlQueue});
    }
    if (!options_.config.empty()) {
        const std::string configPath = directory_ + "/config.json";
        std::ofstream(configPath) << options_.config;
        args.insert(args.end(), {"--config", configPath});
    }
    process_ = spawnStandIn(args);
    // Ends early if the child dies, so a bad start does not cost the full ten seconds. The check
    // below must therefore look at alive() again.
    const bool ready = eventually(
        [this] {
            // One that ended did so before it listened.
            return !process_->alive() || !events(eventIs("ready")).empty();
        },
        10s);
    if (!ready || !process_->alive()) {
        // The destructor does not run when a constructor throws, so the child and the directory
        // are cleaned up here.
        stop();
        std::filesystem::remove_all(directory_);
        throw std::runtime_error("the stand-in did not start");
    }
}

StandIn::~StandIn()
{
    // The process ends before its queue name and files are removed. After an earlier explicit
    // stop() this call does nothing.
    stop();
    if (!options_.controlQueue.empty()) {
        mq_unlink(options_.controlQueue.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

int StandIn::stop()
{
    // Only the first call gets the exit status; process_ is empty afterwards and later calls
    // return -1.
    if (!process_) {
        return -1;
    }
    const int status = exitStatus(process_->stop(SIGTERM, std::chrono::seconds(30)));
    process_.reset();
    return status;
}

void StandIn::control(const std::string& command) const
{
    const mqd_t queue = mq_open(options_.controlQueue.c_str(), O_WRONLY);
    if (queue == static_cast<mqd_t>(-1)) {
        throw failure("cannot open " + options_.controlQueue);
    }
    const int sent = mq_send(queue, command.data(), command.size(), 1);
    // mq_close may overwrite errno, so the send's error is kept and put back for failure().
    const int error = errno;
    mq_close(queue);
    if (sent != 0) {
        errno = error;
        throw failure("cannot send on " + options_.controlQueue);
    }
}

// Reads the whole log from the start on each call, and still works after stop() because the
// directory stays until destruction.
std::vector<LogEvent> StandIn::events() const
{
    std::vector<LogEvent> result;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
        if (auto event = parseLine(line)) {
            result.push_back(std::move(*event));
        }
    }
    return result;
}

std::vector<LogEvent> StandIn::events(const EventMatch& match) const
{
    std::vector<LogEvent> result;
    for (LogEvent& event : events()) {
        if (match(event)) {
            result.push_back(std::move(event));
        }
    }
    return result;
}

// The search covers the whole log, so an event logged before the call also matches, and the
// earliest match is returned. To wait for a repeat, the matcher must tell it from the first.
std::optional<LogEvent> StandIn::waitFor(const EventMatch& match, std::chrono::milliseconds timeout) const
{
    std::optional<LogEvent> found;
    eventually(
        [&] {
            const auto matching = events(match);
            if (!matching.empty()) {
                found = matching.front();
            }
            return found.has_value();
        },
        timeout);
    return found;
}

ControllerQueues::ControllerQueues()
{
    mq_attr msoAttr {};
    msoAttr.mq_maxmsg = UNIT_QUEUE_MSO_DEPTH;
    msoAttr.mq_msgsize = UNIT_QUEUE_MSO_MSGSIZE;
    // O_NONBLOCK makes a send to a full queue fail at once, so sendToService() throws instead of
    // hanging the test. The attributes count only if this call creates the queue; an existing one
    // keeps its own.
    mso_ = mq_open(UNIT_QUEUE_MSO_NAME, O_WRONLY | O_CREAT | O_NONBLOCK, 0777, &msoAttr);
    if (mso_ == static_cast<mqd_t>(-1)) {
        throw failure("cannot open " UNIT_QUEUE_MSO_NAME);
    }
    mq_attr consoleAttr {};
    consoleAttr.mq_maxmsg = UNIT_QUEUE_CONSOLE_DEPTH;
    consoleAttr.mq_msgsize = UNIT_QUEUE_CONSOLE_MSGSIZE;
    console_ = mq_open(UNIT_QUEUE_CONSOLE_NAME, O_RDONLY | O_CREAT, 0777, &consoleAttr);
    if (console_ == static_cast<mqd_t>(-1)) {
        // No destructor will run after the throw, so the first queue is closed here.
        mq_close(mso_);
        throw failure("cannot open " UNIT_QUEUE_CONSOLE_NAME);
    }
}

ControllerQueues::~ControllerQueues()
{
    mq_close(mso_);
    mq_close(console_);
}

void ControllerQueues::sendToService(const std::string& text) const
{
    if (mq_send(mso_, text.data(), text.size(), UNIT_QUEUE_MSO_PRIORITY) != 0) {
        throw failure("cannot send on " UNIT_QUEUE_MSO_NAME);
    }
}

std::optional<ControllerQueues::ConsoleMessage> ControllerQueues::receiveConsole(
    std::chrono::milliseconds timeout) const
{
    // The size is asked of the queue itself, since it may have existed with other attributes.
    // mq_timedreceive fails if the buffer is smaller than the queue's message size.
    mq_attr attr {};
    mq_getattr(console_, &attr);
    std::vector<char> buffer(static_cast<size_t>(attr.mq_msgsize));
    unsigned priority = 0;
    const timespec deadline = deadlineAfter(timeout);
    const ssize_t length = mq_timedreceive(console_, buffer.data(), buffer.size(), &priority, &deadline);
    // A timeout and any other receive error both come back as nothing.
    if (length < 0) {
        return std::nullopt;
    }
    ConsoleMessage message;
    message.length = static_cast<size_t>(length);
    message.text.assign(buffer.data(), message.length);
    message.priority = priority;
    return message;
}

void ControllerQueues::drainConsole() const
{
    // A message already waiting is delivered even when the deadline has passed, so a zero timeout
    // takes each one and stops at an empty queue.
    while (receiveConsole(0ms)) { }
}

} // namespace msoservice::harness
