/*
 * Keeps a set of network services running for the machine's present IPv4 addresses. One background
 * task owns that set: it compares the current address list with the last one it acted on and, on a
 * difference, tears everything down and starts again, the gRPC port feeding the HTTP server and
 * the HTTP port feeding the SSDP sessions. A failed check forgets the list so that a later one
 * tries anew. Destroying the server raises a stop flag and waits for the task, which takes its
 * services down before it ends. A replacement clock must be set before the server is created.
 */
#include "sorelioserver/SorelIoServer.h"

#include "common/Log.h"
#include "net/ssdp/Ssdp.h"
#include "sorelioserver/services/GrpcServer.h"
#include "sorelioserver/services/UpnpService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The watch's records are the task's, whichever helper of the task writes
// them, so they carry the task's name.
#define WATCH_LOG(level, format, ...)                                                                        \
    do {                                                                                                     \
        if (::sorel::log::currentLogLevel() <= (level)) {                                                    \
            ::sorel::log::logMessage(                                                                        \
                (level), __FILE__, __LINE__, "runChangedIpJob", format __VA_OPT__(, ) __VA_ARGS__);          \
        }                                                                                                    \
    } while (0)

namespace endpoint {

namespace {

using services::HttpServer;

constexpr std::chrono::seconds checkPeriod {5};
// How soon the task notices a check that is due (and its clock moved by a
// test); a stop request wakes it at once.
constexpr std::chrono::milliseconds pollPeriod {100};
constexpr const char* notificationType = "upnp:rootdevice";

// The services of one start. Whatever way the task ends, they stop in
// this order: the SSDP sessions, so their byebyes leave while the
// description can still be fetched, then gRPC, then HTTP.
struct RunningServices {
    std::unique_ptr<services::GrpcServer> grpcServer;
    std::unique_ptr<HttpServer> httpServer;
    std::vector<std::unique_ptr<services::UpnpService>> upnpServices;

    ~RunningServices()
    {
        stopSessions();
        grpcServer.reset();
        httpServer.reset();
    }

    // Before a restart the listeners go first.
    void stopForRestart()
    {
        // GrpcServer's destructor shuts down with a deadline of now, so calls still running are
        // cut off and do not hold up the restart.
        grpcServer.reset();
        httpServer.reset();
        stopSessions();
    }

    void stopSessions()
    {
        // Resetting one by one ends the sessions in address order; clearing the vector alone would
        // leave that order to the library.
        for (auto& session : upnpServices) {
            session.reset();
        }
        upnpServices.clear();
    }
};

struct WatchSchedule {
    WatchClock_t now = std::chrono::system_clock::now;
    std::chrono::system_clock::duration period = checkPeriod;
};

std::mutex scheduleMutex;
WatchSchedule configuredSchedule;

// Returns a copy taken under the lock, so a clock and a period from two different calls of the
// setter are never mixed.
WatchSchedule watchSchedule()
{
    const std::lock_guard lock(scheduleMutex);
    return configuredSchedule;
}

class ServerImpl : public Server {
public:
    ServerImpl(std::shared_ptr<grpc::Service> endpointService, HttpServer::DeviceInfoProvider provider)
        : service(std::move(endpointService))
        , deviceInfoProvider(std::move(provider))
        , schedule(watchSchedule())
    {
    }

    ~ServerImpl() override
    {
        {
            // The flag is set under the mutex so that the change cannot fall between the task's
            // test of it and its going to sleep, where the notification would be lost.
            const std::lock_guard lock(wakeMutex);
            stopRequested = true;
        }
        wake.notify_all();
        // There is no task to wait for when start was never called. Otherwise the wait keeps the
        // members alive for as long as the task uses them, including a check already in progress.
        if (watchTask.valid()) {
            watchTask.wait();
        }
    }

    int port() const override { return 0; }

    void start(std::uint16_t grpcPort, std::uint16_t httpPort)
    {
        // Always a thread of its own: a task that silently never ran
        // would leave the unit undiscoverable without a word.
        watchTask = std::async(
            std::launch::async, [this, grpcPort, httpPort] { runChangedIpJob(grpcPort, httpPort, true); });
    }

private:
    void runChangedIpJob(std::uint16_t grpcPort, std::uint16_t httpPort, bool announce)
    {
        std::vector<std::string> knownAddresses;
        // Local to the task, so the services are stopped on its thread before the future becomes
        // ready and the destructor's wait returns.
        RunningServices running;
        // The schedule follows the wall clock.
        auto nextCheck = schedule.now();
        while (!stopRequested) {
            const auto now = schedule.now();
            if (now >= nextCheck) {
                // Counted from the moment the check begins, not from when it was due: one due at
                // 5.00 s but noticed at 5.08 s puts the next at 10.08 s. Missed periods are not
                // made up for.
                nextCheck = now + schedule.period;
                checkAddresses(knownAddresses, running, grpcPort, httpPort, announce);
            }
            std::unique_lock lock(wakeMutex);
            wake.wait_for(lock, pollPeriod, [this] { return stopRequested.load(); });
        }
    }

