// A small stand-in for the calibration application, for tests and for a
// person trying the unit from the sandbox's LAN namespace: it finds the
// unit by an SSDP search, reads the device description at the advertised
// location, and calls the EndpointDevice service on the description's
// sorelns:X_port.
//
//     calibration_standin [--wait SECONDS] STEP...
//
// Steps, run in order, each printing one line:
//     describe           "description <name>|<udn>|<port>"
//     device-info        GetDeviceInfo
//     speaker N          GetSpeakerInfo
//     input N            GetFilterInputInfo
//     section N          GetSectionInfo
//     cell S I O         GetCellInfo
//     gain-limits        GetSpeakerGainInfo
//     mic N              GetMicInfo
//     call METHOD JSON   any call with one request and one answer, the
//                        request in protobuf's JSON form
//     stream METHOD JSON [cancel-after MS]
//                        EndFilterTransfer or StartStimuli: one line
//                        "<method> progress <value>" per message, the
//                        call cancelled after MS milliseconds when asked
//     upload FILE        each line of FILE "METHOD JSON" as a call or a
//                        stream (blank lines and lines from "#" skipped);
//                        a line that cannot be read stops the steps
//     notifications SECONDS
//                        holds Notifications open that long, one line
//                        "Notifications <message as JSON>" per message,
//                        then cancels it
// A call prints "<method> <status code> <message or the answer as JSON>".
// Before the steps it prints "location <url>". Exit status 0 when the unit
// was found, 1 when not, 2 for a bad command line.
//
//     calibration_standin --byebye SECONDS
//
// listens to the SSDP group instead, prints "listening" once it has joined
// and "byebye <USN>" for the first byebye announcement; exit status 0 for
// a byebye, 1 when none came within SECONDS.
#include "endpoint_device.grpc.pb.h"
#include "net/client/HttpClient.h"
#include "net/url/URLParser.h"

#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each header ends in CRLF and the empty line closes the request. MX allows devices up to one
// second to answer, the same as the interval at which discover() repeats the search.
constexpr const char* kSearch = "M-SEARCH * HTTP/1.1\r\n"
                                "HOST: 239.255.255.250:1900\r\n"
                                "MAN: \"ssdp:discover\"\r\n"
                                "MX: 1\r\n"
                                "ST: upnp:rootdevice\r\n"
                                "\r\n";

// Owns one UDP descriptor and closes it on every way out of a function. The constructor does not
// report failure: fd() is then negative, and the functions using it check for that.
class Socket {
public:
    Socket()
        : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
    }
    ~Socket()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to something else.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The value of a header line of an SSDP reply, by name without regard to
// case.
std::optional<std::string> headerValue(const std::string& message, const std::string& name)
{
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find("\r\n", start);
        // A last line without CRLF still counts and runs to the end of the message.
        if (end == std::string::npos) {
            end = message.size();
        }
        const std::string line = message.substr(start, end - start);
        const std::size_t colon = line.find(':');
        // Only the first colon divides name from value, so the colons of a URL stay in the value.
        // A line whose name has another length is passed over without comparing: for "LOCATION"
        // the colon must be at index 8.
        if (colon == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < colon && same; ++i) {
                // The casts are needed because toupper is undefined for negative values, which a
                // plain char above 0x7F can have.
                same = std::toupper(static_cast<unsigned char>(line[i]))
                    == std::toupper(static_cast<unsigned char>(name[i]));
            }
            if (same) {
                const std::size_t value = line.find_first_not_of(' ', colon + 1);
                // A header that is present but empty gives an empty string; nullopt is kept for
                // one that is absent.
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
        // After a last line without CRLF this lands beyond the end of the message, which ends the
        // loop.
        start = end + 2;
    }
    return std::nullopt;
}

