// What callbacks report from other threads, in order, for a test to wait
// for and read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tesktest {

template <typename T> class Recorder {
public:
    void push(const T& value)
    {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        changed_.notify_all();
    }
    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return values_.size();
    }
    // The value at index, or a default one while there is none.
    T at(size_t index) const
    {
        std::lock_guard lock(mutex_);
        return index < values_.size() ? values_[index] : T {};
    }
    T last() const
    {
        std::lock_guard lock(mutex_);
        return values_.empty() ? T {} : values_.back();
    }
    // True once count values have arrived, false after the timeout.
    bool waitFor(size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return values_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> values_;
};

} // namespace tesktest
