// The console keyboard and the console print helpers.
//
// The console is standard input in raw mode: keys arrive one at a time,
// without Enter, and Ctrl-C arrives as the byte 3 instead of raising SIGINT.
// The saved terminal settings come back at every exit, normal or by SIGINT.
#pragma once

#include "qelTypes.h"

// Console key codes.
constexpr char BACKSPACE_KEY = 8;
constexpr char DELETE_KEY = 0x7F;
constexpr char ENTER_KEY = 13;
constexpr char ESCAPE_KEY = 27;

// Console channels; both mean standard input here.
enum LPC_UartChannel_t { UART0 = 0, UART1 = 1 };

// The first call saves the terminal settings of standard input, arranges for
// them to come back at exit and switches standard input to raw mode; later
// calls do nothing. Returns 0.
int UART_Init(LPC_UartChannel_t channel);
// Restores the saved settings at once and forgets raw mode. Returns 0.
int UART_Terminate(LPC_UartChannel_t channel);
// Restores the saved settings from inside a signal handler: only
// async-signal-safe calls, nothing else touched.
void UART_RestoreTerminalFromSignal();

// Whether standard input has a byte ready, without waiting.
int kbhit();
// Takes one pending key from standard input without waiting; false when none
// is ready or input has ended.
bool UART_CheckStdinForChar(char* ch);
bool UART_GetCharByInterrupt(LPC_UartChannel_t DevNum, char* ch);

// Console print helpers, all at console level. The s... forms take a printf
// format whose text must stay within 99 characters (longer text is cut);
// sDbgPrint and DbgPrint put the millisecond clock in front.
void sDbgPrint(bool ENABLE_PRINT, const char* format, ...) __attribute__((format(printf, 2, 3)));
void sDbgPrintnl(bool ENABLE_PRINT, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DbgPrint(bool ENABLE_PRINT, const char* STRING);
void DbgPrintnl(bool ENABLE_PRINT, const char* STRING);
void sConPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConPrint(const char* STRING);
