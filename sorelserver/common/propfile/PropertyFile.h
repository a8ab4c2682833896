// Property stores backed by a JSON file: a writable one whose changes a
// saver thread writes back, and a read-only one. Both offer everything a
// properties::Props offers.
//
// The saver checks for changes every 20 ms and writes the whole document,
// indented by two spaces and followed by a newline, in one pass however
// many changes were made. It writes a new file beside the property file and
// renames it over the old one, so the file is always either the old or the
// new document; mode (and owner, where permitted) are kept, and a symbolic
// link is followed to its target. A store is destroyed with one last pass.
// A file that could not be read, or was no valid JSON, is never
// overwritten.
#pragma once

#include "common/Props.h"

#include <memory>
#include <string>

namespace properties {

// A writable store on the file, loaded, with its saver running. An empty
// path throws std::runtime_error "empty path given"; a missing file
// "property file not found: <path>"; content that is no JSON the JSON
// library's parse error. Without throwOnError, an empty path gives an empty
// pointer, and a missing or unreadable file a store whose document is null.
std::shared_ptr<Props> open(const std::string& path, bool throwOnError);

// The same, read-only and without a saver: the file is never written.
std::shared_ptr<Props> openReadOnly(const std::string& path, bool throwOnError);

} // namespace properties
