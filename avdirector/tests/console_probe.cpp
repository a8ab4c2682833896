// Uses the console keyboard the way the controller does, for tests that
// drive it from a pseudo-terminal:
//
//   console_probe signal   raw mode, SIGINT handler installed; prints "ready"
//                          and waits for SIGINT
//   console_probe keys     raw mode; prints "key N" for each key until "q",
//                          then exits normally
//   console_probe eof      three non-waiting key reads; prints each result
#include "avDirector.h"
#include "qelUart.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

namespace {

void say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void waitForInput()
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    select(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr);
}

int waitForSigint()
{
    struct sigaction action { };
    action.sa_handler = sigint_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    UART_Init(UART0);
    say("ready\n");
    for (;;) {
        pause();
    }
}

int echoKeys()
{
    UART_Init(UART0);
    say("ready\n");
    for (;;) {
        waitForInput();
        char key = 0;
        while (UART_CheckStdinForChar(&key)) {
            std::printf("key %d\n", key);
            std::fflush(stdout);
            if (key == 'q') {
                return 0;
            }
        }
    }
}

int readAtEnd()
{
    for (int i = 0; i < 3; ++i) {
        char key = 'x';
        say(UART_CheckStdinForChar(&key) ? "true\n" : "false\n");
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "signal") == 0) {
        return waitForSigint();
    }
    if (argc == 2 && std::strcmp(argv[1], "keys") == 0) {
        return echoKeys();
    }
    if (argc == 2 && std::strcmp(argv[1], "eof") == 0) {
        return readAtEnd();
    }
    std::fputs("usage: console_probe signal|keys|eof\n", stderr);
    return 2;
}
