// Helpers for the tests of endpoint::createServer: reading its start-up
// from the log and the gRPC port from the description.
#pragma once

#include "support/LogWatch.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace endpoint::testing {

inline const std::string grpcStarted = "INFO [runChangedIpJob] Started gRPC server on port ";
inline const std::string httpStarted = "INFO [runChangedIpJob] Started http server on port ";
inline const std::string upnpStarted = "INFO [startUpnpService] Started upnp service for ip: ";

// The lines of one full start for addresses, in order: gRPC, HTTP, one
// SSDP session per address. Waits until the count-th such start is
// complete and returns its gRPC port.
inline std::optional<int> wait_for_start(sorel::log::testing::LogWatch& log,
    const std::vector<std::string>& addresses, std::chrono::milliseconds timeout, std::size_t count = 1)
{
    if (!log.wait_for(upnpStarted + addresses.back(), timeout, count)) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        lines.push_back(line.text);
    }
    // The last start is the block that ends in the last SSDP line.
    std::size_t end = lines.size();
    while (end > 0 && lines[end - 1] != upnpStarted + addresses.back()) {
        --end;
    }
    if (end < addresses.size() + 2) {
        return std::nullopt;
    }
    const std::size_t begin = end - addresses.size() - 2;
    if (lines[begin].rfind(grpcStarted, 0) != 0 || lines[begin + 1] != httpStarted + "8080") {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (lines[begin + 2 + i] != upnpStarted + addresses[i]) {
            return std::nullopt;
        }
    }
    return std::stoi(lines[begin].substr(grpcStarted.size()));
}

// The text of sorelns:X_port in a description.
inline std::string described_port(const std::string& xml)
{
    const std::string open = "<sorelns:X_port>";
    const auto begin = xml.find(open);
    if (begin == std::string::npos) {
        return "";
    }
    const auto end = xml.find('<', begin + open.size());
    return xml.substr(begin + open.size(), end - begin - open.size());
}

} // namespace endpoint::testing
