// The board lock (QEL_BS_MUTEX) held from opening a backplane switch channel
// to closing it, so that no other access finds a channel open it did not ask for.
#pragma once

#include "qelMutex.h"

class SlotLock {
public:
    SlotLock() { (void)qelMutex_Lock(QEL_BS_MUTEX); } // a lock that cannot fail on one thread
    ~SlotLock() { (void)qelMutex_Unlock(QEL_BS_MUTEX); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};
