// The calibration application's long-lived notification stream. The only
// change reported is a new master volume, which the controller state
// delivers two ways: its change callback, and a poll of "/volume" every
// fifth pass of the stream's loop. The client's own messages only say
// when it enters or leaves its measurement mode.
#include "common/Log.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/qelSupport.h"
#include "mso_client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using grpc::Status;
using grpc::StatusCode;
using namespace std::chrono_literals;

constexpr auto kPass = 100ms;
constexpr int kPassesPerPoll = 5;
constexpr int kNoVolume = -999;

// Set by the callback, cleared by the stream's loop.
std::atomic<bool> volumeChanged {false};
// Written only by the controller-state client's thread.
int callbackVolume = kNoVolume;
// Written only by the stream's loop, of which one runs at a time.
int polledVolume = kNoVolume;
int pollCounter = 0;

unsigned addressOf(const void* text)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text));
}

void onMeasurementModeEntered()
{
    SOREL_LOG_DEBUG(":E: %s", __func__);
}

void onMeasurementModeExited()
{
    SOREL_LOG_DEBUG(":E: %s", __func__);
}

bool notifyVolume(
    grpc::ServerReaderWriter<sio::endpoint::NotificationInfo, sio::endpoint::ClientNotificationInfo>* stream)
{
    sio::endpoint::NotificationInfo info;
    info.add_changes(sio::endpoint::SPEAKER_GAIN_CHANGED);
    return stream->Write(info);
}

} // namespace

void mso_volume_callback(const char* value, void*)
{
    if (!gConnected) {
        SOREL_LOG_TRACE("cb  Not Connected");
        return;
    }
    if (value == nullptr) {
        return;
    }
    const std::optional<int> volume = endpoint::leadingInteger(value);
    if (!volume) {
        return;
    }
    if (*volume != callbackVolume) {
        SOREL_LOG_INFO("cb  /volume %d (@0x%08x)", *volume, addressOf(value));
        volumeChanged = true;
    }
    callbackVolume = *volume;
}

grpc::Status RpcHandler::Notifications(Context* context,
    grpc::ServerReaderWriter<sio::endpoint::NotificationInfo, sio::endpoint::ClientNotificationInfo>* stream)
{
    SOREL_LOG_TRACE(":E: ");
    std::unique_lock connected(notification_mutex_, std::try_to_lock);
    if (!connected.owns_lock()) {
        SOREL_LOG_ERROR("Client already connected!");
        return Status(StatusCode::RESOURCE_EXHAUSTED, "client already connected");
    }
    if (!stream->Write(sio::endpoint::NotificationInfo())) {
        return Status(StatusCode::UNKNOWN, "Notification write failed");
    }

    std::thread reader([context, stream] {
        sio::endpoint::ClientNotificationInfo message;
        while (!context->IsCancelled()) {
            if (!stream->Read(&message)) {
                // The stream's read side has ended; only the cancel that
                // ends the call is left to wait for.
                std::this_thread::sleep_for(kPass);
                continue;
            }
            for (const int change : message.changes()) {
                try {
                    if (change == sio::endpoint::MEASUREMENT_MODE_ENTERED) {
                        onMeasurementModeEntered();
                    } else if (change == sio::endpoint::MEASUREMENT_MODE_EXITED) {
                        onMeasurementModeExited();
                    }
                } catch (const std::exception& error) {
                    SOREL_LOG_WARNING("%s", error.what());
                }
            }
        }
    });

    Status result = Status::OK;
    while (!stop_ && !context->IsCancelled()) {
        std::this_thread::sleep_for(kPass);
        if (++pollCounter > kPassesPerPoll - 1) {
            pollCounter = 0;
            char* text = mso_get("/volume");
            if (text != nullptr) {
                const std::optional<int> volume = endpoint::leadingInteger(text);
                if (volume) {
                    if (*volume != polledVolume
                        && *volume != static_cast<int>(server_info_->speaker_gain.load())) {
                        SOREL_LOG_INFO("poll /volume %d (@0x%08x)", *volume, addressOf(text));
                        server_info_->speaker_gain = static_cast<float>(*volume);
                        if (!notifyVolume(stream)) {
                            std::free(text);
                            result = Status(StatusCode::UNKNOWN, "Notification write failed");
                            break;
                        }
                    }
                    polledVolume = *volume;
                }
                std::free(text);
            }
        }
        if (volumeChanged.exchange(false) && !notifyVolume(stream)) {
            result = Status(StatusCode::UNKNOWN, "Notification write failed");
            break;
        }
    }
    if (context->IsCancelled()) {
        SOREL_LOG_INFO("Cancelled; call resetNeedForFreshDeviceInfo().  Ready for a new run.");
        resetNeedForFreshDeviceInfo();
    }
    context->TryCancel();
    reader.join();
    return result;
}
