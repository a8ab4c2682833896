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
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSearch = "M-SEARCH * HTTP/1.1\r\n"
                                "HOST: 239.255.255.250:1900\r\n"
                                "MAN: \"ssdp:discover\"\r\n"
                                "MX: 1\r\n"
                                "ST: upnp:rootdevice\r\n"
                                "\r\n";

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
        if (end == std::string::npos) {
            end = message.size();
        }
        const std::string line = message.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < colon && same; ++i) {
                same = std::toupper(static_cast<unsigned char>(line[i]))
                    == std::toupper(static_cast<unsigned char>(name[i]));
            }
            if (same) {
                const std::size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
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
    Clock::time_point nextSearch = Clock::now();
    while (Clock::now() < deadline) {
        if (Clock::now() >= nextSearch) {
            sendto(socket.fd(), kSearch, std::char_traits<char>::length(kSearch), 0,
                reinterpret_cast<const sockaddr*>(&group), sizeof group);
            nextSearch = Clock::now() + std::chrono::seconds(1);
        }
        pollfd entry {socket.fd(), POLLIN, 0};
        if (poll(&entry, 1, 200) <= 0) {
            continue;
        }
        char buffer[2048];
        const ssize_t received = recv(socket.fd(), buffer, sizeof buffer, 0);
        if (received <= 0) {
            continue;
        }
        const std::string reply(buffer, static_cast<std::size_t>(received));
        if (reply.starts_with("HTTP/1.1 200")) {
            if (std::optional<std::string> location = headerValue(reply, "LOCATION")) {
                return location;
            }
        }
    }
    return std::nullopt;
}

int awaitByebye(std::chrono::seconds wait)
{
    Socket socket;
    const int yes = 1;
    setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq membership {};
    inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (socket.fd() < 0 || bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0
        || setsockopt(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        std::perror("SSDP group");
        return 1;
    }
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
        if (message.starts_with("NOTIFY") && headerValue(message, "NTS") == "ssdp:byebye") {
            std::printf("byebye %s\n", headerValue(message, "USN").value_or("").c_str());
            std::fflush(stdout);
            return 0;
        }
    }
    return 1;
}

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
    options.always_print_primitive_fields = true;
    options.preserve_proto_field_names = true;
    std::string text;
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);
    return text;
}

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
    std::printf("%s %s %s\n", method, codeName(status.error_code()),
        status.ok() ? json(answer).c_str() : status.error_message().c_str());
    std::fflush(stdout);
}

// A number of a step, parsed strictly.
std::optional<int> number(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < -1000000 || value > 1000000) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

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
            const auto argument = [&](std::size_t offset) -> std::optional<int> {
                return i + offset < args.size() ? number(args[i + offset].c_str()) : std::nullopt;
            };
            if (step == "describe") {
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
            } else {
                return false;
            }
        }
        return true;
    }

private:
    // Longer than the 10 s the unit waits for its controller.
    static void deadline(grpc::ClientContext& context)
    {
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    }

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
        return seconds && *seconds >= 1 ? awaitByebye(std::chrono::seconds(*seconds)) : usage();
    }
    if (args.size() >= 2 && args[0] == "--wait") {
        const std::optional<int> seconds = number(args[1].c_str());
        if (!seconds || *seconds < 1) {
            return usage();
        }
        wait = std::chrono::seconds(*seconds);
        args.erase(args.begin(), args.begin() + 2);
    }

    const std::optional<std::string> location = discover(wait);
    if (!location) {
        std::fprintf(stderr, "no unit answered the search\n");
        return 1;
    }
    std::printf("location %s\n", location->c_str());
    std::fflush(stdout);
    const std::optional<std::string> description = fetch(*location);
    if (!description) {
        return 1;
    }
    const std::string port = elementText(*description, "sorelns:X_port");
    const utility::URLDetails url = utility::getURLDetails(*location);
    const auto channel = grpc::CreateChannel(url.host + ":" + port, grpc::InsecureChannelCredentials());
    Steps steps(sio::endpoint::EndpointDevice::NewStub(channel));
    return steps.run(args, *description) ? 0 : usage();
}
