// msoservice: the stand-in for the unit's controller-state service.
//
//   msoservice [--port N] [--queue NAME] [--console NAME] [--config FILE]
//              [--log FILE] [--control NAME]
//
//   --port N        WebSocket port on the loopback interface (default 80)
//   --queue NAME    the controller's queue to read (default /mq__mso; made
//                   with room for 48 messages of 10240 bytes when absent)
//   --console NAME  the controller's console queue to answer on (default
//                   /mq__console; made as 100 x 1024 when absent)
//   --config FILE   JSON: the starting document, the power-on volume, the
//                   start-up replay and the remote-control table (see
//                   service_config.h); built-in defaults without it
//   --log FILE      every message received and sent, as JSON lines (see
//                   event_log.h); standard output without it
//   --control NAME  a queue (made when absent) on which tests and people send
//                   commands to the service's WebSocket side:
//                     send TEXT          TEXT as one text message to every client
//                     fragments N TEXT   the same in N fragments
//                     binary TEXT        TEXT as one binary message
//                     close              close every client connection
//
// It runs until SIGINT or SIGTERM and then exits with 0; it exits with 1 when
// it cannot start (a queue, the port, the configuration, the log file) and
// with 2 for a bad command line. What the service does with the controller's
// messages and the clients' requests is in mso_service.h.
#include "console_limits.h"
#include "event_log.h"
#include "message_queue.h"
#include "mso_service.h"
#include "ws_server.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace msoservice;

constexpr long kControlQueueDepth = 8;
constexpr long kControlQueueMessageSize = 4096;

struct Options {
    int port = 80;
    std::string queue = kMsoQueue;
    std::string console = kConsoleQueue;
    std::string config;
    std::string log;
    std::string control;
};

// What the reader thread hands to the server thread.
struct Event {
    enum class Kind { Queue, Control, Stop } kind;
    std::string text;
};

class Inbox {
public:
    void push(Event event)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(std::move(event));
    }
    std::deque<Event> takeAll()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(events_, {});
    }

private:
    std::mutex lock_;
    std::deque<Event> events_;
};

class UnitOutput : public ServiceOutput {
public:
    UnitOutput(MessageQueue& console, WsServer& server, EventLog& log)
        : console_(console)
        , server_(server)
        , log_(log)
    {
    }
    void sendConsole(const std::string& command) override
    {
        const int error = console_.send(command, kConsolePriority);
        if (error != 0) {
            log_.note("console command not sent (" + std::string(std::strerror(error)) + "): " + command);
        } else {
            log_.message("console", command);
        }
    }
    void broadcast(const std::string& text) override { server_.broadcast(text); }

private:
    MessageQueue& console_;
    WsServer& server_;
    EventLog& log_;
};

std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

void handleControl(std::string_view text, WsServer& server, EventLog& log)
{
    text = trimEnd(text);
    auto rest = [&](std::string_view word) -> std::optional<std::string> {
        if (text.substr(0, word.size()) == word) {
            return std::string(text.substr(word.size()));
        }
        return std::nullopt;
    };
    if (text == "close") {
        server.closeAll();
    } else if (auto message = rest("send ")) {
        server.sendFragmented(*message, 1, false);
    } else if (auto binary = rest("binary ")) {
        server.sendFragmented(*binary, 1, true);
    } else if (auto fragmented = rest("fragments ")) {
        const size_t space = fragmented->find(' ');
        const std::string count = fragmented->substr(0, space);
        const bool digits = !count.empty() && count.size() <= 3
            && count.find_first_not_of("0123456789") == std::string::npos;
        const int fragments = digits ? std::stoi(count) : 0;
        if (space == std::string::npos || fragments < 1 || fragments > 100) {
            log.note("control: fragments needs a count of 1 to 100 and a text");
            return;
        }
        server.sendFragmented(fragmented->substr(space + 1), fragments, false);
    } else {
        log.note("unknown control command: " + std::string(text));
    }
}

