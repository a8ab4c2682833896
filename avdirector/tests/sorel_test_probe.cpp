// Runs the room-correction self-test: each line "start" on standard input
// releases runs of the test thread with startSorelTestThread(3); the end of
// input ends the program (and the thread).
#include "qelTrace.h"
#include "sorelTestCode.h"

#include <cstdio>
#include <cstring>

int main()
{
    (void)qelTrace_init("stdout"); // stdout is where the test reads
    qelTrace_setModuleMask(qelTrace_SYSTEM);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "start", 5) == 0) {
            startSorelTestThread(3);
        }
        std::fflush(stdout);
    }
    return 0;
}
