// The controller's periodic flush of the file systems' buffers.
//
// The flush runs on a thread of its own: a sync() can take well over a
// hundred milliseconds on a busy machine, and the main loop, which must take
// a console command within its 25 ms heartbeat, never waits for it. The
// thread does nothing but sleep and flush; it touches no state of the
// controller, blocks every signal (SIGINT stays with the main thread) and
// ends with the process.
#pragma once

#include "qelTypes.h"

// Starts flushing every `periodMs` milliseconds. Calls after the first do
// nothing.
void startFlushThread(UINT32 periodMs);