// Reads the queues and the stop signals and hands them to the server thread.
void readInputs(
    MessageQueue& mso, MessageQueue* control, int signals, int quit, Inbox& inbox, WsServer& server)
{
    for (;;) {
        pollfd fds[] = {{quit, POLLIN, 0}, {signals, POLLIN, 0}, {mso.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (control != nullptr) {
            fds[3].fd = control->fd();
        }
        if (poll(fds, 4, -1) < 0) {
            continue; // interrupted
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            inbox.push({Event::Kind::Stop, {}});
            server.wake();
            return;
        }
        std::string text;
        while (mso.receive(text)) {
            inbox.push({Event::Kind::Queue, text});
        }
        while (control != nullptr && control->receive(text)) {
            inbox.push({Event::Kind::Control, text});
        }
        server.wake();
    }
}

bool parseCommandLine(int argc, char** argv, Options& options, int& exitCode)
{
    CLI::App app {"Stand-in for the unit's controller-state service"};
    auto queueName = CLI::Validator(
        [](const std::string& name) {
            return name.size() > 1 && name[0] == '/' && name.find('/', 1) == std::string::npos
                ? std::string()
                : std::string("a queue name is / and a name without further /");
        },
        "QUEUE");
    app.add_option("--port", options.port, "WebSocket port on loopback")->check(CLI::Range(1, 65535));
    app.add_option("--queue", options.queue, "queue the controller writes to")->check(queueName);
    app.add_option("--console", options.console, "console queue to answer on")->check(queueName);
    app.add_option("--config", options.config, "JSON configuration file")->check(CLI::ExistingFile);
    app.add_option("--log", options.log, "JSON-lines log file");
    app.add_option("--control", options.control, "queue for test commands")->check(queueName);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        exitCode = app.exit(error) == 0 ? 0 : 2;
        return false;
    }
    return true;
}

int serve(const Options& options, int signals)
{
    EventLog log(options.log);
    ServiceConfig config = options.config.empty() ? defaultConfig() : loadConfig(options.config);
    MessageQueue mso(options.queue, MessageQueue::Direction::Read, kMsoQueueDepth, kMsoQueueMessageSize);
    MessageQueue console(
        options.console, MessageQueue::Direction::Write, kConsoleQueueDepth, kConsoleQueueMessageSize);
    std::optional<MessageQueue> control;
    if (!options.control.empty()) {
        control.emplace(
            options.control, MessageQueue::Direction::Read, kControlQueueDepth, kControlQueueMessageSize);
    }
    WsServer server(options.port, log);
    UnitOutput output(console, server, log);
    MsoService service(std::move(config), output, log);
    Inbox inbox;

    server.setMessageHandler([&](std::string_view text) { return service.onClientMessage(text); });
    server.setWakeHandler([&] {
        for (Event& event : inbox.takeAll()) {
            switch (event.kind) {
            case Event::Kind::Queue:
                log.message("mq", trimEnd(event.text));
                service.onQueueMessage(event.text);
                break;
            case Event::Kind::Control:
                log.message("control", trimEnd(event.text));
                handleControl(event.text, server, log);
                break;
            case Event::Kind::Stop:
                server.stop();
                break;
            }
        }
    });

    const int quit = eventfd(0, EFD_CLOEXEC);
    if (quit < 0) {
        throw std::runtime_error("cannot make an eventfd");
    }
    std::thread reader(readInputs, std::ref(mso), control ? &*control : nullptr, signals, quit,
        std::ref(inbox), std::ref(server));
    cJSON* ready = cJSON_CreateObject();
    cJSON_AddNumberToObject(ready, "port", options.port);
    log.record("ready", ready);

    server.run();

    const uint64_t one = 1;
    if (write(quit, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        std::perror("msoservice: eventfd");
    }
    reader.join();
    close(quit);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int exitCode = 0;
    if (!parseCommandLine(argc, argv, options, exitCode)) {
        return exitCode;
    }
    // The stop signals are taken through a descriptor by the reader thread;
    // block them before any thread starts so none takes them the usual way.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("msoservice: signalfd");
        return 1;
    }
    try {
        return serve(options, signals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "msoservice: %s\n", error.what());
        return 1;
    }
}
