// A libuv loop that a test runs on its own thread. A tick wakes it every
// few milliseconds, so that a wait for something to happen on the loop can
// check its deadline without sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <uv.h>

namespace zctest {

class TestLoop {
public:
    using Clock = std::chrono::steady_clock;

    TestLoop()
    {
        ready_ = uv_loop_init(&loop_) == 0;
        if (ready_) {
            uv_timer_init(&loop_, &tick_);
            uv_timer_start(
                &tick_, [](uv_timer_t*) {}, 5, 5);
        }
    }
    ~TestLoop() { (void)close(); }
    TestLoop(const TestLoop&) = delete;
    TestLoop& operator=(const TestLoop&) = delete;

    bool ready() const { return ready_; }
    uv_loop_t* get() { return &loop_; }

    // Runs the loop until done() holds; false when the timeout passed first.
    bool runUntil(const std::function<bool()>& done, Clock::duration timeout)
    {
        auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            uv_run(&loop_, UV_RUN_ONCE);
        }
        return true;
    }

    void runUntil(Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            uv_run(&loop_, UV_RUN_ONCE);
        }
    }

    // Active timers other than the tick.
    int activeTimers()
    {
        struct Walk {
            uv_handle_t* tick;
            int count;
        } walk {reinterpret_cast<uv_handle_t*>(&tick_), 0};
        uv_walk(
            &loop_,
            [](uv_handle_t* handle, void* arg) {
                auto* w = static_cast<Walk*>(arg);
                w->count += handle->type == UV_TIMER && handle != w->tick && uv_is_active(handle);
            },
            &walk);
        return walk.count;
    }

    // Stops the tick, runs whatever is left to its end and closes the loop:
    // uv_loop_close's result, UV_EBUSY when a handle stays open.
    int close()
    {
        if (!ready_) {
            return 0;
        }
        ready_ = false;
        uv_close(reinterpret_cast<uv_handle_t*>(&tick_), nullptr);
        uv_run(&loop_, UV_RUN_DEFAULT);
        return uv_loop_close(&loop_);
    }

private:
    uv_loop_t loop_ {};
    uv_timer_t tick_ {};
    bool ready_ = false;
};

} // namespace zctest
