// The controller's listening mode decides which speakers the server
// offers and which channel tokens its commands use, so every table row
// and every fallback must give the controller's own order.
#include "common/tests/RecordingSink.h"
#include "endpoint/ListeningMode.h"
#include "support/Joined.h"

#include <climits>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Answers every path with no value, so no height speaker is marked as Dolby enabled and the names
// and types come out plain.
std::optional<std::string> noControllerState(const std::string&)
{
    return std::nullopt;
}

// Starts from the default record because the conversion replaces the speaker lists and leaves the
// other fields alone; a test can then compare those with the defaults.
qel_sorel_info_s decode(const char* mode, const qel::ControllerStateReader& reader = noControllerState)
{
    qel_sorel_info_s record = qel_sorel_info_default();
    convert_lm_string_to_SorelInfo(mode, record, reader);
    return record;
}

TEST(ListeningMode, LayoutsFollowTheControllersTables)
{
    struct Case {
        const char* mode;
        const char* shortNames;
    };
    // A mode reads mains.subwoofers.heights plus an optional suffix, and the names come out as
    // mains, then heights, then subwoofers. "7.1.4" gives seven mains, ltf rtf rtr ltr, then sub.
    // The suffix picks the height positions: with two heights, none gives ltm rtm, "/" gives lfh
    // rfh, and "\" or "t" gives ltf rtf. Three heights take the same four speakers as the plain
    // four in "7.1.4".
    const Case cases[] = {
        {"5.1.2h", "lf c rf rs ls lfh rfh sub"},
        {"7.1.4", "lf c rf rs rb lb ls ltf rtf rtr ltr sub"},
        {"2.0.0", "lf rf"},
        {"3.0.0", "lf c rf"},
        {"4.0.0", "lf rf rs ls"},
        {"6.0.0", "lf rf rs rb lb ls"},
        {"8.0.0", "lf c rf rs rb lb cs ls"},
        {"9.0.0", "lf c rf rw rs rb lb ls lw"},
        {"10.0.0", "lf c rf rw rs rb cs lb ls lw"},
        {"11.0.0", "lf c rf rw rs rrs1 rb lb lrs1 ls lw"},
        // Main counts the controller does not know take the seven-speaker row.
        {"1.0.0", "lf c rf rs rb lb ls"},
        {"12.0.0", "lf c rf rs rb lb ls"},
        {"2.0.2", "lf rf ltm rtm"},
        {"2.0.2/", "lf rf lfh rfh"},
        {"2.0.2\\", "lf rf ltf rtf"},
        {"2.0.2t", "lf rf ltf rtf"},
        {"2.0.6", "lf rf ltf rtf rtm rtr ltr ltm"},
        {"2.0.6\\", "lf rf ltf rtf rtm rhb lhb ltm"},
        {"2.0.6h", "lf rf lfh rfh rtm rhb lhb ltm"},
        {"2.0.6/", "lf rf lfh rfh rtm rtr ltr ltm"},
        {"2.0.8", "lf rf lfh rfh rtf rtr rhb lhb ltr ltf"},
        {"2.0.10", "lf rf lfh rfh rtf rtm rtr rhb lhb ltr ltm ltf"},
        {"2.0.4\\", "lf rf ltf rtf rhb lhb"},
        {"2.0.4h", "lf rf lfh rfh rhb lhb"},
        {"2.0.4/", "lf rf lfh rfh rtr ltr"},
        {"2.0.3", "lf rf ltf rtf rtr ltr"},
        {"2.5.0", "lf rf sub sub2 sub3 sub4 sub5"},
        {"2.3.0", "lf rf sub sub2 sub3"},
        // Text the numbers cannot be read from: seven speakers, nothing else.
        {"x", "lf c rf rs rb lb ls"},
        {"", "lf c rf rs rb lb ls"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joined(decode(c.mode).short_names), c.shortNames) << c.mode;
    }
}

TEST(ListeningMode, RecordTakesNamesTypesAndGroupsFromTheCatalogue)
{
    const qel_sorel_info_s record = decode("5.1.2h");
    EXPECT_THAT(record.long_names,
        ElementsAre("Left Front", "Center", "Right Front", "Right Surround", "Left Surround",
            "Left Front High", "Right Front High", "Subwoofer 1"));
    // The lists run in parallel, one entry per speaker in short-name order. Here seven entries
    // have type 1 and the last, the subwoofer, has type 4.
    EXPECT_THAT(record.types, ElementsAre(1, 1, 1, 1, 1, 1, 1, 4));
    EXPECT_THAT(record.groups, ElementsAre(1, 3, 1, 4, 4, 7, 7, 65536));

    // Everything else of the record stays as it was.
    const qel_sorel_info_s defaults = qel_sorel_info_default();
    // The trims do not follow the speaker count: they keep their default size and values whatever
    // layout is decoded.
    EXPECT_EQ(record.trims, defaults.trims);
    EXPECT_EQ(record.sample_rate, 48000);
    EXPECT_EQ(record.system_name, defaults.system_name);
    EXPECT_EQ(record.slot_name, defaults.slot_name);
}

