// The control connection's frame reader and its JSON requests, without a
// socket: frames fed in every split a stream may deliver, and requests
// answered against a real log and info dictionary.
#include "log_capture.h"
#include "tesk/tesk_base.h"
#include "tesk_control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// A copy of one delivered frame. The defaulted comparison lets whole vectors of frames be compared
// at once.
struct Frame {
    uint32_t type;
    std::string body;
    bool operator==(const Frame&) const = default;
};

// The first word is the length of the whole frame, these 8 bytes included, and the second its
// type. Tests call this directly to announce a length that no body backs up.
std::string header(uint32_t total, uint32_t type)
{
    uint8_t bytes[8];
    TESK__control_write_u32(bytes, total);
    TESK__control_write_u32(bytes + 4, type);
    return std::string(reinterpret_cast<char*>(bytes), 8);
}

// A frame of type 7 with the body "hello" has a total of 13.
std::string frame(uint32_t type, const std::string& body)
{
    return header(static_cast<uint32_t>(body.size() + 8), type) + body;
}

// Wraps the C frame reader, which keeps partial frames between calls to feed(). The object passes
// itself as userdata, and onFrame copies each body into frames, so the results can be read after
// the input is gone.
class Reader {
public:
    Reader() { TESK__control_reader_init(&reader_, nullptr); }
    ~Reader() { TESK__control_reader_destroy(&reader_); }

    TESK__ControlFeedResult feed(const std::string& bytes)
    {
        return TESK__control_reader_feed(&reader_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
            onFrame, this, &badLength);
    }

    std::vector<Frame> frames;
    // The number of frames after which onFrame asks to close; the default is out of reach, so the
    // stream is read to its end.
    size_t closeAfter = SIZE_MAX;
    // Set by feed() when a length is refused: the announced total less 8, in unsigned arithmetic.
    uint32_t badLength = 0;

private:
    static bool onFrame(void* self, uint32_t type, const uint8_t* body, uint32_t len)
    {
        auto* reader = static_cast<Reader*>(self);
        reader->frames.push_back({type, std::string(reinterpret_cast<const char*>(body), len)});
        // Returning false closes the connection. With closeAfter at 1, the first frame already
        // makes this 1 < 1.
        return reader->frames.size() < reader->closeAfter;
    }

    TESK__ControlReader reader_;
};

TEST(ControlReader, ReassemblesFramesAtEverySplit)
{
    // The stream has 13 + 8 + 9 = 30 bytes and includes a frame with no body, which is complete as
    // soon as its header is.
    const std::string stream = frame(7, "hello") + frame(TESK__LL_KEEPALIVE, "") + frame(0, "x");
    const std::vector<Frame> expected = {{7, "hello"}, {TESK__LL_KEEPALIVE, ""}, {0, "x"}};
    for (size_t first = 0; first <= stream.size(); ++first) {
        // The first cut visits every position and the second moves on in steps of 3, starting at
        // the first, so empty pieces are fed as well. Each pair gets a new reader, because the
        // reader carries state from one feed to the next.
        for (size_t second = first; second <= stream.size(); second += 3) {
            Reader reader;
            EXPECT_EQ(reader.feed(stream.substr(0, first)), TESK__CONTROL_FEED_OK);
            EXPECT_EQ(reader.feed(stream.substr(first, second - first)), TESK__CONTROL_FEED_OK);
            EXPECT_EQ(reader.feed(stream.substr(second)), TESK__CONTROL_FEED_OK);
            EXPECT_EQ(reader.frames, expected) << "split at " << first << " and " << second;
        }
    }
}

