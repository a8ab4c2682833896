// The control client on loopback against the platform-core stand-in's
// listening side (which records what arrives and sends whatever frames the
// test gives it, malformed ones included), and once against the SDK's
// control server.
#include "fake_device.h"
#include "fake_session.h"
#include "log_capture.h"
#include "peer_client.h"
#include "tesk/tesk_client.h"
#include "tesk/tesk_server.h"
#include "tesk_control.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(int port)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// One call of a response callback. The request is the test's own number from its Tag, not the id
// on the wire, so a test can tell whose answer came even after the ids have been changed.
struct Answer {
    int request;
    uint8_t flags;
    std::string json; // "" for none
};

class ClientTest : public ::testing::Test {
public:
    void SetUp() override
    {
        serverAddress = loopback(peer.tcpListen("server"));
        ASSERT_EQ(uv_loop_init(&loop), 0);
        ASSERT_EQ(TESK__client_new(nullptr, capture.log(), &loop, &client), ZC__STATUS_SUCCESS);
        TESK__client_set_disconnected_callback(
            client, [](TESK__Client*, void* self) { static_cast<ClientTest*>(self)->events.push_back("disconnected"); },
            this);
    }
    void TearDown() override
    {
        TESK__client_delete(client);
        // Closing libuv handles completes only in a later turn of the loop, so the loop gets 50 ms
        // before it is closed; uv_loop_close refuses a loop that still has open handles.
        spin([] { return false; }, 50ms);
        uv_loop_close(&loop);
    }