// Searches until a root device answers with a location, or the wait ends.
std::optional<std::string> discover(std::chrono::seconds wait)
{
    Socket socket;
    if (socket.fd() < 0) {
        std::perror("socket");
        return std::nullopt;
    }
    sockaddr_in group {};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);

    const Clock::time_point deadline = Clock::now() + wait;
    // Already due, so the first search goes out on the first pass.
    Clock::time_point nextSearch = Clock::now();
    while (Clock::now() < deadline) {
        if (Clock::now() >= nextSearch) {
            // The result is not looked at: UDP may lose a search anyway, and another follows a
            // second later for as long as the wait lasts.
            sendto(socket.fd(), kSearch, std::char_traits<char>::length(kSearch), 0,
                reinterpret_cast<const sockaddr*>(&group), sizeof group);
            nextSearch = Clock::now() + std::chrono::seconds(1);
        }
        pollfd entry {socket.fd(), POLLIN, 0};
        // The short timeout brings the loop back to the search timer and the deadline even when
        // nothing arrives. The wait can therefore run over by up to about 200 ms.
        if (poll(&entry, 1, 200) <= 0) {
            continue;
        }
        char buffer[2048];
        // One receive takes one whole datagram, so no reply has to be joined from pieces. Anything
        // beyond the buffer is cut off.
        const ssize_t received = recv(socket.fd(), buffer, sizeof buffer, 0);
        if (received <= 0) {
            continue;
        }
        const std::string reply(buffer, static_cast<std::size_t>(received));
        // A reply with another status, or without a LOCATION header, is dropped and the search
        // goes on. The first one with a location ends it.
        if (reply.starts_with("HTTP/1.1 200")) {
            if (std::optional<std::string> location = headerValue(reply, "LOCATION")) {
                return location;
            }
        }
    }
    return std::nullopt;
}

// Sends nothing and only listens on the SSDP port. The result is main's exit status, so a failure
// to join the group and a wait without a byebye both give 1.
int awaitByebye(std::chrono::seconds wait)
{
    Socket socket;
    const int yes = 1;
    // Has to come before bind() to have an effect. It lets this program share port 1900 with other
    // SSDP listeners on the same host that set it too.
    setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq membership {};
    inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    // The order matters: the descriptor is checked first, then bound, then joined to the group,
    // and the first failure skips the rest and leaves its errno for perror.
    if (socket.fd() < 0 || bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0
        || setsockopt(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        std::perror("SSDP group");
        return 1;
    }
    // Printed only after the group is joined, and flushed at once, so a script that waits for this
    // line cannot miss a byebye sent after it.
    std::printf("listening\n");
    std::fflush(stdout);
    const Clock::time_point deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        pollfd entry {socket.fd(), POLLIN, 0};
        if (poll(&entry, 1, 200) <= 0) {
            continue;
        }
        char buffer[2048];
        const ssize_t received = recv(socket.fd(), buffer, sizeof buffer, 0);
        if (received <= 0) {
            continue;
        }
        const std::string message(buffer, static_cast<std::size_t>(received));
        // A message without an NTS header compares unequal, because an empty optional never equals
        // a string. Alive announcements are skipped the same way.
        if (message.starts_with("NOTIFY") && headerValue(message, "NTS") == "ssdp:byebye") {
            std::printf("byebye %s\n", headerValue(message, "USN").value_or("").c_str());
            std::fflush(stdout);
            return 0;
        }
    }
    return 1;
}

// Makes an asynchronous request look like a plain call: context.run() works until the request has
// finished, so the callback's reference to body is still good when it runs. Any status but 200,
// and any exception, is reported on standard error and leaves the result empty.
std::optional<std::string> fetch(const std::string& url)
{
    asio::io_context context;
    std::optional<std::string> body;
    try {
        const auto request = utility::http_get(
            context, utility::getURLDetails(url),
            [&body](int code, std::string text) {
                if (code == 200) {
                    body = std::move(text);
                } else {
                    std::fprintf(stderr, "GET failed: %d %s\n", code, text.c_str());
                }
            },
            "text/xml", 3000);
        context.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GET failed: %s\n", error.what());
    }
    return body;
}

// The text of the first element of that name in the description.
std::string elementText(const std::string& xml, const std::string& name)
{
    // A plain text search, not an XML parser. The tag must appear exactly as given, prefix
    // included and without attributes, and entities are left as they stand. "<UDN>uuid:1</UDN>"
    // gives "uuid:1"; a missing or unclosed element gives an empty string.
    const std::string open = "<" + name + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t textStart = start + open.size();
    const std::size_t end = xml.find("</" + name + ">", textStart);
    return end == std::string::npos ? "" : xml.substr(textStart, end - textStart);
}

