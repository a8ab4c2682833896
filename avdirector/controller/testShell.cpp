#include "testShell.h"

#include "qelTrace.h"

#include <cstdlib>

void testShell()
{
    qelTrace(qelTrace_ERROR, "testShell(): the hardware test shell (-test) is not built yet.\n");
    std::exit(EXIT_FAILURE);
}
