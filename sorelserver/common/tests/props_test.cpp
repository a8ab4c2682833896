// The property store: typed reads and writes by path, what a failed walk
// leaves behind, assignment texts, child views and printing.
#include "RecordingSink.h"
#include "common/Log.h"
#include "common/PropertiesImpl.h"
#include "common/Props.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Gives a snapshot of the whole JSON tree behind the typed interface, so the tests can check
// members that a call added or left out without reading them through the code under test.
json documentOf(properties::Props& store)
{
    // Returned by value: the copy stays as it was when the store changes later or is destroyed.
    // The cast to a reference throws std::bad_cast for a store of another class.
    return *dynamic_cast<properties::PropertiesImpl&>(store).node;
}

// Turns the outcome of a call into text, so one EXPECT_EQ checks both that it threw and what it
// said.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Reached when nothing was thrown. It differs from the expected messages, so a missing
    // exception shows up as a plain text mismatch.
    return "(no error)";
}

TEST(PropsGet, ConvertsByTheLibrarysRulesOrFallsBack)
{
    auto store = properties::fromString(R"({"a":{"b":1,"f":2.75,"s":"text","t":true,"v":[1,2.5],"n":null}})");
    EXPECT_EQ(properties::get<int>(*store, "a/b"), 1);
    EXPECT_EQ(properties::get<float>(*store, "a/b"), 1.0f);
    EXPECT_EQ(properties::get<int>(*store, "a/f"), 2) << "fractions truncate toward zero";
    EXPECT_EQ(properties::get<unsigned short>(*store, "a/t"), 1) << "a boolean converts to a number";
    EXPECT_EQ(properties::get<std::string>(*store, "a/s"), "text");
    EXPECT_EQ(properties::get<std::vector<float>>(*store, "a/v"), (std::vector<float> {1.0f, 2.5f}));
    EXPECT_EQ(properties::get<json>(*store, "a/n"), json(nullptr));

    // A number is no boolean, a string no number.
    EXPECT_EQ(properties::get<bool>(*store, "a/b", true), true);
    EXPECT_EQ(properties::get<int>(*store, "a/s", -4), -4);
    // Conversion is all or nothing: the numbers in "v" are no strings, so the whole fallback
    // vector comes back instead of a partly filled one.
    EXPECT_EQ(properties::get<std::vector<std::string>>(*store, "a/v", {"fallback"}),
        (std::vector<std::string> {"fallback"}));
    // Without a fallback the same refusal becomes an exception. This is also what shows that the 1
    // was not converted, since the fallback true above would look the same as a converted 1.
    EXPECT_EQ(errorOf([&] { properties::get<bool>(*store, "a/b"); }), "Setting 'a/b' not found in ");
    EXPECT_EQ(errorOf([&] { properties::get<int>(*store, "missing"); }), "Setting 'missing' not found in ");
}

TEST(PropsGet, AFailedWalkLeavesItsIntermediateMembers)
{
    auto store = properties::fromString("{}");
    // The walk adds "x" and then "y" on its way, but not the last segment "z". The fallback is
    // returned, yet the document is no longer the empty object it was.
    EXPECT_EQ(properties::get<int>(*store, "x/y/z", 9), 9);
    EXPECT_EQ(documentOf(*store), json::parse(R"({"x":{"y":null}})"));

    auto other = properties::fromString("{}");
    // Asking whether a path exists walks the same way, so even this query grows the document from
    // {} to {"x":{"y":null}}.
    EXPECT_FALSE(properties::has(*other, "x/y/z"));
    EXPECT_EQ(documentOf(*other), json::parse(R"({"x":{"y":null}})"));

    // A value on the way that takes no members makes the read fail.
    auto number = properties::fromString(R"({"n":5})");
    // "n" holds 5, which can have no member "x". Reading treats that like a missing setting and
    // gives the fallback, and has() answers false instead of throwing.
    EXPECT_EQ(properties::get<int>(*number, "n/x", 3), 3);
    EXPECT_FALSE(properties::has(*number, "n/x"));
    EXPECT_TRUE(properties::has(*number, "n"));
}

TEST(PropsSet, CreatesMissingObjectsAndCountsEmptySegments)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    // Each slash separates two names, and an empty name is a real member. "a//b" is therefore the
    // three steps "a", "" and "b", and the empty path is one step that writes the member "".
    const Case table[] = {
        {"a//b", R"({"a":{"":{"b":7}}})"},
        {"/a", R"({"":{"a":7}})"},
        {"a/", R"({"a":{"":7}})"},
        {"", R"({"":7})"},
        {"x/y/z", R"({"x":{"y":{"z":7}}})"},
    };
    for (const Case& c : table) {
        // A new store for each row, because members written for an earlier path would otherwise
        // appear in the comparison.
        auto store = properties::fromString("{}");
        properties::set<int>(*store, c.path, 7);
        EXPECT_EQ(documentOf(*store), json::parse(c.expected)) << c.path;
    }
}

