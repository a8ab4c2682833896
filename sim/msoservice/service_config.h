// The stand-in's configuration file: what the service remembers of the unit
// and which console commands it answers the controller with.
//
//   {
//     "document": {"volume": -35, "muted": false, "input": "h1"},
//     "powerOnVolume": -35,
//     "volumeStep": 1,
//     "replay": ["h1"],
//     "remote": {"6": "volume up", "66": "zaph"}
//   }
//
// - "document": the controller-state document the service starts with
//   (default {}).
// - "powerOnVolume": the volume the start-up replay sets with "mv" (default:
//   the document's "/volume", else -40).
// - "volumeStep": dB per remote volume key (default 1).
// - "replay": console commands sent at start-up between the "mv" and the
//   closing "smute on" or "smute off" (default none).
// - "remote": console commands per remote command number (0 to 110), added
//   to or replacing the built-in table. Besides plain console commands these
//   actions are known: "volume up", "volume down" (an "mv" one step from the
//   document's volume), "mute on", "mute off", "mute toggle" ("smute on" or
//   "smute off", and "/muted" in the document), "power toggle" ("power on"
//   or "power down" by the document's "/powerIsOn").
// Every other key is an error, so that a misspelt one is not silently lost.
#ifndef MSOSERVICE_SERVICE_CONFIG_H
#define MSOSERVICE_SERVICE_CONFIG_H

#include "json.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace msoservice {

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ServiceConfig {
    Json document;
    std::optional<double> powerOnVolume;
    double volumeStep = 1.0;
    std::vector<std::string> replay;
    std::map<int, std::string> remote;
};

// The built-in configuration: an empty document and the built-in remote table.
ServiceConfig defaultConfig();

// Throw ConfigError naming what is wrong.
ServiceConfig parseConfig(const std::string& text);
ServiceConfig loadConfig(const std::string& path);

} // namespace msoservice

#endif // MSOSERVICE_SERVICE_CONFIG_H
