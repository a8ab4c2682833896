// The room-correction server's configuration, compiled into the program.
// The server builds its property store from it (properties::fromString)
// and then puts the unit's name and device UUID into that store.
#pragma once

namespace endpoint {

// One JSON object: the device's identity and capabilities, its inputs,
// speakers, gain limits, filter topology and icon.
extern const char* const builtinConfiguration;

// The configuration's own device UUID; also the one the server uses when
// the unit's identity file cannot be read.
extern const char* const builtinDeviceUuid;

} // namespace endpoint
