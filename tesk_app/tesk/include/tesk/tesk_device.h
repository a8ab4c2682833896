/* tesk_device: the network-audio endpoint as one object.
 *
 * The device owns an event loop and, on it, the info dictionary, the
 * discovery service and the control server. */
#ifndef TESK_DEVICE_H
#define TESK_DEVICE_H

#include "tesk/tesk_info.h"
#include "tesk/tesk_log.h"

ZC__BEGIN_DECLS

typedef struct TESK__Device TESK__Device;

/* The fields never change after creation; any thread. */
TESK__Log* TESK__device_get_log(TESK__Device* device);
TESK__Info* TESK__device_get_info(TESK__Device* device);

ZC__END_DECLS

#endif