std::string json(const google::protobuf::Message& message)
{
    google::protobuf::util::JsonPrintOptions options;
    // Without this, fields holding 0, false or an empty string would be left out, and a reader
    // could not tell them from fields that do not exist.
    options.always_print_primitive_fields = true;
    // Keeps the names as the .proto file spells them instead of turning them into lowerCamelCase.
    // Whitespace is not asked for, so the text stays on one line, as the output format needs.
    options.preserve_proto_field_names = true;
    std::string text;
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);
    return text;
}

// Codes without a case here, such as PERMISSION_DENIED, are printed as OTHER.
const char* codeName(grpc::StatusCode code)
{
    switch (code) {
    case grpc::StatusCode::OK:
        return "OK";
    case grpc::StatusCode::CANCELLED:
        return "CANCELLED";
    case grpc::StatusCode::INVALID_ARGUMENT:
        return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND:
        return "NOT_FOUND";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::UNIMPLEMENTED:
        return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL:
        return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE:
        return "UNAVAILABLE";
    case grpc::StatusCode::UNKNOWN:
        return "UNKNOWN";
    default:
        return "OTHER";
    }
}

void report(const char* method, const grpc::Status& status, const google::protobuf::Message& answer)
{
    // The answer is printed only for a call that succeeded; otherwise the status message takes its
    // place. The temporary string from json() lives until printf returns, so its pointer is good
    // for the whole call.
    std::printf("%s %s %s\n", method, codeName(status.error_code()),
        status.ok() ? json(answer).c_str() : status.error_message().c_str());
    // Standard output to a pipe is buffered in blocks; the flush lets a waiting test see each
    // result as it comes.
    std::fflush(stdout);
}

// A number of a step, parsed strictly.
std::optional<int> number(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Refuses text without digits and anything left after them: "12" passes, "12a" and "" do not.
    // The range also catches strtol's clamped result on overflow and keeps the cast to int exact.
    // Negative numbers pass, so a step that needs a positive one checks for itself.
    if (end == text || *end != '\0' || value < -1000000 || value > 1000000) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

using Stub = sio::endpoint::EndpointDevice::Stub;

// Longer than the 10 s the unit waits for its controller.
void deadline(grpc::ClientContext& context)
{
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
}

// False means the JSON did not fit the message type, which includes field names the type does not
// have. The reason is printed here, so callers just pass the false on.
bool parseRequest(const char* method, const std::string& text, google::protobuf::Message& request)
{
    const auto parsed = google::protobuf::util::JsonStringToMessage(text, &request);
    if (!parsed.ok()) {
        std::fprintf(stderr, "%s: request not read: %s\n", method, std::string(parsed.message()).c_str());
    }
    return parsed.ok();
}

// Request and Answer are deduced from the method pointer. The result tells only whether the
// request could be read: a call that the unit refuses still returns true, since its status is the
// printed result.
template <class Request, class Answer>
bool unary(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Answer*), const char* name,
    const std::string& text)
{
    Request request;
    if (!parseRequest(name, text, request)) {
        return false;
    }
    // gRPC allows a ClientContext to serve one call only, so each call makes its own and sets its
    // own deadline.
    grpc::ClientContext context;
    deadline(context);
    Answer answer;
    // report() takes the answer by reference and runs after the call has returned, so it sees the
    // filled message.
    report(name, (stub.*method)(&context, request, &answer), answer);
    return true;
}

// Calls with different message types can share one table because the entry takes its request as
// JSON text, leaving the types inside the function it points to.
struct UnaryMethod {
    const char* name;
    bool (*call)(Stub&, const char* name, const std::string& json);
};

// Makes one ordinary function for each RPC, with the signature UnaryMethod::call wants. Adding a
// call to the steps takes one more line in the table below.
template <auto Method>
bool callOf(Stub& stub, const char* name, const std::string& json)
{
    return unary(stub, Method, name, json);
}

