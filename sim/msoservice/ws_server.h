// The stand-in's WebSocket side: "mso-verb-protocol" at "/ws/controller" on
// the loopback interface. Runs on the thread that calls run(); only wake()
// may be called from other threads.
#ifndef MSOSERVICE_WS_SERVER_H
#define MSOSERVICE_WS_SERVER_H

#include "event_log.h"

#include <deque>
#include <functional>
#include <libwebsockets.h>
#include <map>
#include <string>
#include <string_view>

namespace msoservice {

class WsServer {
public:
    // A whole text message from a client; returns the reply to that client
    // ("" for none).
    using MessageHandler = std::function<std::string(std::string_view)>;
    // Runs on the server's thread after wake() was called.
    using WakeHandler = std::function<void()>;

    // Listens on 127.0.0.1 and ::1 at port. Throws std::runtime_error when
    // it cannot.
    WsServer(int port, EventLog& log);
    ~WsServer();
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    void setMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }
    void setWakeHandler(WakeHandler handler) { onWake_ = std::move(handler); }

    // Serves until stop() is called (from a handler).
    void run();
    void stop() { stopping_ = true; }

    // Any thread: makes run() call the wake handler soon.
    void wake();

    // Server thread only.
    void broadcast(const std::string& text);
    // Sends text to every client as one message in the given number of
    // fragments, as text or binary; for tests of the clients.
    void sendFragmented(const std::string& text, int fragments, bool binary);
    // Closes every client connection (normal closure).
    void closeAll();

private:
    struct Frame {
        std::string data;
        int flags;
    };
    struct Client {
        int id = 0;
        std::deque<Frame> outgoing;
        std::string received;
        bool receivedTooLong = false;
        bool closing = false;
    };

    static const lws_protocols kProtocols[];
    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    int handle(lws* wsi, lws_callback_reasons reason, void* in, size_t len);
    bool acceptUpgrade(lws* wsi);
    void opened(lws* wsi);
    void received(lws* wsi, Client& client, const char* data, size_t len);
    int writeNext(lws* wsi, Client& client);
    void queue(lws* wsi, Client& client, Frame frame);

    EventLog& log_;
    lws_context* context_ = nullptr;
    std::map<lws*, Client> clients_;
    int nextClientId_ = 1;
    bool stopping_ = false;
    MessageHandler onMessage_;
    WakeHandler onWake_;
};

} // namespace msoservice

#endif // MSOSERVICE_WS_SERVER_H