TEST(ControlReader, RefusesTotalsBelowTheHeaderAndBodiesAboveTheLimit)
{
    struct Case {
        uint32_t total;
        TESK__ControlFeedResult result;
    };
    const Case cases[] = {
        {0, TESK__CONTROL_FEED_TOO_LONG},
        {7, TESK__CONTROL_FEED_TOO_LONG},
        {8, TESK__CONTROL_FEED_OK},
        {TESK__LL_MAX_MESSAGE_LEN + 8, TESK__CONTROL_FEED_OK},
        {TESK__LL_MAX_MESSAGE_LEN + 9, TESK__CONTROL_FEED_TOO_LONG},
        {0xFFFFFFFFu, TESK__CONTROL_FEED_TOO_LONG},
    };
    for (uint32_t total = 1; total < 7; ++total) {
        Reader reader;
        EXPECT_EQ(reader.feed(header(total, 7)), TESK__CONTROL_FEED_TOO_LONG) << total;
        // The subtraction wraps: a total of 1 gives 0xFFFFFFF9. Totals below the header therefore
        // end up as enormous body lengths and get the same result as those above the limit.
        EXPECT_EQ(reader.badLength, total - 8u);
    }
    for (const auto& c : cases) {
        Reader reader;
        EXPECT_EQ(reader.feed(header(c.total, 7)), c.result) << c.total;
        // Only headers are fed. A total of 8 is a whole frame with an empty body; the largest
        // accepted total is still waiting for its body, so it must deliver nothing yet.
        EXPECT_TRUE(reader.frames.empty() || c.total == 8);
        if (c.result == TESK__CONTROL_FEED_TOO_LONG) {
            EXPECT_EQ(reader.badLength, c.total - 8u);
        }
    }
}

TEST(ControlReader, TakesABodyOfExactlyTheLimit)
{
    Reader reader;
    std::string body(TESK__LL_MAX_MESSAGE_LEN, 'b');
    // The empty frame behind the large one shows that the reader finds the next header at the
    // right place after a body of the full size.
    EXPECT_EQ(reader.feed(frame(3, body) + frame(4, "")), TESK__CONTROL_FEED_OK);
    ASSERT_EQ(reader.frames.size(), 2u);
    EXPECT_EQ(reader.frames[0].body.size(), body.size());
}

TEST(ControlReader, StopsAtTheFrameThatClosedTheConnection)
{
    Reader reader;
    reader.closeAfter = 1;
    // Both frames arrive in one piece, so the reader has to stop in the middle of its input and
    // leave the second frame undelivered.
    EXPECT_EQ(reader.feed(frame(1, "a") + frame(2, "b")), TESK__CONTROL_FEED_CLOSED);
    EXPECT_EQ(reader.frames.size(), 1u);
}

// Runs requests through the handler without a connection, against a real log and info dictionary.
// The context only points at these, so both have to outlive the requests made in a test.
class ControlRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__info_new(nullptr, capture.log(), &info), ZC__STATUS_SUCCESS);
        context = {capture.log(), info, "198.51.100.1:4000"};
    }
    void TearDown() override { TESK__info_delete(info); }

    // Handles one request, encodes the answer as a response body and parses it back, so each test
    // also covers the encoding. The result is a JSON null when the handler gives no answer; for
    // load_script the details are then in script, and the test must release script.root.
    nlohmann::json answer(const std::string& text, uint32_t rid = 9)
    {
        bool quiet = false;
        json_t* answer = TESK__control_handle_request(&context, rid, text.data(), text.size(), &quiet, &script);
        if (answer == nullptr) {
            return nullptr;
        }
        size_t len = 0;
        uint8_t* body = TESK__control_response_body(nullptr, rid, true, answer, &len);
        json_decref(answer);
        EXPECT_NE(body, nullptr);
        EXPECT_EQ(TESK__control_read_u32(body), rid);
        // The flags byte follows the four bytes of the id, and the JSON starts at offset 5. The
        // text is taken by length, len - 5, rather than up to a terminator.
        EXPECT_EQ(body[4], TESK__FINAL_RESPONSE);
        auto parsed = nlohmann::json::parse(std::string(reinterpret_cast<char*>(body) + 5, len - 5));
        ZC__free(ZC__ALLOCATOR_DEFAULT, body);
        // Left unchanged when there was no answer, so it describes the last answered request.
        lastQuiet = quiet;
        return parsed;
    }

    tesktest::LogCapture capture;
    TESK__Info* info = nullptr;
    TESK__ControlContext context{};
    TESK__ControlScriptRequest script{};
    bool lastQuiet = false;
};

