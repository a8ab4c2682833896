// The control client on loopback against a scripted server of the test's
// own (a listening socket that records what arrives and sends whatever
// frames the test writes, malformed ones included), and once against the
// SDK's control server.
#include "log_capture.h"
#include "tesk/tesk_client.h"
#include "tesk_control.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A listening socket on loopback; one accepted peer at a time.
class ScriptedServer {
public:
    ScriptedServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        socklen_t len = sizeof address_;
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &len), 0);
    }
    ~ScriptedServer()
    {
        closePeer();
        close(listener_);
    }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }

    void accept()
    {
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ASSERT_GE(peer_, 0);
    }
    void closePeer()
    {
        if (peer_ >= 0) {
            close(peer_);
            peer_ = -1;
        }
    }
    // Whatever has arrived so far, appended to received.
    void drain()
    {
        uint8_t buffer[4096];
        ssize_t got;
        while ((got = recv(peer_, buffer, sizeof buffer, 0)) > 0) {
            received.insert(received.end(), buffer, buffer + got);
        }
    }
    void send(uint32_t type, const std::string& body)
    {
        uint8_t header[TESK__LL_HEADER_LEN];
        TESK__control_write_header(header, type, body.size());
        std::string frame(reinterpret_cast<char*>(header), sizeof header);
        frame += body;
        ASSERT_EQ(::send(peer_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    void respond(uint32_t rid, uint8_t flags, const std::string& json)
    {
        uint8_t head[4];
        TESK__control_write_u32(head, rid);
        send(TESK__LL_RESPONSE, std::string(reinterpret_cast<char*>(head), 4) + static_cast<char>(flags) + json);
    }

    // The requests among the received frames: (id, JSON text).
    std::vector<std::pair<uint32_t, std::string>> requests() const
    {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (size_t at = 0; at + 8 <= received.size();) {
            uint32_t total = TESK__control_read_u32(&received[at]);
            uint32_t type = TESK__control_read_u32(&received[at + 4]);
            if (total < 8 || at + total > received.size()) {
                break;
            }
            if (type == TESK__LL_REQUEST) {
                out.emplace_back(TESK__control_read_u32(&received[at + 8]),
                    std::string(received.begin() + static_cast<long>(at) + 12,
                        received.begin() + static_cast<long>(at + total)));
            }
            at += total;
        }
        return out;
    }

    std::vector<uint8_t> received;

private:
    int listener_ = -1;
    int peer_ = -1;
    sockaddr_storage address_ {};
};

struct Answer {
    int request;
    uint8_t flags;
    std::string json; // "" for none
};

class ClientTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(uv_loop_init(&loop), 0);
        ASSERT_EQ(TESK__client_new(nullptr, capture.log(), &loop, &client), ZC__STATUS_SUCCESS);
        TESK__client_set_disconnected_callback(
            client, [](TESK__Client*, void* self) { static_cast<ClientTest*>(self)->events.push_back("disconnected"); },
            this);
    }
    void TearDown() override
    {
        TESK__client_delete(client);
        spin([] { return false; }, 50ms);
        uv_loop_close(&loop);
    }

    // Runs the loop until condition holds or timeout passes.
    bool spin(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            uv_run(&loop, UV_RUN_NOWAIT);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void connect()
    {
        ASSERT_EQ(TESK__client_connect(
                      client, server.address(),
                      [](TESK__Client*, ZC__Status status, int uv_status, void* self) {
                          static_cast<ClientTest*>(self)->events.push_back(
                              "connect " + std::to_string(status) + " " + std::to_string(uv_status));
                      },
                      this),
            ZC__STATUS_SUCCESS);
        ASSERT_TRUE(spin([&] { return !events.empty() && events.back().rfind("connect", 0) == 0; }, 2s));
        server.accept();
    }

    struct Tag {
        ClientTest* test;
        int request;
    };

    ZC__Status request(int number)
    {
        tags.push_back(std::make_unique<Tag>(Tag {this, number}));
        json_t* json = json_pack("{s:s, s:i}", "request", "get_info", "n", number);
        ZC__Status status = TESK__client_request(
            client, json,
            [](TESK__Client*, uint8_t flags, json_t* value, void* userdata) {
                auto* tag = static_cast<Tag*>(userdata);
                char* text = value != nullptr ? json_dumps(value, JSON_COMPACT) : nullptr;
                tag->test->answers.push_back({tag->request, flags, text != nullptr ? text : ""});
                free(text);
                json_decref(value);
            },
            tags.back().get());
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

    tesktest::LogCapture capture;
    uv_loop_t loop {};
    TESK__Client* client = nullptr;
    ScriptedServer server;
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
    TESK__client_set_last_request_id(client, 0xFFFFFFFD);
    ASSERT_EQ(request(4), ZC__STATUS_SUCCESS);
    ASSERT_EQ(request(5), ZC__STATUS_SUCCESS);
    ASSERT_TRUE(spin(
        [&] {
            server.drain();
            return server.requests().size() == 6;
        },
        2s));
    const std::vector<uint8_t> begin {0, 0, 0, 0x10, 0x80, 0, 0, 4, 0, 0, 0x07, 0xD0, 0, 0, 0x27, 0x10};
    ASSERT_GE(server.received.size(), begin.size());
    EXPECT_EQ(std::vector<uint8_t>(server.received.begin(), server.received.begin() + 16), begin);
    std::vector<uint32_t> ids;
    for (const auto& [rid, text] : server.requests()) {
        ids.push_back(rid);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t> {1, 2, 0xFFFFFFFF, 3, 0xFFFFFFFE, 1}));
    EXPECT_EQ(server.requests()[0].second, R"({"request": "get_info", "n": 1})");
}

TEST_F(ClientTest, AnswersKeepOrEndTheirRequestAndAClosedServerCancelsTheRest)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int n = 1; n <= 5; ++n) {
        ASSERT_EQ(request(n), ZC__STATUS_SUCCESS);
    }
    server.respond(1, 0, R"({"part":1})");
    server.respond(1, TESK__FINAL_RESPONSE, R"({"part":2})");
    server.respond(1, TESK__FINAL_RESPONSE, R"({"part":3})"); // no longer pending: ignored
    server.respond(2, TESK__FINAL_RESPONSE, R"({"broken":)");
    ASSERT_TRUE(spin([&] { return answers.size() == 3; }, 2s));
    spin([] { return false; }, 50ms);
    server.closePeer();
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
    server.send(TESK__LL_RESPONSE, std::string("\0\0\0\x01", 4));
    ASSERT_TRUE(spin([&] { return !events.empty() && events.back() == "disconnected"; }, 2s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].flags, TESK__CANCELED);
}

