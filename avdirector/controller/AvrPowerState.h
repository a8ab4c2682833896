// The controller's power states. Kept in a header of its own: the power
// state machine, the code-to-text tables and the menus all name them.
#pragma once

#include "qelTypes.h"

enum AvrPowerState_t : UINT32 {
    AvrPowerState_ON = 0,
    AvrPowerState_STANDBY = 1,
    // Starting up and waiting for the controller-state service.
    AvrPowerState_STANDBY_to_ON = 2,
    // Going to standby with the QDM module rebooted, waiting for the
    // controller-state service to confirm.
    AvrPowerState_ON_to_STANDBY = 3,
    // Nothing in this version enters the last two.
    AvrPowerState_OVERTEMP = 4,
    AvrPowerState_UPGRADING = 5,
};