TEST_F(ControlRequest, AnswersEachKindOfRequest)
{
    struct Case {
        const char* text;
        const char* status;
    };
    // A bare string is invalid JSON here while an array is merely an invalid request, because
    // jansson by default accepts only an object or array at the top level. A load_script whose
    // script is missing or not a string gets NotFound.
    const Case cases[] = {
        {R"({"request":"get_info"})", "Success"},
        {R"([1])", "InvalidRequest"},
        {R"({"request":5})", "InvalidRequest"},
        {R"("x")", "InvalidJson"},
        {R"({"request":"get_info")", "InvalidJson"},
        {R"({"request":"nope"})", "NotImplemented"},
        {R"({"request":"load_script"})", "NotFound"},
        {R"({"request":"load_script","script":3})", "NotFound"},
        {R"({"request":"get_log"})", "Success"},
        {R"({"request":"clear_log"})", "Success"},
    };
    for (const auto& c : cases) {
        auto got = answer(c.text);
        EXPECT_EQ(got.value("status", ""), c.status) << c.text;
    }
}

TEST_F(ControlRequest, DescribesTheParseErrorAndTheMissingRequest)
{
    auto invalid = answer(R"({"request":)");
    EXPECT_EQ(invalid["status"], "InvalidJson");
    EXPECT_TRUE(invalid["text"].is_string());
    EXPECT_EQ(invalid["line"], 1);
    // The input is 11 bytes long and ends where a value should start, so the error is placed at
    // its end.
    EXPECT_EQ(invalid["position"], 11);
    EXPECT_TRUE(invalid["column"].is_number_integer());
    EXPECT_EQ(answer("[1]")["text"], "string field 'request' is missing");
}

TEST_F(ControlRequest, GetInfoCopiesEveryKey)
{
    ASSERT_EQ(TESK__info_set(info, "_extra", "v"), ZC__STATUS_SUCCESS);
    auto got = answer(R"({"request":"get_info"})");
    EXPECT_EQ(got["info"]["tesk_version"], "1.1.37");
    EXPECT_EQ(got["info"]["protocol_version"], "3");
    EXPECT_EQ(got["info"]["_extra"], "v");
    EXPECT_FALSE(lastQuiet);
}

TEST_F(ControlRequest, GetLogStartsAtMinSeqAndIsQuiet)
{
    TESK__log_writef(capture.log(), TESK__LOG_LEVEL_INFO, "first");
    // The byte 0xFF cannot occur in UTF-8, so this message cannot become a JSON string; the entry
    // must still be listed with its other fields.
    TESK__log_writef(capture.log(), TESK__LOG_LEVEL_WARNING, "second \xff");
    auto all = answer(R"({"request":"get_log"})");
    EXPECT_TRUE(lastQuiet);
    ASSERT_GE(all["entries"].size(), 2u);
    auto last = all["entries"].back();
    EXPECT_EQ(last["level"], "WARNING");
    EXPECT_FALSE(last.contains("text")); // not UTF-8: left out
    EXPECT_TRUE(last["time"].is_number_integer());
    int lastSeq = last["seq"];
    // Sends a fraction such as 12.7 for sequence number 12. It has to be cut down to 12: rounding
    // up would miss the last entry. Getting exactly one entry also shows that asking for the log
    // adds none to it.
    auto tail = answer(R"({"request":"get_log","min_seq":)" + std::to_string(lastSeq) + ".7}");
    ASSERT_EQ(tail["entries"].size(), 1u);
    // A minimum beyond the newest entry gives an empty list, not an error.
    EXPECT_EQ(answer(R"({"request":"get_log","min_seq":)" + std::to_string(lastSeq + 100) + "}")["entries"].size(), 0u);
    // A min_seq that is not a number counts as if it were absent.
    EXPECT_GE(answer(R"({"request":"get_log","min_seq":"x"})")["entries"].size(), 2u);
}

