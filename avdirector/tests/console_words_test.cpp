// The console language as data: the compare rules of a row, the order of
// the dispatcher's groups, and every row of every group reachable by its own
// word (a row that an earlier one shadows could never run).
#include "ConsoleWords.h"
#include "SysUi.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Owner {
    const ConsoleGroup* group = nullptr;
    const ConsoleWord* row = nullptr;
};

// Who owns `text` in the dispatcher: the first group with a row for it.
Owner ownerOf(const char* text)
{
    for (const ConsoleGroup& group : SysUiClass::consoleGroups()) {
        if (const ConsoleWord* row = consoleWordFor(group.words, text)) {
            return {&group, row};
        }
    }
    return {};
}

std::string describe(const Owner& owner)
{
    if (owner.row == nullptr) {
        return "no row";
    }
    return std::string(owner.group->name) + " / \"" + owner.row->word + "\"";
}

TEST(ConsoleWords, CompareRules)
{
    const ConsoleWord prefix {"sec auto", 7, nullptr};
    const ConsoleWord full {"sgen on", 7, nullptr};
    const ConsoleWord withTerminator {"bt", 3, nullptr};
    const ConsoleWord whole {"fake", CONSOLE_WHOLE, nullptr};
    const ConsoleWord alone {"q", CONSOLE_ALONE, nullptr};
    struct Case {
        const ConsoleWord* row;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {&prefix, "sec auto", true},
        {&prefix, "sec autumn", true},
        {&prefix, "sec au", false},
        {&full, "sgen on", true},
        {&full, "sgen onward", true},
        {&full, "sgen o", false},
        {&withTerminator, "bt", true},
        {&withTerminator, "btx", false},
        {&whole, "fake", true},
        {&whole, "fake ", false},
        {&whole, "fak", false},
        {&alone, "q", true},
        {&alone, "q\n", true},
        {&alone, "q ", true},
        {&alone, "q 1", true},
        {&alone, "quux", false},
        {&alone, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(consoleWordMatches(*c.row, c.text), c.matches) << c.row->word << " / " << c.text;
    }
}

TEST(ConsoleWords, TheFirstMatchingRowOwnsTheTextAndItsSubWordsComeFirst)
{
    const ConsoleWord subs[] = {{"sgen on", 7, nullptr}, {"sgen off", 8, nullptr}};
    const ConsoleWord words[] = {
        {"sur mute", 8, nullptr},
        {"sur", 3, nullptr},
        {"sgen", 4, nullptr, subs},
        {"sgen", 4, nullptr}, // shadowed by the row before
    };
    EXPECT_EQ(consoleWordFor(words, "sur mute 5"), &words[0]);
    EXPECT_EQ(consoleWordFor(words, "sur dolby"), &words[1]);
    EXPECT_EQ(consoleWordFor(words, "sgen off"), &subs[1]);
    // No sub-word matches: the row itself still owns the text.
    EXPECT_EQ(consoleWordFor(words, "sgen x"), &words[2]);
    EXPECT_EQ(consoleWordFor(words, "sg"), nullptr);
    EXPECT_EQ(consoleWordFor({}, "sur"), nullptr);
}

TEST(ConsoleWords, TheDispatcherOffersATextToItsHandlersInTheirOrder)
{
    std::vector<std::string> names;
    for (const ConsoleGroup& group : SysUiClass::consoleGroups()) {
        names.emplace_back(group.name);
    }
    EXPECT_EQ(names,
        (std::vector<std::string> {"init complete", "handle_debug_commands", "handle_update_commands",
            "handle_hdmi_commands", "handle_sorel_commands", "handle_ZIDU_commands", "sendMap and ver",
            "handle_volume_commands", "handle_input_commands", "general words"}));
}

// Walks every row of every group, sub-words included: each has an action
// and a sane compare length, and its own word reaches it (through the
// groups before it and the rows before it). A compared prefix shorter
// than the word reaches it too.
void checkRows(const ConsoleGroup& group, ConsoleWords rows, int& count)
{
    for (const ConsoleWord& row : rows) {
        ++count;
        SCOPED_TRACE(std::string(group.name) + " / \"" + row.word + "\"");
        EXPECT_NE(row.action, nullptr);
        const std::size_t length = std::strlen(row.word);
        ASSERT_GT(length, 0U);
        const bool special = row.compared == CONSOLE_WHOLE || row.compared == CONSOLE_ALONE;
        EXPECT_TRUE(special || (row.compared > 0 && row.compared <= length + 1)) << row.compared;

        const Owner owner = ownerOf(row.word);
        EXPECT_EQ(owner.row, &row) << "\"" << row.word << "\" reaches " << describe(owner);
        if (!special && row.compared < length) {
            const std::string prefix(row.word, row.compared);
            const Owner byPrefix = ownerOf(prefix.c_str());
            EXPECT_EQ(byPrefix.row, &row) << "\"" << prefix << "\" reaches " << describe(byPrefix);
        }
        checkRows(group, row.subWords, count);
    }
}

TEST(ConsoleWords, EveryRowOfEveryGroupIsReachedByItsOwnWord)
{
    int count = 0;
    for (const ConsoleGroup& group : SysUiClass::consoleGroups()) {
        checkRows(group, group.words, count);
    }
    // Today 43 rows (the general words, sendMap, ver and init complete);
    // the count only grows as the other groups' words land.
    EXPECT_GE(count, 43);
}

TEST(ConsoleWords, TextsNoRowOwnsGoToTheModule)
{
    for (const char* text : {"xyz 1", "mx", "quux", "fake x", "p\n", "", "# note", "ve"}) {
        EXPECT_EQ(ownerOf(text).row, nullptr) << text << " reaches " << describe(ownerOf(text));
    }
}

} // namespace