    void checkAddresses(std::vector<std::string>& knownAddresses, RunningServices& running,
        std::uint16_t grpcPort, std::uint16_t httpPort, bool announce)
    {
        try {
            std::vector<std::string> addresses = upnp::service::get_local_ip_addresses_v4();
            // The comparison includes the order, so the same addresses listed differently also
            // cause a restart. An empty list equals the initial state and starts nothing.
            if (addresses == knownAddresses) {
                return;
            }
            // Stored before the restart; if that throws, the handler below clears it again. If the
            // lookup itself throws, the running services stay up until the next check that finds
            // addresses.
            knownAddresses = std::move(addresses);
            restart(knownAddresses, running, grpcPort, httpPort, announce);
        } catch (const std::exception& e) {
            // The next check then counts as a change and starts
            // everything again.
            knownAddresses.clear();
            WATCH_LOG(sorel::log::LogLevel::ERROR, "Error: %s", e.what());
        }
    }

    void restart(const std::vector<std::string>& addresses, RunningServices& running, std::uint16_t grpcPort,
        std::uint16_t httpPort, bool announce)
    {
        running.stopForRestart();

        running.grpcServer = services::GrpcServer::start(service, grpcPort);
        // A null result becomes an exception so that it takes the same path as other failures:
        // logged, then tried again at a later check.
        if (!running.grpcServer) {
            throw std::runtime_error("Failed to start gRPC server");
        }
        // The port actually bound, which differs from grpcPort when that is 0; the HTTP server
        // needs it, hence gRPC starts first.
        const int rpcPort = running.grpcServer->port();
        WATCH_LOG(sorel::log::LogLevel::INFO, "Started gRPC server on port %d", rpcPort);

        running.httpServer = services::startHttpServer(deviceInfoProvider, "0.0.0.0", httpPort, rpcPort);
        const int descriptionPort = running.httpServer->port();
        WATCH_LOG(sorel::log::LogLevel::INFO, "Started http server on port %d", descriptionPort);

        if (!announce) {
            return;
        }
        // Read once per restart, so all sessions of one start announce the same identifier.
        const std::string deviceId = deviceInfoProvider().unique_device_identifier;
        for (const std::string& address : addresses) {
            running.upnpServices.push_back(startUpnpService(address, deviceId, descriptionPort));
        }
    }

    static std::unique_ptr<services::UpnpService> startUpnpService(
        const std::string& address, const std::string& deviceId, int descriptionPort)
    {
        const std::string location
            = "http://" + address + ":" + std::to_string(descriptionPort) + "/Device.xml";
        auto session = services::UpnpService::start(address, deviceId, location, notificationType);
        SOREL_LOG_INFO("Started upnp service for ip: %s", address.c_str());
        return session;
    }

    std::shared_ptr<grpc::Service> service;
    HttpServer::DeviceInfoProvider deviceInfoProvider;
    // Fixed at construction, so the task reads it without a lock and a later setAddressWatchClock
    // does not reach this server.
    const WatchSchedule schedule;
    // Atomic because the loop condition reads it without holding wakeMutex.
    std::atomic<bool> stopRequested {false};
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::future<void> watchTask;
};

} // namespace

void setAddressWatchClock(WatchClock_t now, std::chrono::system_clock::duration period)
{
    const std::lock_guard lock(scheduleMutex);
    // With a null clock the given period is ignored too.
    configuredSchedule = now != nullptr ? WatchSchedule {now, period} : WatchSchedule {};
}

std::unique_ptr<Server> createServer(HttpServer::DeviceInfoProvider deviceInfoProvider,
    std::shared_ptr<grpc::Service> service, bool start, std::uint16_t grpcPort, std::uint16_t httpPort)
{
    auto server = std::make_unique<ServerImpl>(std::move(service), std::move(deviceInfoProvider));
    // Returns without waiting for the first check, so the services may not be up yet, and a
    // failure to start them shows only in the log.
    if (start) {
        server->start(grpcPort, httpPort);
    }
    return server;
}

} // namespace endpoint
