// Stand-ins for the device and the scripting sessions, so that the control
// server can be driven end to end before those exist in this tree. The
// fake session runs on a thread of its own, like the real one:
//  - a session message is echoed back, except type 99, which fails the
//    session as a raising message handler would;
//  - a script "x = = 1" fails with a syntax error, "error('boom')" with no
//    text, "slow" completes after 200 ms, anything else succeeds.
#pragma once

#include "tesk/tesk_info.h"
#include "tesk/tesk_log.h"

#include <atomic>

// Only the server's own tests use this stand-in (fake_device.cpp); the
// device's tests use the real device.
struct TESK__Device {
    TESK__Log* log;
    TESK__Info* info;
};

namespace tesktest {

// Sessions created and deleted so far, for checks that none leaked.
extern std::atomic<int> fakeSessionsCreated;
extern std::atomic<int> fakeSessionsDeleted;
// When set, TESK__session_start fails as a thread that cannot be created.
extern std::atomic<bool> fakeSessionStartFails;

} // namespace tesktest
