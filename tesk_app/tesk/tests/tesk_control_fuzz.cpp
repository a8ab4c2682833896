// Feeds a byte stream to the control connection's frame reader, in pieces
// whose sizes the input chooses, and answers every request frame as the
// server would: nothing a peer sends may crash it or read outside a frame.
#include "tesk_control.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Context {
    TESK__ControlContext control;
};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool onFrame(void* userdata, uint32_t type, const uint8_t* body, uint32_t len)
{
    auto* context = static_cast<Context*>(userdata);
    check(len <= TESK__LL_MAX_MESSAGE_LEN);
    check((len == 0) == (body == nullptr));
    if (type == TESK__LL_BEGIN_KEEPALIVE) {
        return len == 8;
    }
    if (type != TESK__LL_REQUEST) {
        return true;
    }
    if (len < 4) {
        return false;
    }
    bool quiet = false;
    TESK__ControlScriptRequest script;
    json_t* answer = TESK__control_handle_request(&context->control, TESK__control_read_u32(body),
        reinterpret_cast<const char*>(body) + 4, len - 4, &quiet, &script);
    if (answer == nullptr) {
        if (script.root != nullptr) {
            check(script.script != nullptr && script.name != nullptr);
            json_decref(script.root);
        }
        return true;
    }
    size_t out_len = 0;
    uint8_t* out = TESK__control_response_body(nullptr, 1, true, answer, &out_len);
    check(out != nullptr && out_len > 5);
    ZC__free(ZC__ALLOCATOR_DEFAULT, out);
    json_decref(answer);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TESK__Log* log = [] {
        TESK__Log* created = nullptr;
        check(TESK__log_new(nullptr, TESK__LOG_DEFAULT_SIZE, &created) == ZC__STATUS_SUCCESS);
        return created;
    }();
    static TESK__Info* info = [] {
        TESK__Info* created = nullptr;
        check(TESK__info_new(nullptr, log, &created) == ZC__STATUS_SUCCESS);
        return created;
    }();
    if (size < 1) {
        return 0;
    }
    // The first byte picks the size of the pieces the stream arrives in.
    size_t piece = data[0] % 16 + 1;
    data++;
    size--;
    Context context{{log, info, "198.51.100.1:1"}};
    TESK__ControlReader reader;
    TESK__control_reader_init(&reader, nullptr);
    for (size_t off = 0; off < size; off += piece) {
        size_t n = size - off < piece ? size - off : piece;
        if (TESK__control_reader_feed(&reader, data + off, n, onFrame, &context, nullptr)
            != TESK__CONTROL_FEED_OK) {
            break;
        }
    }
    TESK__control_reader_destroy(&reader);
    return 0;
}
