/*
 * Formats a message into a string sized by a dry run, prints it in one printf call, coloured or
 * plain, and flushes.
 */
#include "endpoint/ConsoleTrace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void consolePrint(ConsoleColour colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // Each vsnprintf consumes its argument list, so measuring needs a copy of its own.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);

    if (colour == ConsoleColour::None) {
        std::printf("%s\n", text.c_str());
    } else {
        std::printf("\033[%dm%s\033[0m\n", static_cast<int>(colour), text.c_str());
    }
    std::fflush(stdout);
}
