// Controller-state client: the service thread and its WebSocket connection
// to the controller-state service.
//
// Everything here runs on the service thread. It services the connection in
// short passes, 100 ms apart unless there is traffic or a queued write to
// handle, and connects again whenever the connection is lost.
#include "mso_client_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libwebsockets.h>
#include <string>
#include <uv.h>
#include <vector>

namespace {

constexpr unsigned kPassMs = 100;
constexpr int kDefaultPort = 80;
// A message larger than this is dropped rather than collected without end.
constexpr size_t kMaxMessage = 16u << 20;

lws_context* gContext = nullptr;
lws* gClientWsi = nullptr; // the connection, or none
// The text of a message arriving in fragments. Never destroyed, like the
// client's state: the service thread may still be in a pass while the
// process runs its exit-time destructors.
std::string& gRxbuf = *new std::string;
bool gRxTooLong = false; // the message being received is being dropped
bool gActivity = false; // the last pass received or sent something

void dropConnection()
{
    gClientWsi = nullptr;
    gRxbuf.clear();
    gRxTooLong = false;
    mso::connectionDown();
}

void receiveText(lws* wsi, const char* data, size_t len)
{
    lwsl_info("RX: %.*s\n", static_cast<int>(len), data);
    if (!gRxTooLong && gRxbuf.size() + len > kMaxMessage) {
        lwsl_err("mso: dropping a message longer than %zu bytes\n", kMaxMessage);
        gRxTooLong = true;
        gRxbuf.clear();
    }
    if (!gRxTooLong) {
        gRxbuf.append(data, len);
    }
    if (lws_is_final_fragment(wsi)) {
        if (!gRxTooLong) {
            mso::processMessage(gRxbuf);
        }
        gRxbuf.clear();
        gRxTooLong = false;
    }
}

int sendNext(lws* wsi)
{
    std::string text;
    bool more = false;
    if (!mso::takeOutgoing(text, more)) {
        return 0;
    }
    // The library writes its frame header into the LWS_PRE bytes in front.
    std::vector<unsigned char> buffer(LWS_PRE + text.size());
    std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
    const int written = lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
    if (written < static_cast<int>(text.size())) {
        lwsl_err("mso: write of %zu bytes failed\n", text.size());
        return -1; // closes the connection
    }
    gActivity = true;
    if (more) {
        lws_callback_on_writable(wsi);
    }
    return 0;
}

int callbackMsoVerb(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in, size_t len)
{
    switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        lwsl_info("CLIENT_CONNECTION_ERROR: %s\n", in != nullptr ? static_cast<const char*>(in) : "(null)");
        dropConnection();
        break;
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        lwsl_info("%s: established\n", __func__);
        mso::connectionUp();
        gActivity = true;
        lws_callback_on_writable(wsi);
        break;
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_CLOSED:
        lwsl_info("LWS_CALLBACK_CLOSED ");
        dropConnection();
        break;
    case LWS_CALLBACK_WSI_DESTROY:
        if (wsi == gClientWsi) {
            dropConnection();
        }
        break;
    case LWS_CALLBACK_CLIENT_RECEIVE:
        gActivity = true;
        if (lws_frame_is_binary(wsi)) {
            lwsl_info("Binary frame of %d bytes received, ignoring.\n", static_cast<int>(len));
            break;
        }
        receiveText(wsi, static_cast<const char*>(in), len);
        break;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
        return sendNext(wsi);
    default:
        break;
    }
    return 0;
}

const lws_protocols kProtocols[] = {
    {"mso-verb-protocol", callbackMsoVerb, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The service's port: 80, or the number in VERDANE_MSO_PORT.
int configuredPort()
{
    const char* text = std::getenv("VERDANE_MSO_PORT");
    if (text == nullptr || *text == '\0') {
        return kDefaultPort;
    }
    errno = 0;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || port < 1 || port > 65535) {
        lwsl_err("mso: VERDANE_MSO_PORT \"%s\" is not a port number; using %d\n", text, kDefaultPort);
        return kDefaultPort;
    }
    return static_cast<int>(port);
}

void connectOnce(int port)
{
    lws_client_connect_info info {};
    info.context = gContext;
    info.address = "localhost";
    info.port = port;
    info.path = "/ws/controller";
    info.host = "localhost";
    info.origin = "localhost";
    info.protocol = kProtocols[0].name;
    info.ssl_connection = 0;
    // The library may give up on the attempt before returning; it then
    // clears the handle through this pointer.
    info.pwsi = &gClientWsi;
    if (lws_client_connect_via_info(&info) == nullptr) {
        gClientWsi = nullptr;
    }
}

void serviceClientSocket(void* /*arg*/)
{
    lws_set_log_level(LLL_ERR | LLL_WARN | LLL_NOTICE, nullptr);

    lws_context_creation_info info {};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.fd_limit_per_thread = 3;
    gContext = lws_create_context(&info);
    if (gContext == nullptr) {
        lwsl_err("lws init failed\n");
        std::exit(1);
    }

    const int port = configuredPort();
    bool firstAttempt = true;
    for (;;) {
        if (gClientWsi == nullptr) {
            // A lost connection or a failed attempt waits one pass before the
            // next attempt, so that an absent service costs next to nothing.
            if (!firstAttempt) {
                mso::waitForWork(kPassMs);
            }
            firstAttempt = false;
            connectOnce(port);
            continue;
        }
        gActivity = false;
        if (mso::hasOutgoing()) {
            lws_callback_on_writable(gClientWsi);
        }
        // A negative timeout makes the pass look at what is ready and return
        // at once.
        if (lws_service(gContext, -1) < 0) {
            lwsl_err("mso: service pass failed\n");
        }
        if (gClientWsi == nullptr) {
            dropConnection();
        } else if (!gActivity) {
            mso::waitForWork(kPassMs);
        }
    }
}

} // namespace

namespace mso {

void startServiceThread()
{
    static uv_thread_t serviceThread;
    if (uv_thread_create(&serviceThread, serviceClientSocket, nullptr) != 0) {
        lwsl_err("mso: cannot start the service thread\n");
        std::exit(1);
    }
}

} // namespace mso
