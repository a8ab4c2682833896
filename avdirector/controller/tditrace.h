// An in-memory event recorder for timing analysis. Code marks points with
// printf-style texts, each stamped with the time in microseconds, into one
// 4 MB buffer; tditrace_exit turns the buffer into a TimeDoctor (.tdi) text
// file, which a viewer shows as events on a time line and as named values
// ("name=value" marks) over time.
//
// The program does not start the recorder: its hooks below are empty in
// this version. The functions are complete and may be wired to them.
//
// tditrace may be called from any thread; tditrace_init and tditrace_exit
// are called once each, before the first mark and after the last.
#pragma once

#define TIMEDOCTOR_INIT()
#define TIMEDOCTOR_TRACE(...)
#define TIMEDOCTOR_EXIT(file)

constexpr int TRACEBUFFERSIZE = 4 * 1024 * 1024;

// 0, or -1 when the buffer cannot be had.
int tditrace_init();
// One mark: the text (at most 255 characters; tabs become blanks, since
// the buffer separates its fields by tabs) with the time. Dropped without a
// buffer or once the buffer is full.
void tditrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the .tdi file and frees the buffer.
void tditrace_exit(const char* fileName);

// Where the marks take their time from, in microseconds: the time of day
// unless a test puts a clock of its own here (null restores the time of
// day). The clock may be called from several threads at once.
using tditrace_ClockSource_t = long long (*)();
void tditrace_setClockSource(tditrace_ClockSource_t source);