TEST(ListeningMode, InvalidSubwooferCountGivesTwo)
{
    sorel::log::testing::RecordingSink sink;
    EXPECT_EQ(joined(decode("7.9.0").short_names), "lf c rf rs rb lb ls sub sub2");
    EXPECT_THAT(sink.lines(), Contains("ERROR [addSubs] Subs set to 2 due to 9 as invalid number of subs."));
    // A negative count takes the same fallback as one that is too large.
    EXPECT_EQ(joined(decode("7.-1.0").short_names), "lf c rf rs rb lb ls sub sub2");
}

TEST(ListeningMode, LargestLayoutWarnsAndRepeatsNoSpeaker)
{
    sorel::log::testing::RecordingSink sink;
    testing::internal::CaptureStdout();
    // Eleven mains, ten heights and five subwoofers add up to 26 speakers.
    const qel_sorel_info_s record = decode("11.5.10");
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(record.short_names.size(), 26U);
    // A set drops duplicates, so an equal size means that no short name occurs twice.
    EXPECT_EQ(std::set(record.short_names.begin(), record.short_names.end()).size(), 26U);
    EXPECT_THAT(sink.lines(),
        Contains(
            "ERROR [convert_lm_string_to_SorelInfo] Warning:  More than 16 speakers is are not tested."));
    EXPECT_THAT(console, HasSubstr("\033[33mWarning:  More than 16 speakers (26) are not tested.\033[0m"));
    EXPECT_THAT(console, HasSubstr("\033[32mProcessing listening mode 11.5.10.\033[0m"));
    // Entry 25 is the last of the 26, counted from zero. Its group label is sub4 although its
    // short name is sub5, so the two must not be taken as interchangeable.
    EXPECT_THAT(console, HasSubstr("\033[33mentry 25, Subwoofer 5, sub5, sub4, 65536.\033[0m"));

    const qel_sorel_info_s heights8 = decode("5.1.8");
    // The five mains fill indexes 0 to 4, so index 12 is the eighth height, the last one before
    // the subwoofer.
    EXPECT_EQ(heights8.short_names[5 + 7], "ltf");
    EXPECT_EQ(std::set(heights8.short_names.begin(), heights8.short_names.end()).size(),
        heights8.short_names.size());
}

TEST(ListeningMode, DolbyHeightGroupsComeFromTheControllerState)
{
    // Records every path in the order asked, which lets the test check the number of lookups as
    // well as their results.
    std::vector<std::string> asked;
    const auto reader = [&asked](const std::string& path) -> std::optional<std::string> {
        asked.push_back(path);
        if (path == "/speakers/groups/lrtf/size") {
            // The value arrives as JSON text, so the quotes are part of what the decoder has to
            // match.
            return "\"d\"";
        }
        if (path == "/speakers/groups/lrtr/size") {
            return "\"dd\""; // another string: not Dolby
        }
        return std::nullopt;
    };
    const qel_sorel_info_s record = decode("7.1.4", reader);

    // Only the height groups are looked up, once per speaker.
    EXPECT_THAT(asked,
        ElementsAre("/speakers/groups/lrtf/size", "/speakers/groups/lrtf/size", "/speakers/groups/lrtr/size",
            "/speakers/groups/lrtr/size"));
    // In "7.1.4" the heights follow the seven mains, at indexes 7 to 10. The first two belong to
    // the group that answered "d".
    EXPECT_EQ(record.long_names[7], "Left Top Front (Dolby enabled)");
    EXPECT_EQ(record.long_names[8], "Right Top Front (Dolby enabled)");
    EXPECT_EQ(record.long_names[9], "Right Top Rear");
    // A Dolby enabled speaker gets type 101 in place of 1; the rear pair, whose group answered
    // "dd", keeps 1.
    EXPECT_THAT(record.types, ElementsAre(1, 1, 1, 1, 1, 1, 1, 101, 101, 1, 1, 4));
    // The short name does not change with the Dolby marking, so anything keyed on it keeps
    // working.
    EXPECT_EQ(record.short_names[7], "ltf");
}

