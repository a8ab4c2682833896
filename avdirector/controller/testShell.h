// The hardware test shell, started by the command-line option "-test".
#pragma once

// Reads one command a line from standard input and runs it; never returns:
// "q" (or the end of input) ends the process with status 103.
[[noreturn]] void testShell();
