// What sorelserver's main does before it creates the endpoint service:
// the unit's identity files go into the property store built from the
// built-in configuration.
#pragma once

#include "common/Props.h"

#include <string>

namespace endpoint {

inline constexpr const char* kUnitNameFile = "/var/lib/verdane/unitname.txt";
inline constexpr const char* kDeviceUuidFile = "/var/lib/verdane/slid.txt";

// Puts the unit name (the first line of kUnitNameFile, "(No Name)" when the
// file cannot be opened; bytes that are not UTF-8 become U+FFFD as
// sorel::text::validUtf8 says) under "deviceInfo/name" and the device UUID (the
// first line of kDeviceUuidFile) under "deviceInfo/unique_device_identifier".
// A UUID file that is missing, empty or not of the 8-4-4-4-12 hexadecimal
// form is logged at ERROR and the built-in UUID is used instead, so that
// the device description always has one.
void startupPropsUpdate(properties::Props& store);

// True for 36 characters of 8-4-4-4-12 hexadecimal digits, either case;
// white space after them is allowed (a line end left in the file).
bool isDeviceUuid(const std::string& text);

} // namespace endpoint