TEST(ListeningMode, ModeIsReadLikeScanf)
{
    struct Case {
        const char* text;
        int mains;
        int subs;
        int heights;
        char suffix;
    };
    // Reading stops at the first part that does not match, and the remaining numbers stay 0: in
    // "7-1.4" the dot is missing after 7, so subwoofers and heights are both 0. Leading blanks and
    // signs are accepted. A number too large for an int is clamped to its limit, and the parts
    // after it are still read. Without a suffix the field holds a blank.
    const Case cases[] = {
        {"7.1.4", 7, 1, 4, ' '},
        {"5.1.2h", 5, 1, 2, 'h'},
        {"7.1", 7, 1, 0, ' '},
        {"7", 7, 0, 0, ' '},
        {"7-1.4", 7, 0, 0, ' '},
        {"", 0, 0, 0, ' '},
        {"x", 0, 0, 0, ' '},
        {" 7.+1.-4\\", 7, 1, -4, '\\'},
        {"99999999999999999999.1.4", INT_MAX, 1, 4, ' '},
        {"-99999999999999999999.1.4", INT_MIN, 1, 4, ' '},
    };
    for (const Case& c : cases) {
        const qel::ListeningMode mode = qel::parseListeningMode(c.text);
        EXPECT_EQ(mode.mains, c.mains) << c.text;
        EXPECT_EQ(mode.subs, c.subs) << c.text;
        EXPECT_EQ(mode.heights, c.heights) << c.text;
        EXPECT_EQ(mode.suffix, c.suffix) << c.text;
    }
    // A null pointer is accepted and reads like empty text.
    EXPECT_EQ(qel::parseListeningMode(nullptr).mains, 0);
}

TEST(ListeningMode, ReplyCarriesTheModeUpToTheFirstSpace)
{
    struct Case {
        std::string reply;
        std::optional<std::string> mode;
    };
    // The mode is cut at 15 characters, at the first space or at a zero byte. "lm " gives an empty
    // mode, which is still a mode, while a missing or differently cased prefix gives none. The
    // explicit length 9 keeps the embedded zero byte and the text after it in the reply.
    const Case cases[] = {
        {"lm 7.1.4", "7.1.4"},
        {"lm 7.1.4 and more words", "7.1.4"},
        {"lm 1234567890123456789", "123456789012345"},
        {"lm ", ""},
        {std::string("lm 5.1\0.2", 9), "5.1"},
        {"lmx", std::nullopt},
        {"lm", std::nullopt},
        {"", std::nullopt},
        {"LM 7.1.4", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qel::listeningModeOfReply(c.reply), c.mode) << c.reply;
    }
}

TEST(ListeningMode, UnknownSpeakerIdIsNamedQuestionMarks)
{
    sorel::log::testing::RecordingSink sink;
    // The ids on either side of the catalogue's range; 31 still has a row, as the last check
    // shows.
    for (const int id : {-1, 32}) {
        const qel::SpeakerEntry entry = qel::paf2text(id);
        EXPECT_STREQ(entry.long_name, "??");
        EXPECT_STREQ(entry.short_name, "??");
        EXPECT_STREQ(entry.group_label, "??");
        EXPECT_EQ(entry.group, 4);
        EXPECT_EQ(entry.type, 1);
    }
    EXPECT_THAT(sink.lines(),
        ElementsAre(
            "ERROR [paf2text] Speaker ID -1 is unknown.", "ERROR [paf2text] Speaker ID 32 is unknown."));
    // The catalogue's own irregular rows.
    EXPECT_STREQ(qel::paf2text(12).short_name, "sub");
    EXPECT_STREQ(qel::paf2text(31).group_label, "sub4");
}

TEST(ListeningMode, DebugLevelPrintsTheRecord)
{
    // The log level is shared by the whole process, so it is saved here and put back once the
    // output has been captured.
    const sorel::log::LogLevel previous = sorel::log::currentLogLevel();
    sorel::log::setLogLevel(sorel::log::LogLevel::DEBUG);
    testing::internal::CaptureStdout();
    decode("2.0.0");
    const std::string console = testing::internal::GetCapturedStdout();
    sorel::log::setLogLevel(previous);

    EXPECT_THAT(console, HasSubstr("Listening mode specified as 2.0.0.  Read 2.0.0 \n"));
    EXPECT_THAT(console, HasSubstr("Populated 2 entries in the speaker array.\n"));
    // The record is printed one speaker to a line: index, long name, type and short name.
    EXPECT_THAT(console,
        HasSubstr("qel_sorel_info_s:\n  entry 0, Left Front, 1, lf.\n  entry 1, Right Front, 1, rf.\n"));
}

} // namespace
