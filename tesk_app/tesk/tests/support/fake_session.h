// A session table for the control server's tests. The fake session runs
// on a thread of its own, like the real one:
//  - a session message is echoed back, except type 99, which fails the
//    session as a raising message handler would;
//  - a script "x = = 1" fails with a syntax error, "error('boom')" with no
//    text, "slow" completes after 200 ms, anything else succeeds.
#pragma once

#include "tesk/tesk_session_ops.h"

#include <atomic>

namespace tesktest {

// Sessions created and deleted so far, for checks that none leaked.
extern std::atomic<int> fakeSessionsCreated;
extern std::atomic<int> fakeSessionsDeleted;
// When set, starting a session fails as a thread that cannot be created.
extern std::atomic<bool> fakeSessionStartFails;

// The table to hand the server (or the device).
const TESK__SessionOps* fakeSessionOps();

} // namespace tesktest
