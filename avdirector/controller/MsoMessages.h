// The messages to the controller-state service on /mq__mso.
//
// Awaiting the controller-state messages' code. So far this holds the one
// builder the QDM link calls, which only notes its call (PendingCalls.h).
#pragma once

#include "qelErrors.h"

// Sends "init" with `cmd` ("null", or a JSON text) to the service.
ErrorCode_t sendMsoInit(const char* cmd);
