#include "FlushThread.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

void startFlushThread(UINT32 periodMs)
{
    static std::once_flag started;
    std::call_once(started, [periodMs] {
        // The new thread inherits the signal mask in force when it is made.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([periodMs] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
                sync();
            }
        }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    });
}
