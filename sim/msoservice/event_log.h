// The stand-in's record of everything it receives and sends, one JSON object
// per line, for tests and for a person watching the demo:
//
//   {"t":12.5,"event":"mq","text":"init null"}
//
// "t" is milliseconds since the service started; "event" is one of
//   ready        listening; "port"
//   mq           a message read from the controller's queue; "text"
//   console      a console command sent to the controller; "text"
//   ws-open      a client connected; "client", "path", "protocol"
//   ws-rx        a text message from a client; "client", "text"
//   ws-rx-binary a binary message from a client; "client", "bytes"
//   ws-tx        a text message to a client; "client", "text" (and
//                "fragments" or "binary" when sent that way)
//   ws-close     a client's connection ended; "client"
//   control      a test command; "text"
//   note         something refused or worth knowing; "text"
#ifndef MSOSERVICE_EVENT_LOG_H
#define MSOSERVICE_EVENT_LOG_H

#include <chrono>
#include <cjson/cJSON.h>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace msoservice {

class EventLog {
public:
    // Writes to path, or to standard output when path is empty. Throws
    // std::runtime_error when the file cannot be opened.
    explicit EventLog(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // One line with "event" and "text".
    void message(const char* event, std::string_view text);
    void note(std::string_view text) { message("note", text); }

    // One line of the given fields; event is added first. Takes ownership of
    // fields (an object).
    void record(const char* event, cJSON* fields);

private:
    std::mutex lock_;
    std::FILE* out_;
    bool ownsFile_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace msoservice

#endif // MSOSERVICE_EVENT_LOG_H
