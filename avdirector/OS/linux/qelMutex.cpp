/*
 * Each call returns 0 at once, keeping no record of holders.
 */
#include "qelMutex.h"

int qelMutex_Init()
{
    return 0;
}

int qelMutex_Term()
{
    return 0;
}

int qelMutex_Lock(int /*id*/)
{
    return 0;
}

int qelMutex_Unlock(int /*id*/)
{
    return 0;
}

int qelMutex_TryLock(int /*id*/)
{
    return 0;
}
