#include "qelUart.h"

#include "qelTimer.h"
#include "qelTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Buffers of the print helpers: the clock, the formatted text, both joined.
char lpcUartTimeStr[12];
char lpcUartStr[100];
char lpcUartCombo[120];

bool sUartInitDone = false;
termios sOritginalTerminalControl {};
// Points at the saved settings while raw mode is in force. The SIGINT handler
// reads it, so it is written only after the settings it points to are saved.
termios* volatile spOTermControl = nullptr;

void reset_terminal_mode()
{
    UART_Terminate(UART0);
}

void printCombined(bool withTime, const char* text)
{
    lpcUartTimeStr[0] = '\0';
    if (withTime) {
        std::snprintf(lpcUartTimeStr, sizeof lpcUartTimeStr, "%u:", TIMER_getSystemTime());
    }
    std::snprintf(lpcUartCombo, sizeof lpcUartCombo, "%s%s", lpcUartTimeStr, text);
    qelTrace(qelTrace_CONSOLE, "%s", lpcUartCombo);
}

__attribute__((format(printf, 2, 0))) void printFormatted(bool withTime, const char* format, va_list args)
{
    std::vsnprintf(lpcUartStr, sizeof lpcUartStr, format, args);
    printCombined(withTime, lpcUartStr);
}

} // namespace

int UART_Init(LPC_UartChannel_t /*channel*/)
{
    if (sUartInitDone) {
        return 0;
    }
    sUartInitDone = true;
    // Standard input that is not a terminal (a pipe, a file) has no settings
    // to save or change; it is read as it is.
    if (tcgetattr(STDIN_FILENO, &sOritginalTerminalControl) != 0) {
        return 0;
    }
    std::atexit(reset_terminal_mode);
    termios raw = sOritginalTerminalControl;
    cfmakeraw(&raw);
    spOTermControl = &sOritginalTerminalControl;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    return 0;
}

int UART_Terminate(LPC_UartChannel_t /*channel*/)
{
    if (spOTermControl != nullptr) {
        tcsetattr(STDIN_FILENO, TCSANOW, spOTermControl);
        spOTermControl = nullptr;
    }
    return 0;
}

void UART_RestoreTerminalFromSignal()
{
    termios* saved = spOTermControl;
    if (saved != nullptr) {
        tcsetattr(STDIN_FILENO, TCSANOW, saved);
    }
}

int kbhit()
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    timeval noWait {0, 0};
    return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &noWait) > 0 ? 1 : 0;
}

bool UART_CheckStdinForChar(char* ch)
{
    UART_Init(UART0);
    if (kbhit() == 0) {
        return false;
    }
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) {
        return false;
    }
    *ch = key;
    return true;
}

bool UART_GetCharByInterrupt(LPC_UartChannel_t /*DevNum*/, char* ch)
{
    return UART_CheckStdinForChar(ch);
}

void sDbgPrint(bool ENABLE_PRINT, const char* format, ...)
{
    if (!ENABLE_PRINT) {
        return;
    }
    va_list args;
    va_start(args, format);
    printFormatted(true, format, args);
    va_end(args);
}

void sDbgPrintnl(bool ENABLE_PRINT, const char* format, ...)
{
    if (!ENABLE_PRINT) {
        return;
    }
    va_list args;
    va_start(args, format);
    printFormatted(false, format, args);
    va_end(args);
}

void DbgPrint(bool ENABLE_PRINT, const char* STRING)
{
    if (ENABLE_PRINT) {
        printCombined(true, STRING);
    }
}

void DbgPrintnl(bool ENABLE_PRINT, const char* STRING)
{
    if (ENABLE_PRINT) {
        printCombined(false, STRING);
    }
}

void sConPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printFormatted(false, format, args);
    va_end(args);
}

void ConPrint(const char* STRING)
{
    printCombined(false, STRING);
}
