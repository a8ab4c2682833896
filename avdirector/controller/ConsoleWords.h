// The console language as data. Every word the controller knows is a row
// {word, compared, action} of a table; the dispatcher offers a text to its
// groups of tables in a fixed order, and in each group the first row that
// matches owns the text. The prefix rules of the language are therefore in
// the rows: how many characters a word is compared on, and which row comes
// first.
//
// Adding a word is adding a row to its group's table, in the place its
// order asks for:
//
//     {"sgen on", 7, &SysUiClass::signalGeneratorOnWord},
//
// An action is a member of SysUiClass that takes the text (as the
// dispatcher received it, a leading line feed skipped) and returns 0 when it
// consumed the text, 1 when the text is to go on: to the next group and, if
// no group consumes it, unchanged to the QDM module. A row with sub-words
// offers the text to them first, in their order; when none matches, the
// row's own action runs, so the row still owns the text.
#pragma once

#include <cstddef>
#include <span>

class SysUiClass;

using ConsoleAction = int (SysUiClass::*)(char* text);

// Compare lengths with a meaning of their own. Any other value is the
// number of characters compared: a word compared on fewer characters than
// it has matches every text that begins with those ("sec auto" on 7 takes
// "sec autumn"); one compared on one more matches only itself, terminator
// included.
inline constexpr std::size_t CONSOLE_WHOLE = static_cast<std::size_t>(-1); // the text is the word, nothing more
inline constexpr std::size_t CONSOLE_ALONE = static_cast<std::size_t>(-2); // then nothing, a line feed or a blank

struct ConsoleWord;
using ConsoleWords = std::span<const ConsoleWord>;

struct ConsoleWord {
    const char* word;
    std::size_t compared;
    ConsoleAction action;
    ConsoleWords subWords = {};
};

// One handler of the dispatcher: its name as the controller's documents
// call it, and its table.
struct ConsoleGroup {
    const char* name;
    ConsoleWords words;
};

// Whether `text` is taken by the row's word under the row's compare rule.
bool consoleWordMatches(const ConsoleWord& row, const char* text);

// The row of `words` that owns `text`: the first row that matches or, when
// that row has sub-words, the one among them that owns it (the row itself
// when none does). Null when no row matches.
const ConsoleWord* consoleWordFor(ConsoleWords words, const char* text);