TEST_F(ControlRequest, LogsTheRequestsButNotGetLogOrLoadScript)
{
    // The two requests differ in rid, and the rid is part of the trace line, so the comparison
    // below shows which one was logged.
    answer(R"({"request":"nope"})", 3);
    answer(R"({"request":"get_log"})", 4);
    std::vector<std::string> traces;
    for (const auto& line : capture.messages(TESK__LOG_LEVEL_TRACE)) {
        if (line.find("GOT[LL]") != std::string::npos) {
            traces.push_back(line);
        }
    }
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], R"([server] [198.51.100.1:4000] GOT[LL] [3] {"request":"nope"})");
}

TEST_F(ControlRequest, ClearLogEmptiesTheLog)
{
    TESK__log_writef(capture.log(), TESK__LOG_LEVEL_INFO, "gone");
    answer(R"({"request":"clear_log"})", TESK__LL_NO_ANSWER);
    // Zero entries means more than that the old line is gone: neither clear_log nor this get_log
    // may leave an entry of its own after the clearing.
    EXPECT_EQ(answer(R"({"request":"get_log"})")["entries"].size(), 0u);
}

TEST_F(ControlRequest, LoadScriptIsHandedOnWithItsNames)
{
    EXPECT_EQ(answer(R"({"request":"load_script","script":"a\nb","module":"m","name":"n"})"), nullptr);
    ASSERT_NE(script.root, nullptr);
    // The escape in the raw literal is decoded by the JSON parser, so the script is three
    // characters with a real newline, the same as the C++ literal it is compared with.
    EXPECT_EQ(std::string(script.script, script.script_len), "a\nb");
    EXPECT_STREQ(script.name, "n");
    EXPECT_STREQ(script.module, "m");
    // With no answer, root belongs to the caller, who drops it only after reading the other
    // fields.
    json_decref(script.root);

    EXPECT_EQ(answer(R"({"request":"load_script","script":"x","module":1})"), nullptr);
    // A missing name gets a placeholder, whereas a module that is not a string is treated as
    // missing and stays null.
    EXPECT_STREQ(script.name, "<unknown>");
    EXPECT_EQ(script.module, nullptr);
    json_decref(script.root);
}

TEST(ControlScriptAnswer, NamesTheOutcome)
{
    TESK__static_init(); // registers the names of the session statuses, as the device does
    struct Case {
        ZC__Status status;
        const char* message;
        nlohmann::json expected;
    };
    // An invalid script carries its message only when there is one. A status that is neither
    // success nor a script error is reported as unexpected, with its registered name as the code.
    const Case cases[] = {
        {0, nullptr, {{"status", "Success"}}},
        {TESK__SESSION_STATUS_INVALID_SCRIPT, "bad", {{"status", "ScriptError"}, {"message", "bad"}}},
        {TESK__SESSION_STATUS_INVALID_SCRIPT, nullptr, {{"status", "ScriptError"}}},
        {TESK__SESSION_STATUS_ALREADY_RUNNING, nullptr,
            {{"status", "UnexpectedError"}, {"code", "TESK__SESSION_STATUS_ALREADY_RUNNING"}}},
    };
    for (const auto& c : cases) {
        json_t* answer = TESK__control_script_answer(c.status, c.message);
        char* text = json_dumps(answer, 0);
        // Compares parsed values, so the order of the keys does not matter.
        EXPECT_EQ(nlohmann::json::parse(text), c.expected);
        free(text);
        json_decref(answer);
    }
}

} // namespace
