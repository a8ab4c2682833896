// Calls into parts of the controller whose code has not landed yet.
//
// Those parts are entered through their real names already, so that the
// code that calls them is complete and testable now. Until each is built,
// its entry points do nothing but note here that they were called, with
// their arguments, in the form "name(arg, arg)". Each such entry point says
// in its own file that it awaits its code.
#pragma once

#include <string>
#include <vector>

void pendingCalls_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns the calls noted since the last take, oldest first, and forgets them.
std::vector<std::string> pendingCalls_take();
