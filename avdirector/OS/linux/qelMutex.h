// Numbered locks of the controller.
//
// The controller runs on one thread, so in this version the locks are empty
// operations that always succeed. Callers still take and release them around
// the work they guard, so that a build with one real mutex per number is
// correct. Nesting follows one order: the board lock, then a bus lock, then
// the trace lock.
#pragma once

enum {
    QEL_I2C0_MUTEX = 0, // I2C transfers on bus 0
    QEL_I2C1_MUTEX = 1, // I2C transfers on buses 1 and 2, the VRX two-phase read
    QEL_I2C2_MUTEX = 2, // defined; the bus drivers take number 1 for bus 2
    QEL_BS_MUTEX = 3, // the board controller's hardware access
    ZIDU_AVCTRL_INPUT_MUTEX = 4, // input switching of the AV controller
    TRACE_MUTEX = 5, // one trace line
    MAX_NUM_MUTEXES = 6,
};

int qelMutex_Init();
int qelMutex_Term();
int qelMutex_Lock(int id);
int qelMutex_Unlock(int id);
int qelMutex_TryLock(int id);
