// Runs a shell command of the server's own configuration.
#pragma once

#include <string>

namespace utility {

// Runs command through the system shell and, when output is given, appends
// what the command writes on its standard output (its standard error goes
// to the server's). Returns the wait status as pclose reports it: 0 for
// success, an exit code n as n * 256, -1 when the command cannot be
// started. Never throws for a failing command; it logs it.
//
// The command must come from the server's own configuration: nothing a
// peer sends may reach it.
int execCommand(const std::string& command, std::string* output = nullptr);

} // namespace utility