TEST(PropsSet, StoresEachTypeAsItsJsonKind)
{
    auto store = properties::fromString("{}");
    properties::set<bool>(*store, "b", true);
    properties::set<unsigned short>(*store, "u", 65535);
    properties::set<int>(*store, "i", -3);
    // JSON floats are held as double, so 0.1f is widened and prints as 0.10000000149011612 in the
    // dump below, not as 0.1.
    properties::set<float>(*store, "f", 0.1f);
    properties::set<std::string>(*store, "s", "x");
    properties::set<std::vector<int>>(*store, "vi", {1, 2});
    properties::set<std::vector<std::string>>(*store, "vs", {"p"});
    properties::set<std::vector<json>>(*store, "vj", {json(1), json("q")});
    properties::set<json>(*store, "j", json::parse(R"({"k":[null]})"));
    const json doc = documentOf(*store);
    // The kind has to be checked separately from the text: 65535 prints the same whether it is
    // stored signed or unsigned.
    EXPECT_TRUE(doc["u"].is_number_unsigned());
    EXPECT_TRUE(doc["i"].is_number_integer());
    // The dump lists members sorted by name, not in the order they were set, because the library's
    // default object type is an ordered map.
    EXPECT_EQ(doc.dump(),
        R"({"b":true,"f":0.10000000149011612,"i":-3,"j":{"k":[null]},"s":"x","u":65535,"vi":[1,2],"vj":[1,"q"],"vs":["p"]})");

    // Under a number no member can be added.
    EXPECT_THROW(properties::set<int>(*store, "i/x", 1), json::type_error);
}

TEST(PropsSet, ReadOnlyStoresRefuseOnlyRealChanges)
{
    auto store = properties::fromString(R"({"a":1.0,"s":"v","o":{"x":1}})");
    auto& impl = dynamic_cast<properties::PropertiesImpl&>(*store);
    // Set on the implementation after parsing, since the interface used here has no switch for it.
    impl.readOnly = true;

    properties::set<int>(*store, "a", 1); // equal across number kinds
    properties::set<std::string>(*store, "s", "v");
    EXPECT_EQ(errorOf([&] { properties::set<int>(*store, "a", 2); }), "Setting 'a' prohibited");
    // A missing member gives a different error from a refused change, and it is not created first:
    // the document compared at the end has no "new".
    EXPECT_EQ(errorOf([&] { properties::set<int>(*store, "new", 2); }), "element not found");

    // The flag passes to views.
    auto view = store->getChild("o", false);
    // The message names the path as given to the view, "x", not "o/x" as seen from the root.
    EXPECT_EQ(errorOf([&] { properties::set<int>(*view, "x", 2); }), "Setting 'x' prohibited");
    EXPECT_EQ(documentOf(*store), json::parse(R"({"a":1.0,"s":"v","o":{"x":1}})"));
}

TEST(PropsSet, OnlyStoresWithAFileCountChanges)
{
    auto store = properties::fromString(R"({"deviceInfo":{"name":"a"}})");
    auto& root = dynamic_cast<properties::PropertiesImpl&>(*store);
    properties::set<std::string>(*store, "deviceInfo/name", "b");
    // The value did change from "a" to "b", but a store without a file name leaves its counter at
    // zero.
    EXPECT_EQ(root.changeCount, 0);

    root.fileName = "props.json";
    // Changes made through a view are counted at the root, which is why the view is used for
    // writing and the root for reading the counter.
    auto view = store->getChild("deviceInfo", false);
    properties::set<std::string>(*view, "name", "c");
    properties::set<std::string>(*view, "name", "c"); // unchanged: not counted
    EXPECT_TRUE(view->remove("name"));
    EXPECT_FALSE(view->remove("name"));
    // Two of the four calls count: "b" to "c" and the first removal. Writing "c" again and
    // removing an absent member change nothing.
    EXPECT_EQ(root.changeCount, 2);
}

