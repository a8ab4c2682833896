// The UPnP device description: the fixed template filled with the device
// information, the gRPC port and the device's kinds of work, and the
// icons it lists with the routes they are served under.
#pragma once

#include "sorelioserver/services/HttpServer.h"

#include <string>
#include <vector>

namespace services::description {

using Icon = HttpServer::DeviceInformation::Icon;

// One listed icon and the path pattern it is to be served under.
struct IconRoute {
    std::string pattern;
    Icon icon;
};

struct Document {
    // Printed without an XML declaration, indented by tabs; texts are
    // escaped by the printer.
    std::string xml;
    // In the order of the icons; icons with neither a file extension nor
    // data are neither listed nor served.
    std::vector<IconRoute> icon_routes;
};

Document build(const HttpServer::DeviceInformation& info, int grpcPort);

// "Recording", "Stimuli" and "Filtering" for the capability bits that are
// set, joined by ";"; all three when no known bit is set.
std::string capability_text(int capabilities);

// The icon's bytes: its file read whole, or its data when it has no file.
// A file that cannot be opened: std::runtime_error "icon not found".
std::string icon_content(const Icon& icon);

} // namespace services::description
