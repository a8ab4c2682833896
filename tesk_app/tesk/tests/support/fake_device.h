// A stand-in for the device, for the tests that drive the control server
// alone (fake_device.cpp supplies the two fields the server reads); the
// device's own tests use the real device.
#pragma once

#include "tesk/tesk_info.h"
#include "tesk/tesk_log.h"

struct TESK__Device {
    TESK__Log* log;
    TESK__Info* info;
};
