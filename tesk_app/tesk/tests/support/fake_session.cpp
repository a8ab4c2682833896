/*
 * Provides a table of session operations backed by one worker thread and one locked queue per
 * session. Running a script or processing a message only queues a closure and returns success; the
 * worker takes the closures in order and reports the outcome through callbacks. The message and
 * failure callbacks must be set before the session starts, because the worker reads them without
 * the lock and without a null check. Release stops and joins the worker, then runs the drop half
 * of whatever is still queued, so that a script or message is not leaked when its turn never came.
 */
#include "fake_session.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tesktest {
std::atomic<int> fakeSessionsCreated{0};
std::atomic<int> fakeSessionsDeleted{0};
std::atomic<bool> fakeSessionStartFails{false};
} // namespace tesktest

struct TESK__Session {
    TESK__SessionMessageCallback messageCb = nullptr;
    void* messageUserdata = nullptr;
    TESK__SessionFailureCallback failureCb = nullptr;
    void* failureUserdata = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    // Each item: its run, and what releases it when the session stops
    // first (as the real session drops what was still queued).
    std::deque<std::pair<std::function<void()>, std::function<void()>>> work;
    // Written under mutex by fakeRelease and read under it by run(), so the worker cannot miss the
    // change between testing its condition and going to sleep.
    bool stopping = false;
    bool running = false;
    std::thread thread;

    // An item carries two closures and one of them is used: run() calls fn when its turn comes, or
    // fakeRelease calls drop if the session stops first. Both may own the same object for that
    // reason.
    void post(std::function<void()> fn, std::function<void()> drop = [] {})
    {
        std::lock_guard lock(mutex);
        work.emplace_back(std::move(fn), std::move(drop));
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !work.empty(); });
                // Stopping wins over queued work: the worker leaves the items where they are, and
                // fakeRelease disposes of them after the join.
                if (stopping) {
                    return;
                }
                // The item is moved out and popped before it runs, so fakeRelease cannot find it
                // and free its object a second time. Running it outside the lock lets a callback
                // post more work without deadlocking.
                fn = std::move(work.front().first);
                work.pop_front();
            }
            fn();
        }
    }
};

namespace {

ZC__Status fakeCreate(ZC__Allocator*, TESK__Device*, const struct sockaddr*, TESK__Session** out_session)
{
    *out_session = new TESK__Session;
    ++tesktest::fakeSessionsCreated;
    return ZC__STATUS_SUCCESS;
}

ZC__Status fakeSetFailureCallback(TESK__Session* session, TESK__SessionFailureCallback cb, void* userdata)
{
    session->failureCb = cb;
    session->failureUserdata = userdata;
    return ZC__STATUS_SUCCESS;
}

ZC__Status fakeSetMessageCallback(TESK__Session* session, TESK__SessionMessageCallback cb, void* userdata)
{
    session->messageCb = cb;
    session->messageUserdata = userdata;
    return ZC__STATUS_SUCCESS;
}

// On the failure path no thread exists, but the session does, so it still has to go through
// fakeRelease to be deleted and counted.
ZC__Status fakeStart(TESK__Session* session)
{
    if (tesktest::fakeSessionStartFails) {
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    session->running = true;
    session->thread = std::thread([session] { session->run(); });
    return ZC__STATUS_SUCCESS;
}

// Accepts null. It waits for the item in progress, so it must be called from another thread than
// the session's own, which cannot join itself.
void fakeRelease(TESK__Session* session)
{
    if (session == nullptr) {
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        session->stopping = true;
        session->wake.notify_one();
    }
    // A session that never started has no thread, and joining it would throw.
    if (session->thread.joinable()) {
        session->thread.join();
    }
    // No lock is needed here, since the worker has ended.
    for (auto& item : session->work) {
        item.second();
    }
    delete session;
    ++tesktest::fakeSessionsDeleted;
}

ZC__Status fakeRunScript(
    TESK__Session* session, TESK__Script* script, TESK__SessionRunScriptCallback cb, void* userdata)
{
    session->post([=] {
        // The text is copied by length before the script is deleted, so the comparisons below do
        // not read freed memory.
        std::string text(script->data, script->length);
        TESK__script_delete(script);
        if (text == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (text == "x = = 1") {
            cb(session, TESK__SESSION_STATUS_INVALID_SCRIPT, "[string \"t\"]:1: unexpected symbol near '='", userdata);
        } else if (text == "error('boom')") {
            cb(session, TESK__SESSION_STATUS_INVALID_SCRIPT, nullptr, userdata);
        } else {
            cb(session, ZC__STATUS_SUCCESS, nullptr, userdata);
        }
    },
        [=] { TESK__script_delete(script); });
    return ZC__STATUS_SUCCESS;
}

ZC__Status fakeProcessMessage(TESK__Session* session, TESK__SessionMessage* message)
{
    session->post([=] {
        if (message->message_type == 99) {
            // The message is freed here because it is not echoed; the other path hands it to the
            // message callback and does not touch it again.
            TESK__session_message_delete(message);
            session->failureCb(session, session->failureUserdata);
            return;
        }
        session->messageCb(session, message, session->messageUserdata);
    },
        [=] { TESK__session_message_delete(message); });
    return ZC__STATUS_SUCCESS;
}

// The fake's release joins at once: its work never runs long.
void fakeJoinReleased(TESK__Device*) { }

} // namespace

const TESK__SessionOps* tesktest::fakeSessionOps()
{
    static const TESK__SessionOps ops = {
        .create = fakeCreate,
        .set_failure_callback = fakeSetFailureCallback,
        .set_message_callback = fakeSetMessageCallback,
        .start = fakeStart,
        .release = fakeRelease,
        .run_script = fakeRunScript,
        .process_message = fakeProcessMessage,
        .join_released = fakeJoinReleased,
    };
    return &ops;
}
