// Plugins of the test tree for the script bindings: each answers the way a
// test asks (at once, later on a thread of its own, or never), can lack its
// optional operations, and records what the bindings called. Threads they
// start are joined when the plugin goes, after the session.
#pragma once

#include "tesk/tesk_plugin_output.h"
#include "tesk/tesk_plugin_source_selection.h"
#include "tesk/tesk_plugin_transport.h"
#include "tesk/tesk_plugin_volume.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesktest {

// Runs work on threads of their own, joined at the end.
class Later {
public:
    ~Later() { join(); }
    void run(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void join();

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

struct TestOutput {
    TESK__OutputPlugin plugin{}; // first: the plugin pointer is the interface pointer
    enum class Answer { Now, Later, Never };
    Answer answer = Answer::Later;
    ZC__Status setupStatus = ZC__STATUS_SUCCESS;
    ZC__Status formatsStatus = ZC__STATUS_SUCCESS;
    ZC__Status infoStatus = ZC__STATUS_SUCCESS;
    std::vector<TESK__StreamFormat> formats;

    // Guarded by mutex.
    std::mutex mutex;
    int nextToken = 1;
    int current = TESK__OUTPUT_TOKEN_INVALID;
    TESK__OutputLostCallback lostCb = nullptr;
    void* lostUserdata = nullptr;
    std::vector<int> teardowns; // tokens torn down (valid or not)
    std::vector<std::string> sentMessages;
    // The setup callbacks that were never answered (Answer::Never).
    std::vector<std::function<void(ZC__Status)>> pending;

    TESK__OutputMessageListeners listeners{};
    Later later;

    explicit TestOutput(bool withOptional = true);
    ~TestOutput();
    // Invokes the message listeners on a thread of its own.
    void emit(const std::string& json);
    // Loses the current output with the reason, as a device gone would.
    void lose(const std::string& reasonJson);
};

struct TestVolume {
    TESK__VolumePlugin plugin{};
    TESK__VolumeStateListeners listeners{};
    std::mutex mutex;
    TESK__VolumeState state{}; // guarded by mutex
    explicit TestVolume(bool withIncrement);
    ~TestVolume();
};

struct TestSourceSelection {
    TESK__SourceSelectionPlugin plugin{};
    TESK__SourceSelectionStateListeners listeners{};
    ZC__Status requestStatus = ZC__STATUS_SUCCESS;
    bool answer = true; // false: requests are never answered
    Later later;
    TestSourceSelection();
    ~TestSourceSelection();
};

struct TestTransport {
    TESK__TransportPlugin plugin{};
    TESK__TransportControlListeners listeners{};
    std::mutex mutex;
    std::vector<std::string> statuses; // guarded by mutex
    std::vector<std::string> artworks; // "type:length", or "none"; guarded by mutex
    Later later;
    TestTransport();
    ~TestTransport();
    void control(const std::string& json);
};

} // namespace tesktest