TEST_F(ClientTest, RequestsWaitForTheConnectionAndAClientMayConnectAgain)
{
    ASSERT_EQ(TESK__client_connect(
                  client, server.address(),
                  [](TESK__Client*, ZC__Status status, int, void* self) {
                      static_cast<ClientTest*>(self)->events.push_back("first " + std::to_string(status));
                  },
                  this),
        ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__client_get_state(client), TESK__CLIENT_CONNECTING);
    EXPECT_EQ(request(1), TESK__CLIENT_STATUS_INVALID_STATE);
    EXPECT_EQ(TESK__client_connect(client, server.address(), nullptr, nullptr), TESK__CLIENT_STATUS_INVALID_STATE);
    ASSERT_EQ(TESK__client_disconnect(client), ZC__STATUS_SUCCESS);
    EXPECT_EQ(events, (std::vector<std::string> {"first 6002", "disconnected"}));
    EXPECT_EQ(TESK__client_disconnect(client), TESK__CLIENT_STATUS_INVALID_STATE);
    server.accept();
    server.closePeer();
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
    server.drain();
    size_t keepalives = 0;
    for (size_t at = 16; at + 8 <= server.received.size(); at += 8) {
        keepalives += TESK__control_read_u32(&server.received[at + 4]) == TESK__LL_KEEPALIVE;
    }
    EXPECT_GE(keepalives, 4u) << "an empty keep-alive at every tick before";
}

} // namespace
