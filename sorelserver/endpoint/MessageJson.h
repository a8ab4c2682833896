// The JSON files the server leaves in /dev/shm for the controller and for
// a person looking at the unit: one protocol message each, printed
// indented, with every scalar field (defaults included), enumerations by
// name and field names as the schema writes them.
#pragma once

#include <google/protobuf/message.h>
#include <string>

namespace endpoint {

// The message as such a file holds it.
std::string messageJson(const google::protobuf::Message& message);

// Replaces the file at path whole with the message's JSON. False when it
// could not be written; the old file then stays as it was.
bool writeMessageJson(const std::string& path, const google::protobuf::Message& message);

} // namespace endpoint
