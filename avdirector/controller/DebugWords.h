// What the debug words' handlers share (DebugCommands.cpp, DebugStatusWords.cpp,
// DebugAudioWords.cpp): their return values, the console's number readers
// and the flag files.
#pragma once

#include "ConsoleNumbers.h"

namespace debugwords {

// A handler returns kConsumed when it took the line, whatever came of it,
// and kForward to let the dispatcher try its next handler.
constexpr int kConsumed = 0;
constexpr int kForward = 1;

// The readers of a number at a fixed place after the word.
using consolenumbers::absentAt;
using consolenumbers::decimalAt;
using consolenumbers::finiteAt;
using consolenumbers::hexadecimalAt;
using consolenumbers::hexadecimalPairAt;
using consolenumbers::nextDecimal;

// Creates an empty flag file (only its presence counts) or reports why it
// cannot, as touch would; no shell is involved.
void touchFlagFile(const char* path);

} // namespace debugwords
