// The filter store: what a slot leaves on disk, what the manager answers
// for slots and sections, and what it makes of a store folder that holds
// damaged, stray or stale files.
#include "common/filter/FilterFile.h"
#include "common/filter/FilterManager.h"
#include "common/tests/RecordingSink.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using filter::FilterManager;
using sio::endpoint::FilterSection;
using sio::endpoint::FilterSlot;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

// Slots 0 to 5 are valid for most managers here, so kSlots itself, 6, serves as the first number
// past the end.
constexpr int kSlots = 6;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error, so tests that need the content check its size or parse it.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes straight to disk, around the manager, so a test can plant damaged or stray files; missing
// parent folders are made first.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The mark is spelled out here and not taken from FilterFile.h, which keeps the test's idea of the
// format independent of that constant.
std::string markedFile(const FilterSlot& slot)
{
    return std::string("\xA6\x0B\x2C\x32\xA4\xAD\x43\x82", 8) + slot.SerializeAsString();
}

// Directory iteration has no fixed order, hence the sort before names are compared. A missing
// folder gives the same empty list as an empty one. Hidden names are listed too, so a temporary
// file left behind by a save would fail an exact match.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The smallest section with real content: one rate holding one cell with a single tap. The rate is
// the key of the rates map, so a test can tell two sections apart by it.
FilterSection section(sio::endpoint::SectionDisposition disposition, int rate = 48000)
{
    FilterSection s;
    s.set_disposition(disposition);
    s.set_filter_type(sio::endpoint::FIIR_FILTER);
    sio::endpoint::FilterCell* cell = (*s.mutable_rates())[rate].add_cells();
    cell->set_input_idx(1);
    cell->set_output_idx(1);
    cell->mutable_fiir()->mutable_fir()->add_fir_taps(0.5F);
    return s;
}

