// Shared types of the controller: fixed-width integer names, the success
// value, the early-return helper and the terminal colour sequences that the
// program's texts are built from.
#pragma once

#include <cstdint>

typedef std::uint8_t UINT8;
typedef std::uint16_t UINT16;
typedef std::uint32_t UINT32;
typedef std::int8_t INT8;
typedef std::int16_t INT16;
typedef std::int32_t INT32;

constexpr int NO_ERROR = 0;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Stops a sequence of steps at the first failure: returns `result` from the
// calling function when `condition` holds.
#define RETIF(condition, result)                                                                             \
    do {                                                                                                     \
        if (condition) {                                                                                     \
            return (result);                                                                                 \
        }                                                                                                    \
    } while (0)

// ANSI colour sequences. They are macros so that they join string literals
// at compile time, as in TEXT_RED "failed" TEXT_RESET.
#define TEXT_RESET "\033[0m"
#define TEXT_BLACK "\033[30m"
#define TEXT_RED "\033[31m"
#define TEXT_GREEN "\033[32m"
#define TEXT_YELLOW "\033[33m"
#define TEXT_BLUE "\033[34m"
#define TEXT_MAGENTA "\033[35m"
#define TEXT_CYAN "\033[36m"
#define TEXT_WHITE "\033[37m"
#define TEXT_BOLDBLACK "\033[1m" TEXT_BLACK
#define TEXT_BOLDRED "\033[1m" TEXT_RED
#define TEXT_BOLDGREEN "\033[1m" TEXT_GREEN
#define TEXT_BOLDYELLOW "\033[1m" TEXT_YELLOW
#define TEXT_BOLDBLUE "\033[1m" TEXT_BLUE
#define TEXT_BOLDMAGENTA "\033[1m" TEXT_MAGENTA
#define TEXT_BOLDCYAN "\033[1m" TEXT_CYAN
#define TEXT_BOLDWHITE "\033[1m" TEXT_WHITE
