// The files of the filter store: a slot's "filter.bin" (an 8-byte mark,
// then the slot's FilterSlot in protobuf binary encoding) and the bare
// "section_N.bin" files, and the way both are replaced on disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <google/protobuf/message.h>
#include <string_view>

namespace filter {

// The mark at the start of every "filter.bin".
inline constexpr std::array<std::uint8_t, 8> filterFileMark {0xA6, 0x0B, 0x2C, 0x32, 0xA4, 0xAD, 0x43, 0x82};

// Parses the content of a "filter.bin" into message. Throws
// std::runtime_error "failed to read filter header" (fewer than 8 bytes),
// "filter header error" (another mark) or "failed to parse filter".
void decodeFilterFile(std::string_view bytes, google::protobuf::Message& message);

enum class ReplaceResult {
    replaced,
    cannotOpen, // no temporary file could be made beside the target
    cannotWrite, // writing, syncing or renaming failed; the target is untouched
};

// Writes head and body to a temporary file in the target's folder and
// renames it over the target, so the previous file stays whole until the
// new one is complete. The temporary name begins with a point, which
// neither "filter.bin" nor a section file name does.
ReplaceResult replaceFile(const std::filesystem::path& target, std::string_view head, std::string_view body);

} // namespace filter
