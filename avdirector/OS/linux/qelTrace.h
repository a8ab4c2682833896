// Trace output: every text the controller prints goes through qelTrace.
//
// A call names one or more levels; the module mask chosen at run time names
// the levels that are shown. Console output and errors are always shown,
// errors in red. Each line is flushed at once, and a line feed at the end of
// a line gets a carriage return after it, because the console keyboard keeps
// the terminal in raw mode, where the terminal no longer adds one.
#pragma once

#include <cstddef>

// Levels and mask bits; one set of numbers serves both.
constexpr int qelTrace_LEVEL_NONE = 0x0;
constexpr int qelTrace_FLUSH = 0x01;
constexpr int qelTrace_TIME = 0x02; // mask bit only: time stamp in front of each line
constexpr int qelTrace_CONSOLE = 0x04; // always shown
constexpr int qelTrace_ERROR = 0x08; // always shown, in red
constexpr int qelTrace_LEVEL_I2C = 0x10;
constexpr int qelTrace_LEVEL_ALPHA = 0x20;
constexpr int qelTrace_SYSTEM = 0x40;
constexpr int qelTrace_CONTROL = 0x80;
constexpr int qelTrace_HDMI = 0x100;
constexpr int qelTrace_MUTE = 0x200;
constexpr int qelTrace_HOST = 0x400;
constexpr int qelTrace_NIC = 0x800;
constexpr int qelTrace_QUEUES = 0x1000;
constexpr int qelTrace_COMMENT = 0x2000;
constexpr int qelTrace_VOLUME = 0x4000;
constexpr int qelTrace_IMPLEMENTED_TRACES = 0x7FF0;

// Size of the one line buffer, terminator included: no printed line, colour
// codes and line end included, is longer than QEL_TRACE_LINE_SIZE - 1 bytes.
constexpr std::size_t QEL_TRACE_LINE_SIZE = 1024;

// Prints one formatted text when any of `level`'s bits is shown. Returns the
// number of characters written, or 0 when the level is not shown. Text that
// comes from outside the program goes in as an argument of "%s", never as the
// format.
int qelTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void qelTrace_setModuleMask(int mask);
void qelTrace_getModuleMask(int* mask);

// The enumerator name of an ErrorCode_t value, such as
// "ErrorCode_I2C_READ_ERROR"; "Unenumerated error" for any other number.
const char* qelTrace_errorToString(int code);

// Directs the trace to standard output ("stdout..."), standard error
// ("stderr...") or a file opened for writing. Returns 0, or -1 when the file
// cannot be opened.
int qelTrace_init(const char* fileName);
// Closes a trace file opened by qelTrace_init; the next line goes to stdout.
void qelTrace_term();

// Not supported in this version: each prints a line saying so and returns 0.
int qelTrace_setMaxTraceLength(unsigned length);
int qelTrace_GetBufferData(char** data1, unsigned* size1, char** data2, unsigned* size2);