TEST(PropsRemove, ErasesOneMemberByItsWholeName)
{
    auto store = properties::fromString(R"({"a":{"b":1},"a/b":2})");
    // remove() does not split at slashes, unlike get() and set(). It erases the top-level member
    // literally called "a/b" and leaves the "b" inside "a".
    EXPECT_TRUE(store->remove("a/b"));
    EXPECT_EQ(documentOf(*store), json::parse(R"({"a":{"b":1}})"));
    EXPECT_FALSE(store->remove("missing"));

    auto array = properties::fromString("[1]");
    // An absent name in an object gives false, but a document that is no object throws, so callers
    // cannot treat both cases alike.
    EXPECT_THROW(array->remove("x"), json::type_error);
}

TEST(PropsUpdateFrom, AppliesAssignmentsInOrder)
{
    sorel::log::testing::RecordingSink sink;
    auto store = properties::fromString(R"({"d":5})");
    // Items are separated by semicolons. "noequals" and the empty item are skipped without a log
    // line, and "d=" with nothing after the sign removes the existing "d".
    EXPECT_TRUE(store->updateFrom("a=1;b=[2];noequals;;d="));
    EXPECT_EQ(documentOf(*store), json::parse(R"({"a":1,"b":[2]})"));
    EXPECT_EQ(sink.lines(),
        (std::vector<std::string> {"INFO [updateFrom] Adding a = 1", "INFO [updateFrom] Adding b = [2]",
            "INFO [updateFrom] Removing d"}));

    // The sink accumulates, so the earlier lines have to go before the next call is checked.
    sink.events.clear();
    // The result is true although "a" is already 1: the member is a number, so it does not match
    // the text "1" and is assigned again. True therefore does not prove that the document changed.
    EXPECT_TRUE(store->updateFrom("a=1"));
    EXPECT_EQ(sink.lines(), (std::vector<std::string> {"INFO [updateFrom] Setting a to 1"}));

    // The value text is compared with the member as a string first.
    auto text = properties::fromString(R"({"a":"","s":"on"})");
    // The empty text equals the empty string already stored, so this counts as no change and "a"
    // is not removed.
    EXPECT_FALSE(text->updateFrom("a="));
    // The comparison comes before parsing. A bare on is no JSON and would throw if the member did
    // not already hold that string.
    EXPECT_FALSE(text->updateFrom("s=on"));
    // With quotes the text differs from the stored on, so it is parsed and assigned, and the call
    // reports true for an equal value.
    EXPECT_TRUE(text->updateFrom(R"(s="on")"));
    EXPECT_EQ(documentOf(*text), json::parse(R"({"a":"","s":"on"})"));

    // Everything after the first "=" is the value.
    EXPECT_TRUE(text->updateFrom(R"(k="x=1")"));
    EXPECT_EQ(properties::get<std::string>(*text, "k"), "x=1");
}

TEST(PropsUpdateFrom, WalksIntoExistingObjects)
{
    sorel::log::testing::RecordingSink sink;
    // "x" must exist beforehand, because updateFrom() creates only the last segment, where set()
    // creates the whole path.
    auto store = properties::fromString(R"({"x":{}})");
    EXPECT_TRUE(store->updateFrom("x/y=3"));
    EXPECT_EQ(documentOf(*store), json::parse(R"({"x":{"y":3}})"));
    // The log shows just the last segment, "y", not the path "x/y".
    EXPECT_EQ(sink.lines(), (std::vector<std::string> {"INFO [updateFrom] Adding y = 3"}));

    // A segment before the last that names nothing ends the call, and so
    // does a last segment under a value that takes no members.
    for (const char* item : {"q/y=1", "x/q/z=1", "x/y/z/w=1"}) {
        EXPECT_THROW(store->updateFrom(item), json::invalid_iterator) << item;
    }
    // Here the walk succeeds as far as "y", which holds 3, and it is adding "z" to a number that
    // fails, hence the other exception type.
    EXPECT_THROW(store->updateFrom("x/y/z=1"), json::type_error);
    EXPECT_EQ(documentOf(*store), json::parse(R"({"x":{"y":3}})"));
}

TEST(PropsUpdateFrom, ABadValueStopsTheCallAndKeepsWhatCameBefore)
{
    auto store = properties::fromString("{}");
    // "a" is applied, "z" is added before its value is parsed and stays null when that fails, and
    // "c" is not reached. Nothing is rolled back.
    EXPECT_THROW(store->updateFrom("a=1;z=oops;c=2"), json::parse_error);
    EXPECT_EQ(documentOf(*store), json::parse(R"({"a":1,"z":null})"));

    for (const char* text : {"a=1 2", "a={", "a=[1,]", "a=/*c*/1"}) {
        // With "a" already present, a failed parse leaves the old value 0, in contrast to the null
        // left behind for a new name.
        auto fresh = properties::fromString(R"({"a":0})");
        EXPECT_THROW(fresh->updateFrom(text), json::parse_error) << text;
        EXPECT_EQ(documentOf(*fresh), json::parse(R"({"a":0})")) << text;
    }
    // White space around one value is fine.
    auto spaced = properties::fromString("{}");
    EXPECT_TRUE(spaced->updateFrom("a= [ 1 ] "));
    EXPECT_EQ(documentOf(*spaced), json::parse(R"({"a":[1]})"));
}

