// The system's power state, as the power state machine keeps it.
#pragma once

#include "qelTypes.h"

enum AvrPowerState_t : INT32 {
    AvrPowerState_ON = 0,
    AvrPowerState_STANDBY = 1,
    // Starting up, waiting for the controller-state service.
    AvrPowerState_STANDBY_to_ON = 2,
    // Going to standby with the QDM module rebooted, waiting for the
    // controller-state service.
    AvrPowerState_ON_to_STANDBY = 3,
    AvrPowerState_OVERTEMP = 4,
    AvrPowerState_UPGRADING = 5,
};