// The info says slot index 3 whatever slot the message is later stored under; the manager goes by
// its slot argument, and tests rely on the 3 staying as it is. Sections 2 and 5 are present, so
// any other section number found in a slot must have come from a section file.
std::shared_ptr<FilterSlot> makeSlot(const std::string& name)
{
    auto slot = std::make_shared<FilterSlot>();
    slot->mutable_info()->set_slot_index(3);
    slot->mutable_info()->set_name(name);
    slot->mutable_info()->set_num_inputs(5);
    (*slot->mutable_sections())[2] = section(sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
    (*slot->mutable_sections())[5] = section(sio::endpoint::SECTION_DISPOSITION_LIVE, 44100);
    sio::endpoint::GainDelay* gainDelay = slot->add_gain_delay();
    gainDelay->set_input_idx(1);
    gainDelay->set_gain_db(-3.0F);
    return slot;
}

// Compares field by field. Serialized bytes would not do, because protobuf does not promise an
// order for map entries such as sections and rates.
bool equal(const google::protobuf::Message& a, const google::protobuf::Message& b)
{
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

// Gives each test a fresh folder of its own, so the exact folder listings cannot be disturbed by
// another test.
class FilterStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in this string's own buffer, so afterwards the
        // pattern is the name of the created folder.
        std::string pattern = (fs::temp_directory_path() / "filter-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        store = pattern;
    }
    void TearDown() override { fs::remove_all(store); }

    FilterManager manager(bool readOnly = false, int slots = kSlots) const
    {
        return FilterManager(slots, store.string(), readOnly);
    }

    fs::path store;
};

TEST_F(FilterStore, SavedSlotIsTheMarkAndTheMessage)
{
    FilterManager filters(kSlots, store.string(), false);
    const std::shared_ptr<FilterSlot> slot = makeSlot("Living room");
    // Collecting the values, not just the last one, lets the test prove that the callback ran
    // exactly once.
    std::vector<float> progress;
    filters.setFilterForSlot(3, slot, [&progress](float p) { progress.push_back(p); });

    EXPECT_THAT(progress, ElementsAre(1.0F));
    EXPECT_THAT(namesIn(store), ElementsAre("3"));
    // The exact match also shows that no temporary file remains beside the slot file.
    EXPECT_THAT(namesIn(store / "3"), ElementsAre("filter.bin"));
    const std::string bytes = readFile(store / "3" / "filter.bin");
    ASSERT_GE(bytes.size(), 8U);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xa6\x0b\x2c\x32\xa4\xad\x43\x82", 8));
    FilterSlot reread;
    ASSERT_TRUE(reread.ParseFromString(bytes.substr(8)));
    EXPECT_TRUE(equal(reread, *slot));

    EXPECT_TRUE(filters.slotExists(3));
    EXPECT_EQ(filters.getNumberOfPopulatedSlots(), 1);
    // Compares pointers, not content: the manager keeps the very message it was given, without a
    // copy.
    EXPECT_EQ(filters.getFilterInSlot(3), slot);
    EXPECT_EQ(filters.getInfoForSlot(3).name(), "Living room");
}

TEST_F(FilterStore, SlotOutsideTheRangeIsRefusedAndNothingWritten)
{
    FilterManager filters(kSlots, store.string(), false);
    // The nearest values outside the range on either side: -1 and 6, when 0 to 5 are allowed.
    for (const int slot : {-1, kSlots}) {
        bool called = false;
        EXPECT_THAT(
            [&] { filters.setFilterForSlot(slot, makeSlot("x"), [&called](float) { called = true; }); },
            ThrowsMessage<std::runtime_error>("slot index out of range"))
            << slot;
        EXPECT_FALSE(called);
    }
    EXPECT_THAT(namesIn(store), IsEmpty());
    EXPECT_EQ(filters.getNumberOfPopulatedSlots(), 0);
}

// A read-only manager and one with an empty path both get false from writesToStore(), so every
// changing call must still work in memory while leaving the disk alone.
TEST_F(FilterStore, WithoutAStoreOnlyTheMapChanges)
{
    FilterManager readOnly(kSlots, store.string(), true);
    FilterManager noStore(kSlots, "", false);
    for (FilterManager* filters : {&readOnly, &noStore}) {
        bool called = false;
        filters->setFilterForSlot(1, makeSlot("x"), [&called](float) { called = true; });
        EXPECT_FALSE(called);
        EXPECT_TRUE(filters->slotExists(1));
        filters->updateSlot(1, sio::endpoint::SlotInfoUpdate());
        filters->deleteSlot(1);
        // Slot 1 was just deleted, so this makes a new entry holding only a section, and
        // saveAllSlots then meets an entry without a slot message.
        filters->setSectionForSlot(1, 2, std::make_shared<FilterSection>());
        filters->saveAllSlots();
    }
    EXPECT_THAT(namesIn(store), IsEmpty());
}

TEST_F(FilterStore, AbsentSlots)
{
    FilterManager filters(kSlots, store.string(), false);
    sorel::log::testing::RecordingSink sink;
    // updateSlot reports the absent slot at TRACE level only, so the level is lowered for the
    // calls and put back before the checks.
    const sorel::log::LogLevel previous = sorel::log::currentLogLevel();
    sorel::log::setLogLevel(sorel::log::LogLevel::TRACE);

    EXPECT_THAT(
        [&] { filters.getInfoForSlot(2); }, ThrowsMessage<std::runtime_error>("slot index 2 does not exist"));
    EXPECT_THAT(
        [&] { filters.getFilterInSlot(2); }, ThrowsMessage<std::runtime_error>("Slot index 2 not populated"));
    EXPECT_THAT([&] { filters.updateSlot(4, sio::endpoint::SlotInfoUpdate()); },
        ThrowsMessage<std::runtime_error>("Slot index 4 does not exist"));
    // With no entry at all the lookup throws; an existing entry that merely lacks the section
    // gives an empty pointer instead.
    EXPECT_THAT([&] { filters.getSection(2, 0); }, ThrowsMessage<std::out_of_range>("map::at"));
    EXPECT_THAT([&] { filters.findSectionByDisposition(2, 1); }, ThrowsMessage<std::out_of_range>("map::at"));
    EXPECT_NO_THROW(filters.deleteSlot(2));
    sorel::log::setLogLevel(previous);

    // The exact list also proves that the other calls, deleteSlot among them, log nothing for an
    // absent slot.
    EXPECT_THAT(sink.lines(),
        ElementsAre("WARNING [getFilterInSlot] getFilterInSlot: Filter slot not found: 2",
            "TRACE [updateSlot] updateSlot: Unable to update filter slot, not found: 4"));
    EXPECT_THAT(namesIn(store), IsEmpty());
}

TEST_F(FilterStore, UpdateCopiesTheTextsAndSaves)
{
    FilterManager filters(kSlots, store.string(), false);
    const std::shared_ptr<FilterSlot> original = makeSlot("Old name");
    // The update below sets no description, so this text shows whether an unset field clears the
    // old value or leaves it.
    original->mutable_info()->set_description("kept?");
    filters.setFilterForSlot(1, original, nullptr);

    sio::endpoint::SlotInfoUpdate update;
    update.set_slot_index(5); // not used
    update.set_name("New name");
    update.set_filter_type_name("FIIR");
    filters.updateSlot(1, update);

    const sio::endpoint::SlotInfo info = filters.getInfoForSlot(1);
    EXPECT_EQ(info.name(), "New name");
    EXPECT_EQ(info.filter_type_name(), "FIIR");
    EXPECT_EQ(info.description(), ""); // empty texts are copied too
    // Neither the update's index 5 nor the storage slot 1 reaches the info; it keeps the 3 from
    // makeSlot.
    EXPECT_EQ(info.slot_index(), 3);
    EXPECT_EQ(info.num_inputs(), 5);
    // The earlier message is left as its holders saw it.
    EXPECT_EQ(original->info().name(), "Old name");

    FilterSlot reread;
    // Reading the file back shows that the update was saved and not only applied in memory.
    filter::decodeFilterFile(readFile(store / "1" / "filter.bin"), reread);
    EXPECT_EQ(reread.info().name(), "New name");

    // A slot without info gets one.
    filters.setFilterForSlot(2, std::make_shared<FilterSlot>(), nullptr);
    filters.updateSlot(2, update);
    EXPECT_EQ(filters.getInfoForSlot(2).name(), "New name");
}

TEST_F(FilterStore, DeleteRemovesOnlyTheSlotFile)
{
    FilterManager filters(kSlots, store.string(), false);
    filters.setFilterForSlot(4, makeSlot("x"), nullptr);
    filters.setSectionForSlot(
        4, 1, std::make_shared<FilterSection>(section(sio::endpoint::SECTION_DISPOSITION_LIVE)));
    filters.deleteSlot(4);
    // The whole entry goes, including the section held in memory, even though that section's file
    // stays on disk.
    EXPECT_FALSE(filters.slotExists(4));
    EXPECT_THAT(namesIn(store / "4"), ElementsAre("section_1.bin"));
}

TEST_F(FilterStore, SectionsFromFilesAndFromTheSlot)
{
    FilterManager filters(kSlots, store.string(), false);
    // Sections 7 and OUTPUT_EQ do not occur in makeSlot, so later answers for them can only come
    // from the section file.
    const FilterSection eq = section(sio::endpoint::SECTION_DISPOSITION_OUTPUT_EQ);
    filters.setSectionForSlot(0, 7, std::make_shared<FilterSection>(eq));

    // The file is the bare section.
    FilterSection reread;
    ASSERT_TRUE(reread.ParseFromString(readFile(store / "0" / "section_7.bin")));
    EXPECT_TRUE(equal(reread, eq));

    // An entry with sections only has no slot message.
    EXPECT_EQ(filters.getFilterInSlot(0), nullptr);
    EXPECT_THAT(
        [&] { filters.getInfoForSlot(0); }, ThrowsMessage<std::runtime_error>("slot index 0 does not exist"));
    EXPECT_TRUE(equal(*filters.getSection(0, 7), eq));
    // The entry exists but holds neither a section file nor a slot message for number 2, which is
    // an empty answer and not an exception.
    EXPECT_EQ(filters.getSection(0, 2), nullptr);
    // Saving must not invent a filter.bin for an entry that has no slot message.
    filters.saveAllSlots();
    EXPECT_THAT(namesIn(store / "0"), ElementsAre("section_7.bin"));

    // Once the slot is stored, its own sections answer too; the section
    // files come first.
    filters.setFilterForSlot(0, makeSlot("x"), nullptr);
    EXPECT_EQ(filters.getSection(0, 2)->disposition(), sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
    // Storing a slot message leaves the sections already in the entry alone.
    EXPECT_TRUE(equal(*filters.getSection(0, 7), eq));

    // Only the slot message has a LIVE section, number 5 at rate 44100, and both values are
    // checked below.
    const auto [live, liveSection]
        = filters.findSectionByDisposition(0, sio::endpoint::SECTION_DISPOSITION_LIVE);
    EXPECT_EQ(live, 5);
    ASSERT_NE(liveSection, nullptr);
    EXPECT_EQ(liveSection->rates().begin()->first, 44100);
    // The slot message has no such disposition, so the search goes on to the section files and
    // finds number 7.
    EXPECT_EQ(filters.findSectionByDisposition(0, sio::endpoint::SECTION_DISPOSITION_OUTPUT_EQ).first, 7);
    const auto none = filters.findSectionByDisposition(0, sio::endpoint::SECTION_DISPOSITION_INPUT_EQ);
    EXPECT_EQ(none.first, -1);
    EXPECT_EQ(none.second, nullptr);
}

TEST_F(FilterStore, SaveAllWritesEverySlot)
{
    FilterManager filters(kSlots, store.string(), false);
    filters.setFilterForSlot(1, makeSlot("one"), nullptr);
    filters.setFilterForSlot(2, makeSlot("two"), nullptr);
    // With both folders gone, whatever is found afterwards was written by saveAllSlots, which has
    // to make the folders again as well.
    fs::remove_all(store / "1");
    fs::remove_all(store / "2");
    filters.saveAllSlots();
    FilterSlot reread;
    filter::decodeFilterFile(readFile(store / "2" / "filter.bin"), reread);
    EXPECT_EQ(reread.info().name(), "two");
    EXPECT_TRUE(fs::exists(store / "1" / "filter.bin"));
}

TEST_F(FilterStore, ExchangedHookDoesTheFileWork)
{
    // Touches no file: it notes the paths it is given, reports its own progress value and leaves a
    // loaded message empty.
    struct RecordingHook : FilterManager::FilterStoreHook {
        void save(const fs::path& path, const google::protobuf::Message&,
            const FilterManager::ProgressCallback& p) override
        {
            saved.push_back(path);
            if (p) {
                p(0.25F);
            }
        }
        void load(const fs::path& path, google::protobuf::Message&) override { loaded.push_back(path); }
        std::vector<fs::path> saved;
        std::vector<fs::path> loaded;
    } hook;

    FilterManager filters(kSlots, store.string(), false);
    // The manager holds a plain pointer and does not own the hook, which therefore has to outlive
    // its use; here it is declared before the manager and so destroyed after it.
    filters.setFilterStoreHook(&hook);
    float progress = 0.0F;
    filters.setFilterForSlot(2, makeSlot("x"), [&progress](float p) { progress = p; });
    EXPECT_THAT(hook.saved, ElementsAre(store / "2" / "filter.bin"));
    // The value is 0.25 and not 1.0, so progress comes from the hook alone and the manager adds no
    // final report.
    EXPECT_EQ(progress, 0.25F);
    // The recording hook wrote nothing, so a file has to exist for populating to find. Its content
    // does not matter, because this hook never reads it.
    writeFile(store / "2" / "filter.bin", "anything");
    filters.populateFromFilterStore();
    EXPECT_THAT(hook.loaded, ElementsAre(store / "2" / "filter.bin"));

    filters.setFilterStoreHook(nullptr);
    EXPECT_THAT([&] { filters.setFilterForSlot(2, makeSlot("x"), nullptr); },
        ThrowsMessage<std::runtime_error>("No save/load callback set"));
    // The empty name comes from the load that left the message untouched. Had the failed call
    // changed the map, the name would be "x".
    EXPECT_EQ(filters.getFilterInSlot(2)->info().name(), ""); // the map keeps what it had
}

TEST_F(FilterStore, FailedSaveLeavesTheMapAsItWas)
{
    // A plain file in the folder's place makes the save fail for any user, whereas removed
    // permissions would not stop a privileged one.
    writeFile(store / "1", "a file where the slot folder belongs");
    FilterManager filters(kSlots, store.string(), false);
    EXPECT_THROW(filters.setFilterForSlot(1, makeSlot("x"), nullptr), fs::filesystem_error);
    // The save comes before the change to the map, so an exception leaves no slot in memory that
    // the disk lacks.
    EXPECT_FALSE(filters.slotExists(1));
}

TEST_F(FilterStore, SlotFileIsReplacedNotRewrittenInPlace)
{
    FilterManager filters(kSlots, store.string(), false);
    filters.setFilterForSlot(3, makeSlot("first"), nullptr);
    const fs::path file = store / "3" / "filter.bin";
    // A reader that opened the old file keeps reading the old file whole:
    // the new one is written aside and renamed over it.
    std::ifstream oldReader(file, std::ios::binary);
    filters.setFilterForSlot(3, makeSlot("second"), nullptr);
    filters.setSectionForSlot(3, 4, std::make_shared<FilterSection>());
    // The second write meets an existing section_4.bin, so replacing a section file is exercised
    // as well as creating one.
    filters.setSectionForSlot(
        3, 4, std::make_shared<FilterSection>(section(sio::endpoint::SECTION_DISPOSITION_LIVE)));

    FilterSlot old;
    // Reads only now, after the replacement. The open stream still refers to the old file, which
    // lives on without a name; rewriting in place would have shown "second" or a mixture.
    filter::decodeFilterFile(std::string(std::istreambuf_iterator<char>(oldReader), {}), old);
    EXPECT_EQ(old.info().name(), "first");
    FilterSlot current;
    filter::decodeFilterFile(readFile(file), current);
    EXPECT_EQ(current.info().name(), "second");
    EXPECT_THAT(namesIn(store / "3"), ElementsAre("filter.bin", "section_4.bin"));
}

TEST(FilterFile, DamagedFilesAreRefused)
{
    const std::string mark("\xA6\x0B\x2C\x32\xA4\xAD\x43\x82", 8);
    // Each case fails one step further on: no bytes, 7 of the 8 mark bytes, a full mark with a
    // wrong last byte, then a correct mark before bytes that are no message. The last ones all
    // have the continuation bit set, so the first field tag never ends.
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"", "failed to read filter header"},
        {mark.substr(0, 7), "failed to read filter header"},
        {std::string("\xA6\x0B\x2C\x32\xA4\xAD\x43\x83", 8), "filter header error"},
        {mark + "\xff\xff\xff", "failed to parse filter"},
    };
    for (const Case& c : cases) {
        FilterSlot slot;
        EXPECT_THAT(
            [&] { filter::decodeFilterFile(c.bytes, slot); }, ThrowsMessage<std::runtime_error>(c.error))
            << c.bytes.size();
    }
    // A message without set fields serializes to zero bytes, so the mark alone is a valid file.
    FilterSlot empty;
    EXPECT_NO_THROW(filter::decodeFilterFile(mark, empty));

    EXPECT_THAT(
        [] {
            FilterSlot slot;
            filter::DefaultLoadSaveHook::instance().load("/nonexistent/filter.bin", slot);
        },
        ThrowsMessage<std::runtime_error>("Failed to open input file: /nonexistent/filter.bin"));
    EXPECT_THAT(
        [] {
            // The hook does not create folders; its caller must have done so.
            filter::DefaultLoadSaveHook::instance().save("/nonexistent/filter.bin", FilterSlot(), nullptr);
        },
        ThrowsMessage<std::runtime_error>("Failed to open output file: /nonexistent/filter.bin"));
}

