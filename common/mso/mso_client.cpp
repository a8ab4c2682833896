// Controller-state client: the local document, the change callbacks and the
// write queue. The WebSocket side lives in mso_connection.cpp.
#include "mso_client.h"

#include "cjson_patch.h"
#include "mso_client_internal.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <libwebsockets.h>
#include <memory>
#include <string>
#include <uv.h>
#include <vector>

namespace {

// Holds a libuv mutex for a scope.
class Locked {
public:
    explicit Locked(uv_mutex_t& mutex)
        : mutex_(mutex)
    {
        uv_mutex_lock(&mutex_);
    }
    ~Locked() { uv_mutex_unlock(&mutex_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    uv_mutex_t& mutex_;
};

struct CallbackNode {
    std::string path;
    mso_change_callback cb;
    void* opaque;
    bool removed = false; // taken off the list; a running dispatch skips it
    bool running = false; // its callback is being called right now
};

// One per process, made on first use and never destroyed: the service
// thread runs until the process ends and must never meet a destroyed lock.
struct ClientState {
    ClientState()
    {
        uv_mutex_init(&msoLock);
        uv_mutex_init(&cbLock);
        uv_cond_init(&cbIdle);
        uv_mutex_init(&outLock);
        uv_cond_init(&outWake);
    }

    // The local copy of the document; replaced as a whole, never edited in
    // place, so a reader needs the lock only to take its own printed copy.
    uv_mutex_t msoLock;
    cJSON* mso = nullptr;

    // Registrations in order. Held only briefly, never while a callback
    // runs, so that callbacks may register, remove and read.
    uv_mutex_t cbLock;
    uv_cond_t cbIdle;
    std::vector<std::shared_ptr<CallbackNode>> cblist;

    // Writes wait here for the service thread, which alone may write to the
    // connection. Writers never take a lock that the service thread holds
    // while it runs callbacks, so a caller holding an output's lock cannot
    // deadlock against a callback that wants that lock.
    uv_mutex_t outLock;
    uv_cond_t outWake;
    std::deque<std::string> outbox;
    bool connected = false;
    bool woken = false;
};

ClientState& state()
{
    static ClientState* const instance = new ClientState;
    return *instance;
}

uv_once_t firstRunGuard = UV_ONCE_INIT;

// Set while this thread runs change callbacks.
thread_local bool tInDispatch = false;

void msoInit()
{
    state();
    mso::startServiceThread();
}

void ensureStarted()
{
    uv_once(&firstRunGuard, msoInit);
}

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The parameter after the verb must be one JSON value and nothing else.
Json parseParameter(std::string_view text)
{
    const std::string copy(text);
    const char* end = nullptr;
    // The length includes the terminating NUL, which marks where the value
    // must end.
    return Json(cJSON_ParseWithLengthOpts(copy.c_str(), copy.size() + 1, &end, true));
}

bool changed(const cJSON* oldDocument, const cJSON* newDocument, const std::string& path)
{
    if (oldDocument == nullptr) {
        return true;
    }
    // Absent from both documents compares unequal, so such a path is
    // reported (as absent) on every update.
    return cjp_equal(cjp_get(oldDocument, path.c_str()), cjp_get(newDocument, path.c_str())) == 0;
}

void callIfChanged(CallbackNode& node, const cJSON* oldDocument, const cJSON* newDocument)
{
    if (!changed(oldDocument, newDocument, node.path)) {
        return;
    }
    const cJSON* value = cjp_get(newDocument, node.path.c_str());
    char* text = value != nullptr ? cJSON_Print(value) : nullptr;
    node.cb(text, node.opaque);
    cJSON_free(text);
}

// Calls back every registered path whose value differs between the two
// documents, then releases the old one. newDocument is the installed copy;
// only this thread replaces it, so it stays valid throughout.
void onNewMso(cJSON* oldDocument, const cJSON* newDocument)
{
    ClientState& s = state();
    std::vector<std::shared_ptr<CallbackNode>> snapshot;
    {
        const Locked guard(s.cbLock);
        snapshot = s.cblist;
    }

    tInDispatch = true;
    for (const auto& node : snapshot) {
        {
            const Locked guard(s.cbLock);
            node->running = !node->removed;
        }
        if (!node->running) {
            continue;
        }
        callIfChanged(*node, oldDocument, newDocument);
        const Locked guard(s.cbLock);
        node->running = false;
        uv_cond_broadcast(&s.cbIdle);
    }
    tInDispatch = false;
    cJSON_Delete(oldDocument);
}

void installDocument(Json document)
{
    ClientState& s = state();
    cJSON* old = nullptr;
    const cJSON* current = document.get();
    {
        const Locked guard(s.msoLock);
        old = s.mso;
        s.mso = document.release();
    }
    onNewMso(old, current);
}

void applyUpdate(const cJSON* patch)
{
    ClientState& s = state();
    cJSON* old = nullptr;
    cJSON* copy = nullptr;
    size_t applied = 0;
    cjp_status status = CJP_OK;
    {
        const Locked guard(s.msoLock);
        if (s.mso == nullptr) {
            return; // nothing to patch before the first document
        }
        copy = cJSON_Duplicate(s.mso, true);
        if (copy == nullptr) {
            lwsl_err("mso: no memory to apply an update\n");
            return;
        }
        // Operations apply in order up to the first that fails; those before
        // it stay, as the service expects.
        status = cjp_apply_patch(&copy, patch, CJP_STRICT, &applied);
        old = s.mso;
        s.mso = copy;
    }
    if (status != CJP_OK) {
        lwsl_warn("mso: update stopped after %zu operations: %s\n", applied, cjp_status_text(status));
    }
    onNewMso(old, copy);
}

} // namespace

namespace mso {

void processMessage(std::string_view message)
{
    if (message.empty() || message[0] == ' ') {
        return;
    }
    const size_t space = message.find(' ');
    const std::string_view verb = message.substr(0, space);
    Json parameter;
    if (space != std::string_view::npos) {
        parameter = parseParameter(message.substr(space + 1));
    }
    if (parameter == nullptr) {
        return;
    }
    if (verb == "mso") {
        installDocument(std::move(parameter));
    } else if (verb == "msoupdate" && cJSON_IsArray(parameter.get())) {
        applyUpdate(parameter.get());
    }
}

char* printValue(const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    ClientState& s = state();
    const Locked guard(s.msoLock);
    const cJSON* value = cjp_get(s.mso, path);
    return value != nullptr ? cJSON_Print(value) : nullptr;
}

void addCallback(const char* path, mso_change_callback cb, void* opaque)
{
    ClientState& s = state();
    auto node = std::make_shared<CallbackNode>();
    node->path = path;
    node->cb = cb;
    node->opaque = opaque;
    const Locked guard(s.cbLock);
    s.cblist.push_back(std::move(node));
}

std::string formatChange(const char* path, const char* value)
{
    // The path and the value go in as given: paths are the program's own
    // constants and the value is JSON text already.
    std::string text = "changemso [{\"op\":\"replace\",\"path\":\"";
    text += path;
    text += "\",\"value\":";
    text += value;
    text += "}]";
    return text;
}

void queueWrite(std::string text)
{
    ClientState& s = state();
    const Locked guard(s.outLock);
    if (s.connected) {
        s.outbox.push_back(std::move(text));
        s.woken = true;
        uv_cond_signal(&s.outWake);
    } else {
        lwsl_info("mso: not connected, dropping %s\n", text.c_str());
    }
}

void connectionUp()
{
    ClientState& s = state();
    const Locked guard(s.outLock);
    s.connected = true;
    s.outbox.clear();
    s.outbox.emplace_back("getmso");
}

void connectionDown()
{
    ClientState& s = state();
    {
        const Locked guard(s.outLock);
        s.connected = false;
        s.outbox.clear();
    }
    cJSON* old = nullptr;
    {
        const Locked guard(s.msoLock);
        old = s.mso;
        s.mso = nullptr;
    }
    cJSON_Delete(old);
}

bool takeOutgoing(std::string& text, bool& more)
{
    ClientState& s = state();
    const Locked guard(s.outLock);
    const bool any = !s.outbox.empty();
    if (any) {
        text = std::move(s.outbox.front());
        s.outbox.pop_front();
    }
    more = !s.outbox.empty();
    return any;
}

bool hasOutgoing()
{
    ClientState& s = state();
    const Locked guard(s.outLock);
    return !s.outbox.empty();
}

void waitForWork(unsigned timeoutMs)
{
    ClientState& s = state();
    const Locked guard(s.outLock);
    if (!s.woken) {
        uv_cond_timedwait(&s.outWake, &s.outLock, static_cast<uint64_t>(timeoutMs) * 1000000u);
    }
    s.woken = false;
}

} // namespace mso

extern "C" {

char* mso_get(const char* path)
{
    ensureStarted();
    return mso::printValue(path);
}

void mso_set(const char* path, const char* value, bool /*lock*/)
{
    ensureStarted();
    if (path == nullptr || value == nullptr) {
        return;
    }
    mso::queueWrite(mso::formatChange(path, value));
}

void mso_set_bool(const char* path, bool value, bool lock)
{
    mso_set(path, value ? "true" : "false", lock);
}

void mso_set_number(const char* path, double value, bool lock)
{
    ensureStarted();
    if (!std::isfinite(value)) {
        // "%f" would print nan or inf, which no JSON reader takes.
        lwsl_err(
            "mso: not sending %s: the value is not a finite number\n", path != nullptr ? path : "(null)");
        return;
    }
    char text[400]; // "%f" of the largest double needs 317 characters
    std::snprintf(text, sizeof text, "%f", value);
    mso_set(path, text, lock);
}

void mso_set_cb(const char* path, mso_change_callback cb, void* opaque)
{
    ensureStarted();
    if (path == nullptr || cb == nullptr) {
        return;
    }
    mso::addCallback(path, cb, opaque);
}

void mso_unset_cb(mso_change_callback cb)
{
    ClientState& s = state();
    const Locked guard(s.cbLock);
    for (auto it = s.cblist.begin(); it != s.cblist.end(); ++it) {
        if ((*it)->cb != cb) {
            continue;
        }
        const std::shared_ptr<CallbackNode> node = *it;
        s.cblist.erase(it);
        node->removed = true;
        // Another thread may be inside this very callback; wait for it to
        // return. A callback that removes itself (or another) runs on the
        // dispatching thread, which must not wait for itself.
        while (node->running && !tInDispatch) {
            uv_cond_wait(&s.cbIdle, &s.cbLock);
        }
        break;
    }
}

} // extern "C"