TEST(PropsGetChild, ViewsAddressTheSameDocument)
{
    auto store = properties::fromString(R"({"deviceInfo":{"name":"a"},"a":{"b":{}}})");
    auto view = store->getChild("deviceInfo", false);
    ASSERT_NE(view, nullptr);
    properties::set<std::string>(*view, "name", "renamed");
    std::ostringstream printed;
    store->print("deviceInfo", printed);
    EXPECT_EQ(printed.str(), "{\n  \"name\": \"renamed\"\n}\n");

    // The view keeps the store alive.
    store.reset();
    EXPECT_EQ(properties::get<std::string>(*view, "name"), "renamed");
}

TEST(PropsGetChild, MissingPathsThrowOrGiveNothing)
{
    auto store = properties::fromString(R"({"a":{"b":{}},"n":1})");
    // The second argument chooses how a missing path is reported: true gives a null pointer, false
    // throws.
    EXPECT_EQ(store->getChild("nothing", true), nullptr);
    EXPECT_EQ(errorOf([&] { store->getChild("nothing", false); }), "Could not find 'nothing'");
    // The message carries the full path requested, not the segment that was missing. Passing
    // through the number "n" gives the same message instead of a type error.
    EXPECT_EQ(errorOf([&] { store->getChild("a/missing/b", false); }), "Could not find 'a/missing/b'");
    EXPECT_EQ(errorOf([&] { store->getChild("n/x", false); }), "Could not find 'n/x'");
    EXPECT_NE(store->getChild("a/b", false), nullptr);
    EXPECT_EQ(documentOf(*store), json::parse(R"({"a":{"b":{}},"n":1})")) << "getChild adds nothing";
}

TEST(PropsPrint, IndentsByTwoAndNamesTheMissingSegment)
{
    auto store = properties::fromString(R"({"a":{},"b":[1,2]})");
    std::ostringstream whole;
    store->print(whole);
    EXPECT_EQ(whole.str(), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}\n");

    std::ostringstream out;
    // Unlike getChild(), print() names just the segment it could not find. The lookup ends before
    // any output, so the stream stays empty.
    EXPECT_EQ(errorOf([&] { store->print("a/q", out); }), "Could not find property 'q'");
    EXPECT_EQ(out.str(), "");

    // A member name that is no UTF-8 still prints, replaced.
    properties::set<int>(*store, "a/\xc3z", 1);
    std::ostringstream replaced;
    store->print("a", replaced);
    // The byte c3 opens a two-byte UTF-8 sequence that "z" cannot complete. It is replaced by
    // U+FFFD, the bytes ef bf bd, and "z" is kept; a strict dump would throw here.
    EXPECT_EQ(replaced.str(), "{\n  \"\xef\xbf\xbdz\": 1\n}\n");
}

TEST(PropsFromString, AcceptsExactlyOneJsonValue)
{
    for (const char* text : {"", "{} x", "{\"a\":1,}", "// c\n{}"}) {
        EXPECT_THROW(properties::fromString(text), json::parse_error) << text;
    }
    EXPECT_NO_THROW(properties::fromString("  {\"a\":1}\n"));
}

TEST(PropsTyped, OtherImplementationsAreRefused)
{
    // A complete implementation of the interface that is not a PropertiesImpl, which is the class
    // the typed functions need.
    struct Other : properties::Props {
        bool remove(std::string) override { return false; }
        bool updateFrom(std::string) override { return false; }
        void print(std::ostream&) override { }
        void print(std::string, std::ostream&) override { }
        void reload() override { }
        std::shared_ptr<Props> getChild(std::string, bool) override { return nullptr; }
    };
    Other other;
    // The fallback 1 does not help: it covers settings that are missing or do not convert, not a
    // store of a foreign class.
    EXPECT_THROW(properties::get<int>(other, "a", 1), std::bad_cast);
    EXPECT_THROW(properties::has(other, "a"), std::bad_cast);
}

} // namespace
