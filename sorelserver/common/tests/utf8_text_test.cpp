// Outside texts made valid UTF-8 and fit for XML, byte by byte.
#include "common/text/Utf8Text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using sorel::text::validUtf8;
using sorel::text::xmlText;

// U+FFFD encoded in UTF-8, the three bytes expected for each ill-formed subpart.
const std::string fffd = "\xef\xbf\xbd";

// Both tables below use this type; in the XML test, utf8 holds the expected result of xmlText.
struct Case {
    const char* what;
    std::string in;
    std::string utf8;
};

TEST(Utf8Text, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart)
{
    // The c of "che" is written \x63 because a hex escape takes in every hex digit that follows
    // it. The nul case passes its length, as the constructor from a plain literal would stop at
    // the nul. In "\xe2\xc3\xa0" the byte C3 cannot continue E2, so it is not consumed and starts
    // the next character.
    const Case cases[] = {
        {"ASCII", "Living Room", "Living Room"},
        {"two, three and four bytes", "\xc3\xa0\xe2\x82\xac\xf0\x9f\x8e\xb5",
            "\xc3\xa0\xe2\x82\xac\xf0\x9f\x8e\xb5"},
        {"Latin-1 byte", "K\xfc\x63he", "K" + fffd + "che"},
        {"lone continuation", "a\x80z", "a" + fffd + "z"},
        {"C0 and C1 lead bytes (overlong two-byte)", "\xc0\xaf\xc1\xbf", fffd + fffd + fffd + fffd},
        {"overlong three-byte", "\xe0\x80\xaf", fffd + fffd + fffd},
        {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"F5 and above", "\xf5\xff", fffd + fffd},
        {"three-byte cut short by a letter", "\xe2\x82z", fffd + "z"},
        {"four-byte cut short at the end", "x\xf0\x9f\x8e", "x" + fffd},
        {"cut short by a new lead byte", "\xe2\xc3\xa0", fffd + "\xc3\xa0"},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"nul and escape stay", std::string("a\0\x1b", 3), std::string("a\0\x1b", 3)},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validUtf8(c.in), c.utf8) << c.what;
    }
}

TEST(Utf8Text, XmlLeavesOutWhatXmlCannotCarry)
{
    // Only the escape byte itself goes, so "[31m" stays as ordinary text. The C0 case needs its
    // explicit length of 10 because it begins with a nul.
    const Case cases[] = {
        {"escape sequence", "Lab\x1b[31m", "Lab[31m"},
        {"every C0 control but tab, LF and CR", std::string("\x00\x01\x08\t\n\x0b\x0c\r\x0e\x1f", 10),
            "\t\n\r"},
        {"DEL and C1 controls are XML characters", "\x7f\xc2\x85", "\x7f\xc2\x85"},
        {"U+FFFE and U+FFFF", "a\xef\xbf\xbe\xef\xbf\xbfz", "az"},
        {"U+FFFD stays", "K\xfc\x63he", "K" + fffd + "che"},
        {"markup characters are the printer's", "<&>\"'", "<&>\"'"},
        {"plane 1", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlText(c.in), c.utf8) << c.what;
    }
}

} // namespace

TEST(Utf8Text, PrefixNeverEndsInsideACharacter)
{
    struct Cut {
        const char* what;
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::string euro = "\xe2\x82\xac";
    const std::string note = "\xf0\x9f\x8e\xb5";
    // The byte at the limit decides. In "abcd" + euro with limit 6, bytes 6 and 5 are
    // continuations and byte 4 is the lead, so the cut moves back to 4. The stray case moves from
    // 6 to 3 and stops there, three steps being the most. With limit 5, "ab" + euro is kept whole
    // because the next byte is 'z'.
    const Cut cuts[] = {
        {"short enough", "Den", 79, "Den"},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"ASCII cut", "abcdef", 4, "abcd"},
        {"cut after a whole character", "ab" + euro + "z", 5, "ab" + euro},
        {"cut after the lead byte", "abcd" + euro, 5, "abcd"},
        {"cut inside a three-byte character", "abcd" + euro, 6, "abcd"},
        {"cut inside a four-byte character", "a" + note, 4, "a"},
        {"only a character too long", note, 3, ""},
        {"stray continuations give up at most three bytes", "ab\x80\x80\x80\x80\x80", 6, "ab\x80"},
        {"limit zero", "abc", 0, ""},
    };
    for (const Cut& c : cuts) {
        EXPECT_EQ(sorel::text::utf8Prefix(c.in, c.max), c.out) << c.what;
    }
}
