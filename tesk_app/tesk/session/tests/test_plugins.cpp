/*
 * Builds test plugins by filling C interface structs with free functions, which cast the interface
 * pointer back to the test object around it. The functions answer from settings in that object and
 * record there what they were asked. Reports meant to arrive outside the caller's stack go through
 * Later, on threads of their own. Where an object has such threads, its destructor joins them
 * before it destroys the listener list they may be using.
 */
#include "test_plugins.h"

#include <cstring>

namespace tesktest {

// The lock covers only the list of threads. The work runs without it, so it may itself call run.
// Finished threads stay in the list until join.
void Later::run(std::function<void()> work, std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    threads_.emplace_back([work = std::move(work), delay] {
        std::this_thread::sleep_for(delay);
        work();
    });
}

void Later::join()
{
    // The threads are taken out under the lock and joined without it, so work that calls run
    // cannot deadlock with this join. Such a new thread lands in the emptied list, for the next
    // join. A repeated call finds an empty list and does nothing. Work must not call join on the
    // Later that runs it, since a thread cannot join itself.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
}

namespace {

// Also accepts a bare string, number or null at the top level. Text that is not valid JSON gives a
// null pointer. The caller owns the reference and must release it.
json_t* parse(const std::string& text)
{
    return json_loads(text.c_str(), JSON_DECODE_ANY, nullptr);
}

TestOutput* out(TESK__OutputPlugin* self)
{
    return reinterpret_cast<TestOutput*>(self);
}

// On a failing status info is left untouched. Otherwise the caller receives a new reference.
ZC__Status outputInfo(TESK__OutputPlugin* self, json_t** info)
{
    if (out(self)->infoStatus != ZC__STATUS_SUCCESS) {
        return out(self)->infoStatus;
    }
    *info = parse(R"({"name":"test output"})");
    return ZC__STATUS_SUCCESS;
}

// The array comes from the caller's allocator. It has room for one format more than needed, so the
// requested size is not zero even when a test empties the list; count still gives the real number.
ZC__Status outputFormats(TESK__OutputPlugin* self, ZC__Allocator* alloc, size_t* count, TESK__StreamFormat** formats)
{
    TestOutput* o = out(self);
    if (o->formatsStatus != ZC__STATUS_SUCCESS) {
        return o->formatsStatus;
    }
    *formats = ZC__new(alloc, TESK__StreamFormat, o->formats.size() + 1);
    std::memcpy(*formats, o->formats.data(), sizeof(TESK__StreamFormat) * o->formats.size());
    *count = o->formats.size();
    return ZC__STATUS_SUCCESS;
}

// Ends the running output, takes a new token, stores the lost callback if the setup is to succeed,
// and then reports as the answer setting says. All of this state changes under the mutex before
// anyone is told.
void outputSetup(TESK__OutputPlugin* self, const TESK__StreamFormat*, TESK__OutputSetupCallback cb, void* ud,
    TESK__OutputLostCallback lost, void* lostUd)
{
    TestOutput* o = out(self);
    std::unique_lock lock(o->mutex);
    if (o->lostCb != nullptr) {
        // A new setup ends the running one.
        auto oldCb = o->lostCb;
        void* oldUd = o->lostUserdata;
        // Runs on a thread of its own because the mutex is held here and the callback may call
        // back into the plugin. It therefore has no fixed order with the answer to the new setup.
        o->later.run([oldCb, oldUd] {
            json_t* reason = parse(R"({"reason": "setup"})");
            oldCb(oldUd, reason);
            json_decref(reason);
        });
        o->lostCb = nullptr;
    }
    // Counts up for failed setups too, so a token is not handed out twice: if the second setup
    // fails, the third gets 3.
    int token = o->nextToken++;
    ZC__Status status = o->setupStatus;
    if (status == ZC__STATUS_SUCCESS) {
        o->current = token;
        o->lostCb = lost;
        o->lostUserdata = lostUd;
    }
    // Captures by value, because it can outlive this call. A failed setup reports the invalid
    // token instead of the number it used up.
    auto report = [cb, ud, token](ZC__Status s) { cb(ud, s, s == ZC__STATUS_SUCCESS ? token : TESK__OUTPUT_TOKEN_INVALID); };
    switch (o->answer) {
    case TestOutput::Answer::Now:
        // The callback may call teardown or start at once. Those lock the same mutex, which is not
        // recursive, so holding it here would deadlock.
        lock.unlock();
        report(status);
        break;
    case TestOutput::Answer::Later:
        // The delay lets setup normally return before its answer arrives.
        o->later.run([report, status] { report(status); }, std::chrono::milliseconds(20));
        break;
    case TestOutput::Answer::Never:
        // Keeps the whole report, so a test can still answer the setup later by calling it with a
        // status.
        o->pending.emplace_back(report);
        break;
    }
}

// The caller must hold the mutex. A token from before the latest successful setup, or one already
// torn down, no longer matches.
ZC__Status checkToken(TestOutput* o, int token)
{
    return token == o->current ? ZC__STATUS_SUCCESS : TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN;
}

ZC__Status outputTeardown(TESK__OutputPlugin* self, int token)
{
    TestOutput* o = out(self);
    std::lock_guard lock(o->mutex);
    o->teardowns.push_back(token);
    ZC__Status status = checkToken(o, token);
    // A wrong token leaves the running output alone. With the right one the lost callback is
    // dropped without a call, since the caller ended the output itself.
    if (status == ZC__STATUS_SUCCESS) {
        o->current = TESK__OUTPUT_TOKEN_INVALID;
        o->lostCb = nullptr;
    }
    return status;
}

ZC__Status outputStart(TESK__OutputPlugin* self, int token, int64_t, int64_t, TESK__Stream*)
{
    std::lock_guard lock(out(self)->mutex);
    return checkToken(out(self), token);
}

// The time is written even when the token is refused, so the status decides whether it counts.
ZC__Status outputLocalTime(TESK__OutputPlugin* self, int token, int64_t* time)
{
    std::lock_guard lock(out(self)->mutex);
    *time = 123456789;
    return checkToken(out(self), token);
}

ZC__Status outputRemoteTime(TESK__OutputPlugin* self, int token, int64_t, bool)
{
    std::lock_guard lock(out(self)->mutex);
    return checkToken(out(self), token);
}

ZC__Status outputStop(TESK__OutputPlugin* self, int token)
{
    std::lock_guard lock(out(self)->mutex);
    return checkToken(out(self), token);
}

ZC__Status outputForceTeardown(TESK__OutputPlugin* self, json_t* reason)
{
    TestOutput* o = out(self);
    std::lock_guard lock(o->mutex);
    if (o->lostCb != nullptr) {
        // Unlike lose, this calls back within the call and with the mutex held, so the callback
        // must not use plugin operations that lock it. The reason still belongs to the caller and
        // is not released here.
        o->lostCb(o->lostUserdata, reason);
        o->lostCb = nullptr;
    }
    o->current = TESK__OUTPUT_TOKEN_INVALID;
    return ZC__STATUS_SUCCESS;
}

ZC__Status outputSendMessage(TESK__OutputPlugin* self, json_t* message)
{
    TestOutput* o = out(self);
    // Storing the text keeps the message as it was at this moment, whatever later happens to the
    // object. The dump is allocated by the JSON library and must be freed after the copy.
    char* text = json_dumps(message, JSON_ENCODE_ANY | JSON_COMPACT);
    std::lock_guard lock(o->mutex);
    o->sentMessages.emplace_back(text);
    free(text);
    return ZC__STATUS_SUCCESS;
}

ZC__Status outputAddListener(TESK__OutputPlugin* self, TESK__OutputMessageCallback cb, void* ud)
{
    return TESK__output_message_listeners_add(&out(self)->listeners, cb, ud);
}

ZC__Status outputRemoveListener(TESK__OutputPlugin* self, TESK__OutputMessageCallback cb, void* ud)
{
    return TESK__output_message_listeners_remove(&out(self)->listeners, cb, ud);
}

ZC__Status outputDelay(TESK__OutputPlugin* self, int token, int64_t* delay)
{
    std::lock_guard lock(out(self)->mutex);
    *delay = 300000000;
    return checkToken(out(self), token);
}

} // namespace

TestOutput::TestOutput(bool withOptional)
{
    plugin.get_info = outputInfo;
    plugin.get_supported_formats = outputFormats;
    plugin.setup = outputSetup;
    plugin.teardown = outputTeardown;
    plugin.start = outputStart;
    plugin.get_local_time = outputLocalTime;
    plugin.set_remote_time = outputRemoteTime;
    plugin.stop = outputStop;
    plugin.force_teardown = outputForceTeardown;
    // The struct starts zeroed, so without the option these four pointers stay null, which is how
    // the plugin shows it lacks the operations.
    if (withOptional) {
        plugin.send_message = outputSendMessage;
        plugin.add_message_listener = outputAddListener;
        plugin.remove_message_listener = outputRemoveListener;
        plugin.get_output_delay = outputDelay;
    }
    formats = {{TESK__SAMPLE_TYPE_PCM, 48000, 24, 2, TESK__SAMPLE_SUBTYPE_NONE, 0},
        {TESK__SAMPLE_TYPE_DSD, 2822400, 1, 2, TESK__SAMPLE_SUBTYPE_MQA, 44100}};
    ZC__status_ignore(TESK__output_message_listeners_init(&listeners, nullptr)); // fails only without memory
}

TestOutput::~TestOutput()
{
    // Threads from emit use the listener list, so they must end before it is destroyed. The
    // callbacks they call must have valid userdata until then.
    later.join();
    TESK__output_message_listeners_destroy(&listeners);
}

// The text is copied into the thread, which outlives this call. The message is released once the
// listeners have returned, so one that wants to keep it must take its own reference.
void TestOutput::emit(const std::string& json)
{
    later.run([this, json] {
        json_t* message = parse(json);
        ZC__status_ignore(TESK__output_message_listeners_invoke(&listeners, message)); // always 0
        json_decref(message);
    });
}

void TestOutput::lose(const std::string& reasonJson)
{
    std::unique_lock lock(mutex);
    auto cb = lostCb;
    void* ud = lostUserdata;
    // Taking the callback out under the lock makes a second lose a no-op, so one setup is reported
    // lost at most once. The current token is left in place and stays accepted until a teardown or
    // a new setup.
    lostCb = nullptr;
    lock.unlock();
    if (cb != nullptr) {
        later.run([cb, ud, reasonJson] {
            json_t* reason = parse(reasonJson);
            cb(ud, reason);
            json_decref(reason);
        });
    }
}

namespace {

// The cast needs plugin to stay the first member of TestVolume. The same goes for the casts in ss
// and tr below.
TestVolume* vol(TESK__VolumePlugin* self)
{
    return reinterpret_cast<TestVolume*>(self);
}

ZC__Status volumeInfo(TESK__VolumePlugin*, json_t** info)
{
    *info = parse(R"({"name":"test volume"})");
    return ZC__STATUS_SUCCESS;
}

ZC__Status volumeAdd(TESK__VolumePlugin* self, TESK__VolumeStateCallback cb, void* ud)
{
    return TESK__volume_state_listeners_add(&vol(self)->listeners, cb, ud);
}

ZC__Status volumeRemove(TESK__VolumePlugin* self, TESK__VolumeStateCallback cb, void* ud)
{
    return TESK__volume_state_listeners_remove(&vol(self)->listeners, cb, ud);
}

ZC__Status volumeState(TESK__VolumePlugin* self, TESK__VolumeState* state)
{
    std::lock_guard lock(vol(self)->mutex);
    *state = vol(self)->state;
    return ZC__STATUS_SUCCESS;
}

// Reports the change from inside the call, on the caller's thread, with
// the listener list's lock held: what a plugin may do.
ZC__Status volumeSet(TESK__VolumePlugin* self, double value)
{
    TestVolume* v = vol(self);
    TESK__VolumeState state;
    {
        std::lock_guard lock(v->mutex);
        v->state.volume_value = value;
        // The listeners get this copy after the mutex is released, so one that asks for the state
        // from inside its callback does not deadlock.
        state = v->state;
    }
    return TESK__volume_state_listeners_invoke(&v->listeners, &state);
}

// Follows the same path as volumeSet and reports the whole state, not just the mute flag.
ZC__Status volumeMute(TESK__VolumePlugin* self, bool mute)
{
    TestVolume* v = vol(self);
    TESK__VolumeState state;
    {
        std::lock_guard lock(v->mutex);
        v->state.mute_value = mute;
        state = v->state;
    }
    return TESK__volume_state_listeners_invoke(&v->listeners, &state);
}

// Anything other than up counts as down, so from 40 the result is 41 or 39. The block ends before
// volumeSet is called because that locks the same mutex again.
ZC__Status volumeIncrement(TESK__VolumePlugin* self, TESK__VolumeIncrement how)
{
    double step = how == TESK__VOLUME_INCREMENT_UP ? 1 : -1;
    double value;
    {
        std::lock_guard lock(vol(self)->mutex);
        value = vol(self)->state.volume_value + step;
    }
    return volumeSet(self, value);
}

} // namespace

TestVolume::TestVolume(bool withIncrement)
{
    plugin.get_info = volumeInfo;
    plugin.add_state_listener = volumeAdd;
    plugin.remove_state_listener = volumeRemove;
    plugin.get_state = volumeState;
    plugin.set_volume = volumeSet;
    plugin.set_mute = volumeMute;
    if (withIncrement) {
        plugin.increment_volume = volumeIncrement;
    }
    state = {TESK__VOLUME_TYPE_DB, 0, 100, 40, false, 0.5, -80, 0};
    ZC__status_ignore(TESK__volume_state_listeners_init(&listeners, nullptr)); // fails only without memory
}

// There are no threads to join here, as changes are reported on the caller's thread.
TestVolume::~TestVolume()
{
    TESK__volume_state_listeners_destroy(&listeners);
}

namespace {

TestSourceSelection* ss(TESK__SourceSelectionPlugin* self)
{
    return reinterpret_cast<TestSourceSelection*>(self);
}

ZC__Status ssInfo(TESK__SourceSelectionPlugin*, json_t**)
{
    return ZC__STATUS_UNEXPECTED_ERROR; // the binding then shows no info
}

ZC__Status ssAdd(TESK__SourceSelectionPlugin* self, TESK__SourceSelectionStateCallback cb, void* ud)
{
    return TESK__source_selection_state_listeners_add(&ss(self)->listeners, cb, ud);
}

ZC__Status ssRemove(TESK__SourceSelectionPlugin* self, TESK__SourceSelectionStateCallback cb, void* ud)
{
    return TESK__source_selection_state_listeners_remove(&ss(self)->listeners, cb, ud);
}

// Sets only the status and leaves the other fields as the caller passed them.
ZC__Status ssState(TESK__SourceSelectionPlugin*, TESK__SourceSelectionState* state)
{
    state->status = TESK__SOURCE_SELECTION_STATUS_STANDBY;
    return ZC__STATUS_SUCCESS;
}

// Both settings are read when the request arrives, so changing them afterwards does not affect an
// answer already on its way. With answer false the callback is never called.
void ssRequest(TESK__SourceSelectionPlugin* self, TESK__SourceSelectionRequestSourceCallback cb, void* ud)
{
    TestSourceSelection* s = ss(self);
    if (!s->answer) {
        return;
    }
    ZC__Status status = s->requestStatus;
    s->later.run(
        [cb, ud, status] {
            // A failure carries no info. The release below accepts null, so both cases share it.
            json_t* info = status == ZC__STATUS_SUCCESS ? parse(R"({"input":"zaph"})") : nullptr;
            cb(ud, status, info);
            json_decref(info);
        },
        std::chrono::milliseconds(10));
}

} // namespace

TestSourceSelection::TestSourceSelection()
{
    plugin.get_info = ssInfo;
    plugin.add_state_listener = ssAdd;
    plugin.remove_state_listener = ssRemove;
    plugin.get_state = ssState;
    plugin.request_source = ssRequest;
    ZC__status_ignore(TESK__source_selection_state_listeners_init(&listeners, nullptr)); // only without memory
}

TestSourceSelection::~TestSourceSelection()
{
    // Waits for answers still on their way, so what their userdata points to must live until this
    // join has finished.
    later.join();
    TESK__source_selection_state_listeners_destroy(&listeners);
}

namespace {

TestTransport* tr(TESK__TransportPlugin* self)
{
    return reinterpret_cast<TestTransport*>(self);
}

// Hands out an array, so the caller meets info that is valid JSON but not an object.
ZC__Status trInfo(TESK__TransportPlugin*, json_t** info)
{
    *info = parse("[1, 2]");
    return ZC__STATUS_SUCCESS;
}

ZC__Status trAdd(TESK__TransportPlugin* self, TESK__TransportControlCallback cb, void* ud)
{
    return TESK__transport_control_listeners_add(&tr(self)->listeners, cb, ud);
}

ZC__Status trRemove(TESK__TransportPlugin* self, TESK__TransportControlCallback cb, void* ud)
{
    return TESK__transport_control_listeners_remove(&tr(self)->listeners, cb, ud);
}

ZC__Status trStatus(TESK__TransportPlugin* self, json_t* status)
{
    char* text = json_dumps(status, JSON_ENCODE_ANY | JSON_COMPACT);
    std::lock_guard lock(tr(self)->mutex);
    tr(self)->statuses.emplace_back(text);
    free(text);
    return ZC__STATUS_SUCCESS;
}

ZC__Status trArtwork(TESK__TransportPlugin* self, const char* type, const uint8_t*, size_t length)
{
    std::lock_guard lock(tr(self)->mutex);
    // Only the type and size are recorded, not the bytes: 5 bytes of "image/png" become
    // "image/png:5". A null type gives "none", whatever the length.
    tr(self)->artworks.push_back(type == nullptr ? "none" : std::string(type) + ":" + std::to_string(length));
    return ZC__STATUS_SUCCESS;
}

} // namespace

TestTransport::TestTransport()
{
    plugin.get_info = trInfo;
    plugin.add_control_listener = trAdd;
    plugin.remove_control_listener = trRemove;
    plugin.update_status = trStatus;
    plugin.update_artwork = trArtwork;
    ZC__status_ignore(TESK__transport_control_listeners_init(&listeners, nullptr)); // only without memory
}

TestTransport::~TestTransport()
{
    // Control threads walk the listener list, so they have to finish before it goes.
    later.join();
    TESK__transport_control_listeners_destroy(&listeners);
}

// Returns before the listeners have run, so a test has to wait for the effect. The control object
// lives only until the listeners return.
void TestTransport::control(const std::string& json)
{
    later.run([this, json] {
        json_t* control = parse(json);
        ZC__status_ignore(TESK__transport_control_listeners_invoke(&listeners, control)); // always 0
        json_decref(control);
    });
}

} // namespace tesktest