    // Runs the loop until condition holds or timeout passes.
    bool spin(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the deadline, so one that already holds succeeds without
        // running the loop. A condition that is never true turns the call into "run the loop for
        // this long", which several tests use to let late events show up.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // The loop must not block, or the condition and the deadline would go unchecked while
            // no event arrives; the short sleep keeps this from being a busy loop.
            uv_run(&loop, UV_RUN_NOWAIT);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    const sockaddr* server() const { return reinterpret_cast<const sockaddr*>(&serverAddress); }

    // Connects to the stand-in, which takes the connection as "c".
    void connect()
    {
        ASSERT_EQ(TESK__client_connect(
                      client, server(),
                      [](TESK__Client*, ZC__Status status, int uv_status, void* self) {
                          static_cast<ClientTest*>(self)->events.push_back(
                              "connect " + std::to_string(status) + " " + std::to_string(uv_status));
                      },
                      this),
            ZC__STATUS_SUCCESS);
        peer.tcpAccept("server", "c");
        // rfind with position 0 is a prefix test. Only the last event is looked at, so entries
        // left by an earlier connection do not end the wait.
        ASSERT_TRUE(spin([&] { return !events.empty() && events.back().rfind("connect", 0) == 0; }, 2s));
    }

    // Frames the stand-in received on "c", while the client's loop runs.
    teskpeer::ControlReceived received(size_t count, double timeoutSeconds)
    {
        // tcpRecv waits for frames, so it runs on another thread while this one keeps the loop
        // turning; otherwise the client could not send what is being waited for.
        auto pending = std::async(std::launch::async, [&] { return peer.tcpRecv("c", count, timeoutSeconds); });
        // The spin outlasts the receive timeout by 10 s (a timeout of 2 s gives 12000 ms), so the
        // receive normally ends first, and get() then returns without waiting.
        spin([&] { return pending.wait_for(0s) == std::future_status::ready; },
            std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000) + 10000));
        return pending.get();
    }

    // Builds a response body from a 4-byte request id, one byte of flags and the JSON text without
    // a terminator. The 10 characters of {"part":1} thus make a body of 15 bytes.
    void respond(uint32_t rid, uint8_t flags, const std::string& json)
    {
        uint8_t head[4];
        TESK__control_write_u32(head, rid);
        std::string body(reinterpret_cast<char*>(head), sizeof head);
        peer.tcpSendFrame("c", TESK__LL_RESPONSE, body + static_cast<char>(flags) + json);
    }

    // The userdata of one request. Each is allocated on its own, so its address stays valid when
    // tags grows and for as long as the client may still call back.
    struct Tag {
        ClientTest* test;
        int request;
    };

    // Sends a numbered request whose callback appends to answers. The status is returned
    // unchecked, because some tests expect the client to refuse it.
    ZC__Status request(int number)
    {
        tags.push_back(std::make_unique<Tag>(Tag {this, number}));
        json_t* json = json_pack("{s:s, s:i}", "request", "get_info", "n", number);
        ZC__Status status = TESK__client_request(
            client, json,
            [](TESK__Client*, uint8_t flags, json_t* value, void* userdata) {
                auto* tag = static_cast<Tag*>(userdata);
                // The value is null when the request was canceled or its answer was not valid
                // JSON; both are recorded as an empty string, and the flags tell them apart.
                char* text = value != nullptr ? json_dumps(value, JSON_COMPACT) : nullptr;
                tag->test->answers.push_back({tag->request, flags, text != nullptr ? text : ""});
                free(text);
                // The callback gives up the reference it was passed; json_decref accepts null.
                json_decref(value);
            },
            tags.back().get());
        // This reference belongs to the caller, who drops it whether or not the request was
        // accepted.
        json_decref(json);
        return status;
    }

    bool logged(TESK__LogLevel level, const std::string& text)
    {
        for (const auto& line : capture.messages(level)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    teskpeer::PeerProcess peer {teskpeer::PeerProcess::Host::Unit};
    sockaddr_in serverAddress {};
    tesktest::LogCapture capture;
    uv_loop_t loop {};
    TESK__Client* client = nullptr;
    std::vector<std::string> events;
    std::vector<Answer> answers;
    std::vector<std::unique_ptr<Tag>> tags;
};

TEST_F(ClientTest, AsksForKeepAlivesFirstAndNumbersItsRequests)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(events, std::vector<std::string> {"connect 0 0"});
    EXPECT_EQ(TESK__client_get_state(client), TESK__CLIENT_CONNECTED);
    ASSERT_EQ(request(1), ZC__STATUS_SUCCESS);
    ASSERT_EQ(request(2), ZC__STATUS_SUCCESS);
    json_t* forgotten = json_pack("{s:s}", "request", "forget");
    ASSERT_EQ(TESK__client_request_forget(client, forgotten), ZC__STATUS_SUCCESS);
    json_decref(forgotten);
    ASSERT_EQ(request(3), ZC__STATUS_SUCCESS);
    // The next id is the last one plus one, so request 4 gets 0xFFFFFFFE. Request 5 would get
    // 0xFFFFFFFF, which marks requests that want no answer, so the numbering goes to 1 instead,
    // skipping 0 as well.
    TESK__client_set_last_request_id(client, 0xFFFFFFFD);
    ASSERT_EQ(request(4), ZC__STATUS_SUCCESS);
    ASSERT_EQ(request(5), ZC__STATUS_SUCCESS);
    // Seven frames: the keep-alive setup, five numbered requests and the forgotten one.
    auto got = received(7, 2);
    ASSERT_EQ(got.frames.size(), 7u);
    // 00 00 00 10 80 00 00 04 00 00 07 D0 00 00 27 10: a 16-byte frame first.
    EXPECT_EQ(got.frames[0].type, TESK__LL_BEGIN_KEEPALIVE);
    // Two big-endian words, 2000 and 10000. The length is given because the text contains zero
    // bytes.
    EXPECT_EQ(got.frames[0].body, std::string("\0\0\x07\xD0\0\0\x27\x10", 8));
    std::vector<uint32_t> ids;
    for (size_t i = 1; i < got.frames.size(); ++i) {
        EXPECT_EQ(got.frames[i].type, TESK__LL_REQUEST);
        ids.push_back(got.frames[i].rid);
    }
    // The forgotten request uses up no number: the request after it gets 3, not 4.
    EXPECT_EQ(ids, (std::vector<uint32_t> {1, 2, 0xFFFFFFFF, 3, 0xFFFFFFFE, 1}));
    EXPECT_EQ(got.frames[1].text, R"({"request": "get_info", "n": 1})");
}