// The calls the steps reach by name: those of an upload, of a measurement
// and of the gains, and the reads that check them.
constexpr UnaryMethod kUnaryMethods[] = {
    {"GetDeviceInfo", callOf<&Stub::GetDeviceInfo>},
    {"GetSlotInfo", callOf<&Stub::GetSlotInfo>},
    {"GetActiveSlot", callOf<&Stub::GetActiveSlot>},
    {"SetActiveSlot", callOf<&Stub::SetActiveSlot>},
    {"SetOperationMode", callOf<&Stub::SetOperationMode>},
    {"BeginFilterTransfer", callOf<&Stub::BeginFilterTransfer>},
    {"SetTransferCell", callOf<&Stub::SetTransferCell>},
    {"SetCellFIR", callOf<&Stub::SetCellFIR>},
    {"SetCellFIIR", callOf<&Stub::SetCellFIIR>},
    {"SetCellDRFIR", callOf<&Stub::SetCellDRFIR>},
    {"SetCellIIR", callOf<&Stub::SetCellIIR>},
    {"SetCellDelayGain", callOf<&Stub::SetCellDelayGain>},
    {"SetInputGainDelay", callOf<&Stub::SetInputGainDelay>},
    {"GetSpeakerGain", callOf<&Stub::GetSpeakerGain>},
    {"SetSpeakerGain", callOf<&Stub::SetSpeakerGain>},
    {"GetStimuliGain", callOf<&Stub::GetStimuliGain>},
    {"SetStimuliGain", callOf<&Stub::SetStimuliGain>},
    {"PrepareStimuli", callOf<&Stub::PrepareStimuli>},
};

// The calls answered with a stream of Progress.
template <class Request>
using ProgressCall = std::unique_ptr<grpc::ClientReader<sio::endpoint::Progress>> (Stub::*)(
    grpc::ClientContext*, const Request&);

// Prints each Progress message as it arrives, then one line with the final status. As with
// unary(), false means only that the request could not be read; a cancelled or failed stream
// returns true.
template <class Request>
bool progressStream(Stub& stub, ProgressCall<Request> method, const char* name, const std::string& text,
    std::optional<int> cancelAfterMs)
{
    Request request;
    if (!parseRequest(name, text, request)) {
        return false;
    }
    grpc::ClientContext context;
    // A stimulus runs for seconds past the unary calls' deadline.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    std::thread canceller;
    if (cancelAfterMs) {
        // The thread uses the context by reference, so it must be joined before the context goes
        // out of scope. The delay is copied and starts counting just before the call does.
        canceller = std::thread([&context, ms = *cancelAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            context.TryCancel();
        });
    }
    const auto reader = (stub.*method)(&context, request);
    sio::endpoint::Progress progress;
    // Read() returns false once the stream is over for whatever reason: finished, failed,
    // cancelled or past its deadline. Finish() then tells which.
    while (reader->Read(&progress)) {
        std::printf("%s progress %g\n", name, static_cast<double>(progress.progress()));
        std::fflush(stdout);
    }
    const grpc::Status status = reader->Finish();
    if (canceller.joinable()) {
        // Destroying a thread that is still joinable would end the program. When the stream
        // finishes before the delay does, this waits out the rest, and the late TryCancel() has no
        // effect on a finished call.
        canceller.join();
    }
    // A stream has no single answer to print, so an empty Void is passed and the values stand only
    // in the progress lines above.
    report(name, status, sio::endpoint::Void());
    return true;
}

// Each branch passes its own literal on as the name, because a string_view need not end in the
// zero that printf relies on.
bool streamCall(Stub& stub, std::string_view method, const std::string& json, std::optional<int> cancelAfterMs)
{
    if (method == "EndFilterTransfer") {
        return progressStream(stub, &Stub::EndFilterTransfer, "EndFilterTransfer", json, cancelAfterMs);
    }
    if (method == "StartStimuli") {
        return progressStream(stub, &Stub::StartStimuli, "StartStimuli", json, cancelAfterMs);
    }
    std::fprintf(stderr, "%s is not a call with a stream of progress\n", std::string(method).c_str());
    return false;
}

bool unaryCall(Stub& stub, std::string_view method, const std::string& json)
{
    for (const UnaryMethod& m : kUnaryMethods) {
        // With a string_view on one side this compares the characters, not the pointers.
        if (m.name == method) {
            return m.call(stub, m.name, json);
        }
    }
    std::fprintf(stderr, "%s is not a call the steps make\n", std::string(method).c_str());
    return false;
}

