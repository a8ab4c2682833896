/*
 * Runs a WebSocket server on the loopback address with libwebsockets, hands each complete text
 * message to a handler and sends a non-empty answer back to the same client. Outgoing text is cut
 * into frames that wait in a queue per client, and each writable callback sends one. All library
 * events come through one static callback to the server object and change its client map there.
 * That map has no lock, so sending and closing belong on the thread in run(); wake() lets another
 * thread have work done there.
 */
#include "ws_server.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace msoservice {

namespace {

constexpr const char* kPath = "/ws/controller";
// A client message larger than this is dropped rather than collected.
constexpr size_t kMaxMessage = 1u << 20;

// Returns "" for a header that is absent or cannot be copied. The extra byte is for the
// terminating NUL that lws_hdr_copy writes.
std::string header(lws* wsi, lws_token_indexes token)
{
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0) {
        return "";
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    if (lws_hdr_copy(wsi, text.data(), static_cast<int>(text.size()), token) < 0) {
        return "";
    }
    return text.data();
}

} // namespace

// One entry: it takes the HTTP upgrade too, and a client that names no
// subprotocol gets this one.
const lws_protocols WsServer::kProtocols[] = {
    {"mso-verb-protocol", &WsServer::callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

WsServer::WsServer(int port, EventLog& log)
    : log_(log)
{
    lws_set_log_level(LLL_ERR | LLL_WARN, nullptr);
    lws_context_creation_info info {};
    info.port = port;
    info.iface = "127.0.0.1";
    info.protocols = kProtocols;
    // -1 leaves the process's group and user as they are.
    info.gid = -1;
    info.uid = -1;
    // callback() gets the server back from this pointer, so it must be set before the context is
    // created.
    info.user = this;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
}

// Destroying the context can still bring close callbacks into handle(); the client map and the log
// exist until this body has ended.
WsServer::~WsServer()
{
    lws_context_destroy(context_);
}

// The flag is read between passes, so a request to stop takes effect once the current pass
// returns, which wake() can bring about.
void WsServer::run()
{
    while (!stopping_) {
        if (lws_service(context_, 0) < 0) {
            log_.note("service pass failed");
            break;
        }
    }
}

// lws_cancel_service may be called from another thread. The loop then gets
// LWS_CALLBACK_EVENT_WAIT_CANCELLED and runs onWake_ on its own thread.
void WsServer::wake()
{
    lws_cancel_service(context_);
}

void WsServer::broadcast(const std::string& text)
{
    sendFragmented(text, 1, false);
}

// Queues the text for each client as one message of the given number of frames; the last takes the
// remainder. Ten bytes in three fragments go as 3, 3 and 4; two bytes in three go as 0, 0 and 2.
// The log record is made when the text is queued, not when it is written.
void WsServer::sendFragmented(const std::string& text, int fragments, bool binary)
{
    if (fragments < 1) {
        fragments = 1;
    }
    const size_t piece = text.size() / static_cast<size_t>(fragments);
    for (auto& [wsi, client] : clients_) {
        cJSON* fields = cJSON_CreateObject();
        cJSON_AddNumberToObject(fields, "client", client.id);
        cJSON_AddStringToObject(fields, "text", text.c_str());
        if (fragments > 1) {
            cJSON_AddNumberToObject(fields, "fragments", fragments);
        }
        if (binary) {
            cJSON_AddBoolToObject(fields, "binary", true);
        }
        log_.record("ws-tx", fields);
        size_t offset = 0;
        for (int i = 0; i < fragments; ++i) {
            const bool last = i == fragments - 1;
            const size_t length = last ? text.size() - offset : piece;
            // The first frame carries the message type and later ones are continuations. All but
            // the last are marked as not final, so the receiver joins them into one message.
            int flags = i == 0 ? (binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT) : LWS_WRITE_CONTINUATION;
            if (!last) {
                flags |= LWS_WRITE_NO_FIN;
            }
            queue(wsi, client, Frame {text.substr(offset, length), flags});
            offset += length;
        }
    }
}

// Marks the clients and asks for a writable callback; writeNext() closes each one after its queued
// frames have gone out.
void WsServer::closeAll()
{
    for (auto& [wsi, client] : clients_) {
        client.closing = true;
        lws_callback_on_writable(wsi);
    }
}

int WsServer::callback(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in, size_t len)
{
    auto* server = static_cast<WsServer*>(lws_context_user(lws_get_context(wsi)));
    return server != nullptr ? server->handle(wsi, reason, in, len) : 0;
}

// A return of -1 makes the library refuse or close the connection. Clients are looked up with
// find(), so an event for an unknown connection adds no entry to the map.
int WsServer::handle(lws* wsi, lws_callback_reasons reason, void* in, size_t len)
{
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return acceptUpgrade(wsi) ? 0 : -1;
    case LWS_CALLBACK_ESTABLISHED:
        opened(wsi);
        return 0;
    case LWS_CALLBACK_RECEIVE:
        if (auto found = clients_.find(wsi); found != clients_.end()) {
            received(wsi, found->second, static_cast<const char*>(in), len);
        }
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (auto found = clients_.find(wsi); found != clients_.end()) {
            return writeNext(wsi, found->second);
        }
        return 0;
    case LWS_CALLBACK_CLOSED:
        if (auto found = clients_.find(wsi); found != clients_.end()) {
            cJSON* fields = cJSON_CreateObject();
            cJSON_AddNumberToObject(fields, "client", found->second.id);
            log_.record("ws-close", fields);
            // Frames still queued for this client are discarded with it.
            clients_.erase(found);
        }
        return 0;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (onWake_) {
            try {
                onWake_();
            } catch (const std::exception& error) {
                // Nothing may leave a library callback by an exception.
                log_.note(std::string("wake handler failed: ") + error.what());
            }
        }
        return 0;
    case LWS_CALLBACK_HTTP:
        // Plain HTTP is not served here.
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return -1;
    default:
        return 0;
    }
}

bool WsServer::acceptUpgrade(lws* wsi)
{
    const std::string path = header(wsi, WSI_TOKEN_GET_URI);
    if (path == kPath) {
        return true;
    }
    log_.note("refused a WebSocket upgrade for " + path);
    return false;
}

void WsServer::opened(lws* wsi)
{
    Client& client = clients_[wsi];
    // Numbers are counted up and not reused, whereas the library may give a later connection the
    // same pointer; the log can thus tell them apart.
    client.id = nextClientId_++;
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddNumberToObject(fields, "client", client.id);
    cJSON_AddStringToObject(fields, "path", header(wsi, WSI_TOKEN_GET_URI).c_str());
    cJSON_AddStringToObject(fields, "protocol", header(wsi, WSI_TOKEN_PROTOCOL).c_str());
    log_.record("ws-open", fields);
}

// Collects the pieces of a message until the final one. With 1,000,000 bytes held, another 100,000
// would pass the limit of 1,048,576, so the text is discarded and the flag skips the rest. The
// final piece resets the flag, so the next message is taken normally.
void WsServer::received(lws* wsi, Client& client, const char* data, size_t len)
{
    if (!client.receivedTooLong && client.received.size() + len > kMaxMessage) {
        log_.note("dropping a client message longer than " + std::to_string(kMaxMessage) + " bytes");
        client.receivedTooLong = true;
        client.received.clear();
    }
    if (!client.receivedTooLong) {
        client.received.append(data, len);
    }
    if (!lws_is_final_fragment(wsi)) {
        return;
    }
    const std::string message = std::move(client.received);
    // A moved-from string has an unspecified value, so it is emptied before the next message is
    // appended.
    client.received.clear();
    const bool dropped = client.receivedTooLong;
    client.receivedTooLong = false;
    if (dropped) {
        return;
    }
    cJSON* fields = cJSON_CreateObject();
    cJSON_AddNumberToObject(fields, "client", client.id);
    // Binary messages are logged by size and do not reach the handler.
    if (lws_frame_is_binary(wsi)) {
        cJSON_AddNumberToObject(fields, "bytes", static_cast<double>(message.size()));
        log_.record("ws-rx-binary", fields);
        return;
    }
    cJSON_AddStringToObject(fields, "text", message.c_str());
    log_.record("ws-rx", fields);
    if (!onMessage_) {
        return;
    }
    std::string reply;
    try {
        // Whatever the handler broadcasts is queued during this call, so this client gets it
        // before the reply. If the handler throws, the reply stays empty and the connection stays
        // open.
        reply = onMessage_(message);
    } catch (const std::exception& error) {
        log_.note(std::string("client message handler failed: ") + error.what());
    }
    if (!reply.empty()) {
        cJSON* tx = cJSON_CreateObject();
        cJSON_AddNumberToObject(tx, "client", client.id);
        cJSON_AddStringToObject(tx, "text", reply.c_str());
        log_.record("ws-tx", tx);
        queue(wsi, client, Frame {reply, LWS_WRITE_TEXT});
    }
}

void WsServer::queue(lws* wsi, Client& client, Frame frame)
{
    client.outgoing.push_back(std::move(frame));
    lws_callback_on_writable(wsi);
}

// Sends one frame for each writable callback, as the library expects, and closes a marked client
// only when its queue is empty.
int WsServer::writeNext(lws* wsi, Client& client)
{
    if (client.outgoing.empty()) {
        if (client.closing) {
            lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
            return -1;
        }
        return 0;
    }
    const Frame frame = std::move(client.outgoing.front());
    client.outgoing.pop_front();
    // lws_write puts the frame header into the LWS_PRE bytes before the payload, so the buffer
    // must hold that room.
    std::vector<unsigned char> buffer(LWS_PRE + frame.data.size());
    std::memcpy(buffer.data() + LWS_PRE, frame.data.data(), frame.data.size());
    const int written = lws_write(
        wsi, buffer.data() + LWS_PRE, frame.data.size(), static_cast<lws_write_protocol>(frame.flags));
    if (written < static_cast<int>(frame.data.size())) {
        log_.note("write to client " + std::to_string(client.id) + " failed");
        return -1;
    }
    // Asks for another callback to send the next frame or, with the queue now empty, to carry out
    // a pending close.
    if (!client.outgoing.empty() || client.closing) {
        lws_callback_on_writable(wsi);
    }
    return 0;
}

} // namespace msoservice