TEST_F(ClientTest, AnswersKeepOrEndTheirRequestAndAClosedServerCancelsTheRest)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int n = 1; n <= 5; ++n) {
        ASSERT_EQ(request(n), ZC__STATUS_SUCCESS);
    }
    // An answer without the final flag leaves request 1 pending, so the second one is still
    // delivered; the second is final, so the third finds nothing to go to. With the broken answer
    // to request 2 that makes three callbacks.
    respond(1, 0, R"({"part":1})");
    respond(1, TESK__FINAL_RESPONSE, R"({"part":2})");
    respond(1, TESK__FINAL_RESPONSE, R"({"part":3})"); // no longer pending: ignored
    respond(2, TESK__FINAL_RESPONSE, R"({"broken":)");
    ASSERT_TRUE(spin([&] { return answers.size() == 3; }, 2s));
    // Gives a wrongly delivered fourth answer time to arrive; it would raise the total checked
    // below from 6 to 7.
    spin([] { return false; }, 50ms);
    peer.tcpClose("c");
    ASSERT_TRUE(spin([&] { return !events.empty() && events.back() == "disconnected"; }, 2s));
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].json, R"({"part":1})");
    EXPECT_EQ(answers[0].flags, 0);
    EXPECT_EQ(answers[1].json, R"({"part":2})");
    EXPECT_EQ(answers[1].flags, TESK__FINAL_RESPONSE);
    EXPECT_EQ(answers[2].request, 2);
    EXPECT_EQ(answers[2].flags, TESK__FINAL_RESPONSE | TESK__INVALID_JSON);
    EXPECT_EQ(answers[2].json, "");
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "[client] JSON Parse Error: "));
    // Requests 3, 4 and 5 were never answered. Requests 1 and 2 filled the first three places, so
    // the index and the request number coincide here.
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(answers[i].request, i) << "oldest first";
        EXPECT_EQ(answers[i].flags, TESK__CANCELED);
        EXPECT_EQ(answers[i].json, "");
    }
    EXPECT_EQ(TESK__client_get_state(client), TESK__CLIENT_DISCONNECTED);
    EXPECT_EQ(request(9), TESK__CLIENT_STATUS_INVALID_STATE);
}

TEST_F(ClientTest, AShortResponseBodyClosesTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(request(1), ZC__STATUS_SUCCESS);
    // Four bytes hold the id but not the flags byte that must follow. The client drops the
    // connection rather than the frame, and the request it named is canceled like any pending one.
    peer.tcpSendFrame("c", TESK__LL_RESPONSE, std::string("\0\0\0\x01", 4));
    ASSERT_TRUE(spin([&] { return !events.empty() && events.back() == "disconnected"; }, 2s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].flags, TESK__CANCELED);
}

TEST_F(ClientTest, RequestsWaitForTheConnectionAndAClientMayConnectAgain)
{
    ASSERT_EQ(TESK__client_connect(
                  client, server(),
                  [](TESK__Client*, ZC__Status status, int, void* self) {
                      static_cast<ClientTest*>(self)->events.push_back("first " + std::to_string(status));
                  },
                  this),
        ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__client_get_state(client), TESK__CLIENT_CONNECTING);
    EXPECT_EQ(request(1), TESK__CLIENT_STATUS_INVALID_STATE);
    EXPECT_EQ(TESK__client_connect(client, server(), nullptr, nullptr), TESK__CLIENT_STATUS_INVALID_STATE);
    ASSERT_EQ(TESK__client_disconnect(client), ZC__STATUS_SUCCESS);
    // The loop has not run since the disconnect, so this also shows that both callbacks are called
    // before TESK__client_disconnect returns, the connect callback first.
    EXPECT_EQ(events, (std::vector<std::string> {"first 6002", "disconnected"}));
    EXPECT_EQ(TESK__client_disconnect(client), TESK__CLIENT_STATUS_INVALID_STATE);
    // The abandoned connection is still waiting at the listener. Unless it is taken off first, the
    // accept in connect() would return it instead of the new one.
    peer.tcpAccept("server", "c"); // the abandoned attempt
    peer.tcpClose("c");
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(events.back(), "connect 0 0");
    EXPECT_EQ(TESK__client_get_state(client), TESK__CLIENT_CONNECTED);
}

