// What the controller-state client's API half (mso_client.cpp) and its
// connection half (mso_connection.cpp) share. Not for users of the client.
#ifndef MSO_CLIENT_INTERNAL_H
#define MSO_CLIENT_INTERNAL_H

#include "mso_client.h"

#include <string>
#include <string_view>

namespace mso {

// Handles one whole message from the service ("mso {...}", "msoupdate
// [...]"); anything else is ignored. Runs on the service thread.
void processMessage(std::string_view message);

// mso_get and mso_set_cb without starting the client, for tests that feed
// messages straight to processMessage.
char* printValue(const char* path);
void addCallback(const char* path, mso_change_callback cb, void* opaque);

// The "changemso" message that replaces the value at path with value.
std::string formatChange(const char* path, const char* value);

// Queues a message for the service; dropped while no connection is up.
void queueWrite(std::string text);

// The connection is up: "getmso" becomes the first message to send.
void connectionUp();

// The connection is gone: unsent writes and the local document are dropped
// (without callbacks).
void connectionDown();

// Takes the next message to send. more tells whether others wait behind it.
bool takeOutgoing(std::string& text, bool& more);
bool hasOutgoing();

// Waits up to timeoutMs, or less when a write is queued meanwhile.
void waitForWork(unsigned timeoutMs);

// Starts the service thread (mso_connection.cpp); called once.
void startServiceThread();

} // namespace mso

#endif // MSO_CLIENT_INTERNAL_H
