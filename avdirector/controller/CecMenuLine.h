// A command line of the CEC console menu as the menu reads it. The line
// comes from the console or from any local process through the console
// queue, so the reader takes any text.
#pragma once

#include <cstddef>

// Up to three blank-separated words and what the number forms of the second
// make of them. The counts are those of the three ways the menu reads a
// line: a word and a decimal number (and maybe more), two words, a word and
// a hexadecimal number; each is 0 when the line has no word.
struct CecMenuLine {
    static constexpr std::size_t kWordSize = 20; // a word and its terminator
    char first[kWordSize] = {};
    char second[kWordSize] = {};
    int decimalCount = 0;
    long decimal = 0; // -1 when out of the range of a long
    int wordCount = 0;
    int hexCount = 0;
    unsigned long hex = 0;
    // One of the first three words does not fit its field; nothing else is
    // filled in.
    bool tooLong = false;
};

CecMenuLine readCecMenuLine(const char* text);
