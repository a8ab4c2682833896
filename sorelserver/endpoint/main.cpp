// sorelserver, the room-correction server: reads its command line, builds
// the endpoint service from the built-in configuration and the unit's
// identity files, and hands it to the server framework, which announces
// the unit on the LAN, serves its description and carries the gRPC
// service. The main thread then waits for SIGINT or SIGTERM, on which the
// server is stopped (its SSDP sessions say byebye) and the program ends.
#include "common/BuiltinConfiguration.h"
#include "common/Log.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/ServerStart.h"
#include "endpoint/StartUp.h"
#include "mso_client.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grpc/support/log.h>
#include <memory>
#include <pthread.h>
#include <string>

namespace {

constexpr const char* kDefaultLogLevel = "INFO";

void discardGrpcLog(gpr_log_func_args*) { }

void printBanner()
{
    std::printf("\n");
    std::printf("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    std::printf("!!   AVQ-1 Sorel Live server by QEL.   !!\n");
    std::printf("!!   Built %s, %s       !!\n", __TIME__, __DATE__);
    std::printf("!!   Sorel Live Bass Control Enabled.  !!\n");
    std::printf("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    std::printf("\n");
    std::fflush(stdout);
}

// The command line names WARN what the log names WARNING.
void setLogLevel(const std::string& name)
{
    sorel::log::setLogLevelFromString(name == "WARN" ? "WARNING" : name);
    if (sorel::log::currentLogLevel() != sorel::log::LogLevel::TRACE) {
        // The gRPC library's own messages only show at TRACE.
        gpr_set_log_function(discardGrpcLog);
    }
    SOREL_LOG(sorel::log::currentLogLevel(), "Log level set to %s", name.c_str());
}

// SIGINT and SIGTERM are blocked in every thread, so that the main thread
// alone takes them, in sigwait. Called before any thread is started.
sigset_t blockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

void printVolume()
{
    char* volume = mso_get("/volume");
    if (volume != nullptr) {
        std::printf("voljson3 = %s\n", volume);
        std::fflush(stdout);
        std::free(volume);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const sigset_t stopSignals = blockStopSignals();
    printBanner();

    CLI::App app {"Sorel IO AVQ-1 implementaion", ""};
    std::string logLevel = kDefaultLogLevel;
    app.add_option("-l,--log-level", logLevel, "Log level. Default is INFO.")
        ->check(CLI::IsMember({"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }

    setLogLevel(logLevel);
    printVolume();
    // Registered before the client connects; it fires once it has.
    mso_set_cb("/volume", mso_volume_callback, nullptr);

    try {
        const std::shared_ptr<properties::Props> props
            = properties::fromString(endpoint::builtinConfiguration);
        endpoint::startupPropsUpdate(*props);
        const auto handler = std::make_shared<RpcHandler>(props);
        std::unique_ptr<endpoint::Server> server = endpoint::startServer(handler);
        if (!server) {
            SOREL_LOG_FATAL("Failed to start server, port occupied ?");
            return -1;
        }
        SOREL_LOG_INFO("Server started listening on port %d...", server->port());

        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) { }
        SOREL_LOG_INFO("Signal %d received, stopping the server.", signal);
        server.reset();
    } catch (const std::exception& error) {
        SOREL_LOG_FATAL("Exception: %s", error.what());
        std::printf("%s\n", app.help().c_str());
        // Unlike a clean stop, a start that failed is reported as a failure.
        return 1;
    }
    return 0;
}