// Runs the file's "METHOD JSON" lines in order; false, naming the line,
// at the first that cannot be read or run.
bool upload(Stub& stub, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counts skipped lines as well, so the number in the message below is the one an editor
        // shows.
        ++number;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        // The first blank after the method ends its name, and everything behind it is JSON,
        // further blanks included. A line with a method alone sends "{}", a request with every
        // field at its default.
        const std::size_t blank = line.find(' ', start);
        const std::string method = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        const std::string json = blank == std::string::npos ? "{}" : line.substr(blank + 1);
        const bool ran = method == "EndFilterTransfer" ? streamCall(stub, method, json, std::nullopt)
                                                       : unaryCall(stub, method, json);
        // Stops for an unknown method or unreadable JSON, not for an error status from the unit:
        // after a refused call the following lines are still sent.
        if (!ran) {
            std::fprintf(stderr, "%s:%d: line not run\n", path.c_str(), number);
            return false;
        }
    }
    return true;
}

// The context gets no deadline; the canceller ends the call instead, so CANCELLED is the usual
// final status. If the stream ends sooner, the join still waits for the full time before the
// status is printed.
void holdNotifications(Stub& stub, int seconds)
{
    grpc::ClientContext context;
    const auto stream = stub.Notifications(&context);
    std::thread canceller([&context, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        context.TryCancel();
    });
    sio::endpoint::NotificationInfo message;
    while (stream->Read(&message)) {
        std::printf("Notifications %s\n", json(message).c_str());
        std::fflush(stdout);
    }
    const grpc::Status status = stream->Finish();
    canceller.join();
    report("Notifications", status, sio::endpoint::Void());
}

// Walks the argument list from left to right and makes the calls on the one stub it owns. A step
// runs as soon as it is reached, so steps before an unreadable one have already had their effect.
class Steps {
public:
    Steps(std::unique_ptr<sio::endpoint::EndpointDevice::Stub> stub)
        : stub_(std::move(stub))
    {
    }

    // Runs the steps from args; false for a step that cannot be read.
    bool run(const std::vector<std::string>& args, const std::string& description)
    {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& step = args[i];
            // Reads the number at that distance from the current step; one that is missing and one
            // that is malformed both come back empty. It uses i as it is at the moment, so i may
            // move on only after the arguments are read.
            const auto argument = [&](std::size_t offset) -> std::optional<int> {
                return i + offset < args.size() ? number(args[i + offset].c_str()) : std::nullopt;
            };
            if (step == "describe") {
                // Taken from the description fetched earlier, without a call to the unit.
                std::printf("description %s|%s|%s\n", elementText(description, "friendlyName").c_str(),
                    elementText(description, "UDN").c_str(),
                    elementText(description, "sorelns:X_port").c_str());
                std::fflush(stdout);
            } else if (step == "device-info") {
                grpc::ClientContext context;
                deadline(context);
                sio::endpoint::DeviceInfo answer;
                report("GetDeviceInfo", stub_->GetDeviceInfo(&context, {}, &answer), answer);
            } else if (step == "gain-limits") {
                grpc::ClientContext context;
                deadline(context);
                sio::endpoint::GainInfo answer;
                report("GetSpeakerGainInfo", stub_->GetSpeakerGainInfo(&context, {}, &answer), answer);
            } else if (step == "speaker" || step == "input" || step == "section" || step == "mic") {
                const std::optional<int> index = argument(1);
                if (!index) {
                    return false;
                }
                // Steps over the argument; the loop's own increment then reaches the next step.
                ++i;
                indexStep(step, *index);
            } else if (step == "cell") {
                const std::optional<int> section = argument(1);
                const std::optional<int> in = argument(2);
                const std::optional<int> out = argument(3);
                if (!section || !in || !out) {
                    return false;
                }
                i += 3;
                sio::endpoint::CellIndex request;
                request.set_section_idx(*section);
                request.set_input_idx(*in);
                request.set_output_idx(*out);
                grpc::ClientContext context;
                deadline(context);
                sio::endpoint::CellInfo answer;
                report("GetCellInfo", stub_->GetCellInfo(&context, request, &answer), answer);
            } else if (step == "call" && i + 2 < args.size()) {
                // The condition above has made sure both arguments exist. A "call" with too few
                // matches no branch and ends in the last else, like an unknown step.
                if (!unaryCall(*stub_, args[i + 1], args[i + 2])) {
                    return false;
                }
                i += 2;
            } else if (step == "stream" && i + 2 < args.size()) {
                std::optional<int> cancelAfter;
                // The option belongs to the step only when the word follows directly. In "stream
                // StartStimuli {} cancel-after 500" the word is at i + 3 and the number at i + 4,
                // so i moves on by 4; without the option it moves by 2.
                if (i + 3 < args.size() && args[i + 3] == "cancel-after") {
                    cancelAfter = argument(4);
                    if (!cancelAfter || *cancelAfter < 0) {
                        return false;
                    }
                }
                if (!streamCall(*stub_, args[i + 1], args[i + 2], cancelAfter)) {
                    return false;
                }
                i += cancelAfter ? 4 : 2;
            } else if (step == "upload" && i + 1 < args.size()) {
                if (!upload(*stub_, args[i + 1])) {
                    return false;
                }
                ++i;
            } else if (step == "notifications") {
                const std::optional<int> seconds = argument(1);
                if (!seconds || *seconds < 1) {
                    return false;
                }
                ++i;
                holdNotifications(*stub_, *seconds);
            } else {
                return false;
            }
        }
        return true;
    }