TEST_F(ClientTest, ASilentServerIsClosedAtTheFirstTickAfterTenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(spin([&] { return !events.empty() && events.back() == "disconnected"; }, 15s));
    auto after = std::chrono::steady_clock::now() - begun;
    EXPECT_GT(after, 10s);
    EXPECT_LT(after, 13s);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "[client] client timed out after "));
    // Asks for more frames than can have arrived, so the call ends on the close and returns
    // everything sent before it.
    auto got = received(100, 0.5);
    EXPECT_TRUE(got.closed);
    size_t keepalives = 0;
    for (const auto& frame : got.frames) {
        keepalives += frame.type == TESK__LL_KEEPALIVE && frame.body.empty();
    }
    EXPECT_GE(keepalives, 4u) << "an empty keep-alive at every tick before";
}

TEST_F(ClientTest, TheSdksServerAnswersGetInfo)
{
    // The server on the client's own loop, with the device's two fields.
    TESK__Info* info = nullptr;
    ASSERT_EQ(TESK__info_new(nullptr, capture.log(), &info), ZC__STATUS_SUCCESS);
    TESK__Device device {capture.log(), info};
    TESK__Server* real = nullptr;
    ASSERT_EQ(TESK__server_new(nullptr, &device, &loop, &real), ZC__STATUS_SUCCESS);
    TESK__server_set_session_ops(real, tesktest::fakeSessionOps());
    ASSERT_EQ(TESK__server_start(real), ZC__STATUS_SUCCESS);
    int port = 0;
    ASSERT_EQ(TESK__server_get_bound_port(real, &port), ZC__STATUS_SUCCESS);
    serverAddress = loopback(port);

    ASSERT_EQ(TESK__client_connect(
                  client, server(),
                  [](TESK__Client*, ZC__Status status, int, void* self) {
                      static_cast<ClientTest*>(self)->events.push_back("connect " + std::to_string(status));
                  },
                  this),
        ZC__STATUS_SUCCESS);
    ASSERT_TRUE(spin([&] { return !events.empty(); }, 2s));
    EXPECT_EQ(events, std::vector<std::string> {"connect 0"});
    ASSERT_EQ(request(1), ZC__STATUS_SUCCESS);
    ASSERT_TRUE(spin([&] { return !answers.empty(); }, 2s));
    EXPECT_EQ(answers[0].flags, TESK__FINAL_RESPONSE);
    // If the text does not parse, answer is null, and the jansson lookups below return null in
    // turn, so the expectations fail instead of crashing.
    json_t* answer = json_loads(answers[0].json.c_str(), 0, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(answer, "status")), "Success") << answers[0].json;
    EXPECT_TRUE(json_is_object(json_object_get(answer, "info"))) << answers[0].json;
    json_decref(answer);

    EXPECT_EQ(TESK__client_disconnect(client), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__server_stop(real), ZC__STATUS_SUCCESS);
    TESK__server_delete(real);
    // Lets the handles of the server and the connection finish closing while device and info still
    // exist; info goes last because the server reads it through the device.
    spin([] { return false; }, 50ms);
    TESK__info_delete(info);
}

} // namespace
