/* tesk_test_transport: a transport plugin that takes the playback status and
 * artwork the platform sends, only logs that they arrived, and never raises
 * a transport control of its own. It keeps the standard listener list so
 * that sessions can still register for controls. */
#ifndef TESK_TEST_TRANSPORT_H
#define TESK_TEST_TRANSPORT_H

#include "tesk/tesk_device.h"

ZC__BEGIN_DECLS

/* config is the configuration's "transport" object; no key of it is read,
 * and get_info answers {"config": config}. A NULL allocator means the
 * default one. ZC__STATUS_OUT_OF_MEMORY, or the listener list's status. */
ZC__Status TESK__test_transport_plugin_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__TransportPlugin** out_transport) ZC__MUST_CHECK;
/* NULL does nothing. */
void TESK__test_transport_plugin_delete(TESK__TransportPlugin* transport);

ZC__END_DECLS

#endif