private:
    // Carries out the four steps that take a single index. The last branch does not test the name
    // and relies on run() passing nothing but "mic" there, so a new step needs a branch of its own
    // before it.
    void indexStep(const std::string& step, int index)
    {
        sio::endpoint::Index request;
        request.set_i(index);
        grpc::ClientContext context;
        deadline(context);
        if (step == "speaker") {
            sio::endpoint::SpeakerInfo answer;
            report("GetSpeakerInfo", stub_->GetSpeakerInfo(&context, request, &answer), answer);
        } else if (step == "input") {
            sio::endpoint::FilterChannelInfo answer;
            report("GetFilterInputInfo", stub_->GetFilterInputInfo(&context, request, &answer), answer);
        } else if (step == "section") {
            sio::endpoint::SectionInfo answer;
            report("GetSectionInfo", stub_->GetSectionInfo(&context, request, &answer), answer);
        } else {
            sio::endpoint::MicInfo answer;
            report("GetMicInfo", stub_->GetMicInfo(&context, request, &answer), answer);
        }
    }

    std::unique_ptr<sio::endpoint::EndpointDevice::Stub> stub_;
};

// Returns the exit status for a bad command line, so that main can print the text and leave in one
// statement.
int usage()
{
    std::fprintf(stderr,
        "usage: calibration_standin [--wait SECONDS] STEP...\n"
        "       calibration_standin --byebye SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::chrono::seconds wait(15);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--byebye") {
        const std::optional<int> seconds = number(args[1].c_str());
        // "--byebye" has to come with exactly one argument. A second count below 1 is treated as a
        // bad command line, not as an immediate timeout.
        return seconds && *seconds >= 1 ? awaitByebye(std::chrono::seconds(*seconds)) : usage();
    }
    // Recognised only in front of the steps; anywhere later it would be read as a step and
    // refused.
    if (args.size() >= 2 && args[0] == "--wait") {
        const std::optional<int> seconds = number(args[1].c_str());
        if (!seconds || *seconds < 1) {
            return usage();
        }
        wait = std::chrono::seconds(*seconds);
        // What remains is steps only, which is what Steps::run() expects at index 0.
        args.erase(args.begin(), args.begin() + 2);
    }

    const std::optional<std::string> location = discover(wait);
    if (!location) {
        std::fprintf(stderr, "no unit answered the search\n");
        return 1;
    }
    // Printed before the description is fetched, so the location is known even when that fetch
    // fails.
    std::printf("location %s\n", location->c_str());
    std::fflush(stdout);
    const std::optional<std::string> description = fetch(*location);
    if (!description) {
        // fetch() has already printed the reason.
        return 1;
    }
    const std::string port = elementText(*description, "sorelns:X_port");
    const utility::URLDetails url = utility::getURLDetails(*location);
    // The host comes from the advertised location but the port from the description, since the
    // HTTP port in the URL is not the service's. Creating the channel does not connect yet: a
    // service that cannot be reached shows up as the status of the first call.
    const auto channel = grpc::CreateChannel(url.host + ":" + port, grpc::InsecureChannelCredentials());
    Steps steps(sio::endpoint::EndpointDevice::NewStub(channel));
    // Only a step that cannot be read or run gives 2 here. Calls the unit answers with an error
    // leave the exit status at 0, so a test has to read the printed codes.
    return steps.run(args, *description) ? 0 : usage();
}
