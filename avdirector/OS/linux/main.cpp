// avDirector, the controller of the AV processor.
//
// The program starts in one of its modes: the controller (no option, or only
// -tl and -fw_hdmi), the hardware test shell (-test) or the console relay
// (-relay). Every mode ends the process itself; main never returns.
#include "SysUi.h"
#include "avDirector.h"
#include "qelTrace.h"

#include <csignal>

int main(int argc, char* argv[])
{
    qelTrace(qelTrace_CONSOLE, "\n\n%s\n",
        "******************************************************************************");
    qelTrace_setModuleMask(qelTrace_SYSTEM | qelTrace_HOST | qelTrace_NIC);

    struct sigaction action { };
    action.sa_handler = sigint_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);

    processArgs(argc, argv);

    // Only the controller modes come back from processArgs.
    takeControllerLock();
    if (sProgramHDMI != 0) {
        qelTrace(qelTrace_CONSOLE,
            TEXT_MAGENTA "SKIPPING CALL TO createSharedResources() to program HDMI." TEXT_RESET "\n");
    } else {
        createSharedResources();
    }
    start_SysUi();
}