// Adds ways to lay out a store by hand, so loading is tested apart from what the manager itself
// would write.
class PopulateFromStore : public FilterStore {
protected:
    // The folder is a string and not a number, which allows names such as "07" or "12a".
    void writeSlot(const std::string& folder, const std::string& name)
    {
        auto slot = makeSlot(name);
        writeFile(store / folder / "filter.bin", markedFile(*slot));
    }

    // Sets the modification time outright, so the age comparison does not depend on how quickly
    // the test wrote its files or how finely the disk keeps time.
    void setAge(const fs::path& path, std::chrono::seconds age)
    {
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }
};

TEST_F(PopulateFromStore, LoadsNumberedFoldersAndSkipsTheRest)
{
    // The files in these first five folders are well formed, so any that are skipped are skipped
    // because of the folder's name.
    writeSlot("tmp", "not a slot");
    writeSlot("12a", "not a slot");
    // A leading zero is accepted: "07" is loaded as slot 7.
    writeSlot("07", "seven");
    writeSlot("9", "too high");
    // Twenty digits do not fit an int, so the conversion throws; the "stoi" warning checked below
    // is that exception's text, and loading goes on with the other folders.
    writeSlot("99999999999999999999", "too large to read");
    writeFile(store / "1" / "filter.bin", std::string("\xA6\x0B\x2C\x32\xA4\xAD\x43", 7));
    writeSlot("2", "two");
    fs::create_directories(store / "4"); // no filter.bin
    writeFile(store / "5", "a file, not a folder");
    // A leftover temporary file must not keep the good filter.bin beside it from loading.
    writeFile(store / "3" / ".filter.bin.tmp.1.0", "left by a crash");
    writeSlot("3", "three");

    // Eight slots allow 0 to 7, so folder "07" fits and folder "9" does not.
    FilterManager filters(8, store.string(), false);
    // Slot 6 is in memory but its folder is removed, so populating has to drop it: the map is
    // replaced, not merged.
    filters.setFilterForSlot(6, makeSlot("replaced"), nullptr);
    fs::remove_all(store / "6");
    sorel::log::testing::RecordingSink sink;
    filters.populateFromFilterStore();

    // Slots 2, 3 and 7 remain.
    EXPECT_EQ(filters.getNumberOfPopulatedSlots(), 3);
    EXPECT_EQ(filters.getInfoForSlot(2).name(), "two");
    EXPECT_EQ(filters.getInfoForSlot(3).name(), "three");
    EXPECT_EQ(filters.getInfoForSlot(7).name(), "seven");
    EXPECT_TRUE(equal(*filters.getFilterInSlot(2), *makeSlot("two")));
    EXPECT_FALSE(filters.slotExists(1));
    EXPECT_FALSE(filters.slotExists(6));
    EXPECT_THAT(sink.lines(), Contains("WARNING [populateFromFilterStore] failed to read filter header"));
    EXPECT_THAT(sink.lines(), Contains("INFO [populateFromFilterStore] Slot index 9 not supported"));
    EXPECT_THAT(sink.lines(), Contains("WARNING [populateFromFilterStore] stoi"));
}

