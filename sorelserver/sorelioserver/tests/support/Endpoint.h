// What the server assembly's tests stand in for the endpoint program: the
// generated endpoint service with no handlers of its own (every method
// answers UNIMPLEMENTED) and a device-information provider that any number
// of threads may call at once.
#pragma once

#include "endpoint_device.grpc.pb.h"
#include "sorelioserver/services/HttpServer.h"

#include <atomic>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <mutex>
#include <string>

namespace endpoint::testing {

inline std::shared_ptr<grpc::Service> bare_service()
{
    return std::make_shared<sio::endpoint::EndpointDevice::Service>();
}

class TestDevice {
public:
    TestDevice()
    {
        info_.name = "Living room";
        info_.manufacturer = "Verdane";
        info_.model_name = "AVP-1";
        info_.unique_device_identifier = "4d696e69-0000-4000-8000-00163e0c0a01";
        info_.capabilities = 6;
    }

    services::HttpServer::DeviceInfoProvider provider()
    {
        return [this] {
            ++calls_;
            const std::lock_guard lock(mutex_);
            return info_;
        };
    }

    void set(const services::HttpServer::DeviceInformation& info)
    {
        const std::lock_guard lock(mutex_);
        info_ = info;
    }

    services::HttpServer::DeviceInformation get()
    {
        const std::lock_guard lock(mutex_);
        return info_;
    }

    int calls() const { return calls_; }

private:
    std::mutex mutex_;
    services::HttpServer::DeviceInformation info_;
    std::atomic<int> calls_ {0};
};

// Calls one method of the endpoint service at target ("address:port")
// from this namespace and returns the status code.
inline grpc::StatusCode call_any_method(const std::string& target)
{
    grpc::ChannelArguments arguments;
    // A proxy named in the environment must not carry a test's call.
    arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    auto stub = sio::endpoint::EndpointDevice::NewStub(
        grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), arguments));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    sio::endpoint::Void request;
    sio::endpoint::DeviceInfo reply;
    return stub->GetDeviceInfo(&context, request, &reply).error_code();
}

} // namespace endpoint::testing
