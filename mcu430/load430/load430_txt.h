// The TI-TXT firmware file: address lines ("@14400"), lines of hexadecimal
// byte pairs separated by spaces, and the end mark "q". The parser turns it
// into a list of memory segments in file order, each a start address with a
// contiguous run of bytes; load430 erases, writes and checksums that list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

struct sMSPMemorySegment {
    std::uint32_t ui32MemoryStartAddr = 0;
    std::uint32_t ui32MemoryLength = 0; // number of bytes; 0 for an address line with no data
    std::uint8_t* ui8Buffer = nullptr; // owned, ui32MemoryLength bytes
    sMSPMemorySegment* pNextSegment = nullptr;
};
using tMSPMemorySegment = sMSPMemorySegment;

// The segment list of a TI-TXT file, or nullptr when the file cannot be read
// or is malformed; then `error`, when given, says why, naming the file line.
// The caller owns the list and frees it with load430_cleanUpPointer.
tMSPMemorySegment* load430_parseTextFile(const char* filepath, std::string* error = nullptr);
// The same from an open stream (the fuzz target reads from memory).
tMSPMemorySegment* load430_parseTextStream(std::FILE* file, std::string* error = nullptr);

// Frees every segment and its bytes; nullptr is accepted.
void load430_cleanUpPointer(tMSPMemorySegment* tFirstLoc);

// The text without leading and trailing white space (space, tab, newline,
// carriage return, vertical tab, form feed).
std::string_view trimString(std::string_view str);
// How many byte tokens (exactly two hexadecimal digits, either case) a data
// line holds when split at single spaces; other tokens are not counted.
unsigned getLineElements(std::string_view line);
// Writes the line's byte tokens, in order, to `origString`, at most as many
// as it has room for; returns how many were written.
std::size_t appendNewLine(std::span<std::uint8_t> origString, std::string_view line);
// The text of a trimmed address line's address: hexadecimal digits taken
// from the end backwards (never the "@" in front), 4 of them for lines
// shorter than 6 characters and 5 otherwise, other characters skipped,
// missing leading digits '0'. "@0014400" gives "14400".
std::string conditionAddress(std::string_view line);

// A segment list from sections lying back to back in `eprom`: section i
// starts at eprom_address[i] and has eprom_length_of_sections[i] bytes.
// nullptr when memory runs out.
tMSPMemorySegment* load430_parseSRecordArray(unsigned eprom_sections, const std::uint32_t* eprom_address,
    const std::uint32_t* eprom_length_of_sections, const std::uint8_t* eprom);

// The boot loader's 32-byte password from a file of byte-token lines, all
// lines' tokens in order; tokens past the 32nd are not used. When the file
// does not exist it says so and the password of an erased device (32 bytes
// 0xFF) is used. False when the file exists but cannot be read.
inline constexpr std::size_t BSL_PASSWORD_SIZE = 32;
bool load430_parsePasswordFile(const char* passwordfile, std::uint8_t (&password)[BSL_PASSWORD_SIZE]);
