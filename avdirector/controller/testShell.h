// The hardware test shell, started by the command-line option "-test".
#pragma once

// Runs the shell; never returns. Until the shell is built it says so and ends
// the process.
[[noreturn]] void testShell();
