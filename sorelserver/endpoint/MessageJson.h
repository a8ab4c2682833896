// The JSON files the server leaves in /dev/shm for the controller and for
// a person looking at the unit: one protocol message each, printed
// indented, with every scalar field (defaults included), enumerations by
// name and field names as the schema writes them.
#pragma once

#include "filter_slot.pb.h"

#include <google/protobuf/message.h>
#include <string>

namespace endpoint {

// The message as such a file holds it.
std::string messageJson(const google::protobuf::Message& message);

// Replaces the file at path whole with the message's JSON. False when it
// could not be written; the old file then stays as it was.
bool writeMessageJson(const std::string& path, const google::protobuf::Message& message);

// A slot as messageJson gives it (maps in ascending key order), with the
// memory of its largest cell rather than of the whole slot: the library's
// printer keeps a node of a few hundred bytes per value printed while it
// fills in default values, which for a slot near the image limit is half a
// gigabyte. So the slot's own layers (sections, rates, cells) are written
// here, and only its small messages (the info, each cell, each gain and
// delay) go through the printer.
std::string slotJson(const sio::endpoint::FilterSlot& slot);

// writeMessageJson for a slot, through slotJson.
bool writeSlotJson(const std::string& path, const sio::endpoint::FilterSlot& slot);

} // namespace endpoint