TEST_F(PopulateFromStore, LoadsSectionFilesNoOlderThanTheSlot)
{
    writeSlot("1", "one");
    const FilterSection live = section(sio::endpoint::SECTION_DISPOSITION_LIVE);
    const FilterSection eq = section(sio::endpoint::SECTION_DISPOSITION_OUTPUT_EQ);
    writeFile(store / "1" / "section_3.bin", live.SerializeAsString());
    writeFile(store / "1" / "section_4.bin", eq.SerializeAsString());
    writeFile(store / "1" / "section_12.bin", eq.SerializeAsString());
    writeFile(store / "1" / "section_6.bin", "\xff\xff\xff");
    // The slot file is now 100 seconds old. Section 4, at 200 seconds, is older and ignored;
    // section 3, just written, is newer and used.
    setAge(store / "1" / "filter.bin", std::chrono::seconds(100));
    setAge(store / "1" / "section_4.bin", std::chrono::seconds(200));

    FilterManager filters(kSlots, store.string(), false);
    sorel::log::testing::RecordingSink sink;
    filters.populateFromFilterStore();

    EXPECT_TRUE(equal(*filters.getSection(1, 3), live));
    // Section 4 is older than the slot: the slot's own section 4 would
    // answer, and it has none.
    EXPECT_EQ(filters.getSection(1, 4), nullptr);
    // This file is as fresh and well formed as section 3's, so it is its number that keeps it from
    // being loaded.
    EXPECT_EQ(filters.getSection(1, 12), nullptr);
    EXPECT_EQ(filters.getSection(1, 6), nullptr);
    // One unreadable section costs only that section: the warning names the file, while the slot
    // and section 3 are still loaded.
    EXPECT_THAT(sink.lines(),
        Contains("WARNING [loadSlotFolder] Failed to parse section '"
            + (store / "1" / "section_6.bin").string() + "'"));
}

TEST_F(PopulateFromStore, MissingOrUnnamedStore)
{
    FilterManager filters(kSlots, (store / "absent").string(), false);
    // Saving creates the absent store folder as well, so it is removed again below to make the
    // store missing.
    filters.setFilterForSlot(1, makeSlot("kept"), nullptr);
    fs::remove_all(store / "absent");
    sorel::log::testing::RecordingSink sink;
    filters.populateFromFilterStore();
    // A missing store folder leaves the map as it was, unlike an existing folder, whose content
    // replaces it.
    EXPECT_EQ(filters.getInfoForSlot(1).name(), "kept");

    FilterManager unnamed(kSlots, "", false);
    unnamed.populateFromFilterStore();
    EXPECT_THAT(sink.lines(),
        ElementsAre("INFO [populateFromFilterStore] Filter store contains no filters",
            "WARNING [populateFromFilterStore] Filter store path is empty"));
}

} // namespace
