// The two fields of the device the server reads, for the server's tests.
#include "fake_device.h"

#include "tesk/tesk_device.h"

TESK__Log* TESK__device_get_log(TESK__Device* device)
{
    return device->log;
}

TESK__Info* TESK__device_get_info(TESK__Device* device)
{
    return device->info;
}
