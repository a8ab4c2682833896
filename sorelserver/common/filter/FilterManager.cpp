/*
 * Keeps the filter slots in memory and mirrors them to a store with one numbered folder per slot.
 * Changes take storeMutex_ for their whole length and slotsMutex_ only while they touch the slot
 * map, always in that order, so readers don't wait for disk writes. Slot files pass through a
 * replaceable hook, while section files are read and written here directly. Nothing is loaded
 * until populateFromFilterStore runs, which builds a new map from the folders and swaps it in.
 */
#include "common/filter/FilterManager.h"

#include "common/Log.h"
#include "common/filter/FilterFile.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <vector>

namespace filter {

namespace fs = std::filesystem;
using sio::endpoint::FilterSection;
using sio::endpoint::FilterSlot;

namespace {

constexpr const char* kFilterFileName = "filter.bin";

// Stream buffer iterators skip no white space, so binary content arrives byte for byte; an empty
// file gives an empty string.
std::string readWholeFile(std::ifstream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sectionFileName(int section)
{
    return "section_" + std::to_string(section) + ".bin";
}

// Rounds down to whole seconds, so files written within the same second compare as equally old:
// 10.2 s and 10.9 s both become 10.
std::chrono::seconds modifiedSecond(const fs::path& path)
{
    return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path).time_since_epoch());
}

// Missing parent folders are made too, so the first save works before the store path exists.
void ensureFolder(const fs::path& folder)
{
    if (!fs::is_directory(folder)) {
        fs::create_directories(folder);
    }
}

} // namespace

// The hook is built on the first call and lives until the program ends, so managers can keep a
// plain pointer to it.
DefaultLoadSaveHook& DefaultLoadSaveHook::instance()
{
    static DefaultLoadSaveHook hook;
    return hook;
}

// Progress is reported once, as 1.0, and only after the new file is in place; a failure throws
// before that. An empty callback is skipped.
void DefaultLoadSaveHook::save(const fs::path& path, const google::protobuf::Message& message,
    const FilterManager::ProgressCallback& progress)
{
    std::string body;
    if (!message.SerializeToString(&body)) {
        throw std::runtime_error("Failed to serialize filter to stream");
    }
    // This is the mark that decodeFilterFile checks and strips on loading. The view points into a
    // constant, so it stays valid during the write.
    const std::string_view head(reinterpret_cast<const char*>(filterFileMark.data()), filterFileMark.size());
    switch (replaceFile(path, head, body)) {
    case ReplaceResult::cannotOpen:
        throw std::runtime_error("Failed to open output file: " + path.string());
    case ReplaceResult::cannotWrite:
        throw std::runtime_error("Failed to serialize filter to stream");
    case ReplaceResult::replaced:
        break;
    }
    if (progress) {
        progress(1.0F);
    }
}

void DefaultLoadSaveHook::load(const fs::path& path, google::protobuf::Message& message)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Failed to open input file: " + path.string());
    }
    decodeFilterFile(readWholeFile(in), message);
}

FilterManager::FilterManager(int numSlots, std::string storePath, bool readOnly)
    : readOnly_(readOnly)
    , numSlots_(numSlots)
    , storePath_(std::move(storePath))
    , hook_(&DefaultLoadSaveHook::instance())
{
}

bool FilterManager::slotExists(int slot) const
{
    std::lock_guard lock(slotsMutex_);
    return slots_.contains(slot);
}

int FilterManager::getNumberOfAvailableSlots() const
{
    return numSlots_;
}

int FilterManager::getNumberOfPopulatedSlots() const
{
    std::lock_guard lock(slotsMutex_);
    return static_cast<int>(slots_.size());
}

std::string FilterManager::getFilterStorePath() const
{
    return storePath_;
}

// The manager doesn't own the hook, which must outlive its use here. Null is accepted, but the
// next save or load that needs a hook then throws.
void FilterManager::setFilterStoreHook(FilterStoreHook* hook)
{
    std::lock_guard lock(hookMutex_);
    hook_ = hook;
}

// Returns a copy made under the lock, so later updates to the slot don't affect it. An entry that
// holds only sections counts as missing here.
sio::endpoint::SlotInfo FilterManager::getInfoForSlot(int slot) const
{
    std::lock_guard lock(slotsMutex_);
    const auto it = slots_.find(slot);
    if (it == slots_.end() || !it->second.slot) {
        throw std::runtime_error("slot index " + std::to_string(slot) + " does not exist");
    }
    return it->second.slot->info();
}

// The result is shared with the manager, not copied. It is null for an entry that
// setSectionForSlot made before any filter was set.
std::shared_ptr<FilterSlot> FilterManager::getFilterInSlot(int slot) const
{
    std::lock_guard lock(slotsMutex_);
    const auto it = slots_.find(slot);
    if (it == slots_.end()) {
        SOREL_LOG_WARNING("%s: Filter slot not found: %d", __func__, slot);
        throw std::runtime_error("Slot index " + std::to_string(slot) + " not populated");
    }
    return it->second.slot;
}

// Valid slots run from 0 to numSlots_ - 1, so with 4 slots, 4 is rejected. The file is saved
// before the map changes: if saving throws, readers keep seeing the old filter.
void FilterManager::setFilterForSlot(int slot, std::shared_ptr<FilterSlot> filter, ProgressCallback progress)
{
    if (slot < 0 || slot >= numSlots_) {
        throw std::runtime_error("slot index out of range");
    }
    if (!filter) {
        throw std::runtime_error("no filter for slot " + std::to_string(slot));
    }
    std::lock_guard store(storeMutex_);
    saveSlotToStore(slot, *filter, progress);
    std::lock_guard lock(slotsMutex_);
    slots_[slot].slot = std::move(filter);
}

// All three texts are overwritten, so an empty field in update clears the old value.
void FilterManager::updateSlot(int slot, const sio::endpoint::SlotInfoUpdate& update)
{
    std::lock_guard store(storeMutex_);
    std::shared_ptr<FilterSlot> updated;
    {
        std::lock_guard lock(slotsMutex_);
        const auto it = slots_.find(slot);
        if (it == slots_.end() || !it->second.slot) {
            SOREL_LOG_TRACE("%s: Unable to update filter slot, not found: %d", __func__, slot);
            throw std::runtime_error("Slot index " + std::to_string(slot) + " does not exist");
        }
        // A new message replaces the stored one, so a reader holding the
        // old one never sees it change under it.
        updated = std::make_shared<FilterSlot>(*it->second.slot);
        sio::endpoint::SlotInfo& info = *updated->mutable_info();
        info.set_name(update.name());
        info.set_filter_type_name(update.filter_type_name());
        info.set_description(update.description());
        it->second.slot = updated;
    }
    // Written after slotsMutex_ is released, so readers aren't held up; storeMutex_ still keeps
    // other writers out.
    saveSlotToStore(slot, *updated, nullptr);
}

// The erased entry takes its separately set sections with it. For an unknown slot the disk isn't
// touched.
void FilterManager::deleteSlot(int slot)
{
    std::lock_guard store(storeMutex_);
    {
        std::lock_guard lock(slotsMutex_);
        if (slots_.erase(slot) == 0) {
            return;
        }
    }
    removeSlotFromStore(slot);
}

void FilterManager::setSectionForSlot(int slot, int section, std::shared_ptr<FilterSection> filterSection)
{
    if (!filterSection) {
        throw std::runtime_error(
            "no section " + std::to_string(section) + " for slot " + std::to_string(slot));
    }
    std::lock_guard store(storeMutex_);
    saveSlotSections(slot, section, *filterSection);
    std::lock_guard lock(slotsMutex_);
    // Moved only after saving, because the save still reads the section. A slot without an entry
    // gets one here, with no filter in it.
    slots_[slot].sections[section] = std::move(filterSection);
}

// A section set on its own wins over the one inside the slot's filter. The first is returned
// shared, the second as a fresh copy that the caller can change without altering the slot. A
// missing section gives null, a missing slot std::out_of_range.
std::shared_ptr<FilterSection> FilterManager::getSection(int slot, int section) const
{
    std::lock_guard lock(slotsMutex_);
    const SlotEntry& entry = slots_.at(slot);
    if (const auto cached = entry.sections.find(section); cached != entry.sections.end()) {
        return cached->second;
    }
    if (entry.slot) {
        if (const auto it = entry.slot->sections().find(section); it != entry.slot->sections().end()) {
            return std::make_shared<FilterSection>(it->second);
        }
    }
    return nullptr;
}

// Searches the slot's filter first and then the separately set sections, the reverse of
// getSection. No match gives -1 and null; a missing slot throws std::out_of_range.
std::pair<int, std::shared_ptr<FilterSection>> FilterManager::findSectionByDisposition(
    int slot, int disposition) const
{
    std::lock_guard lock(slotsMutex_);
    const SlotEntry& entry = slots_.at(slot);
    if (entry.slot) {
        for (const auto& [number, section] : entry.slot->sections()) {
            if (section.disposition() == disposition) {
                return {number, std::make_shared<FilterSection>(section)};
            }
        }
    }
    for (const auto& [number, section] : entry.sections) {
        if (section->disposition() == disposition) {
            return {number, section};
        }
    }
    return {-1, nullptr};
}

void FilterManager::saveAllSlots()
{
    std::lock_guard store(storeMutex_);
    // The shared pointers keep the filters alive while they are written without slotsMutex_.
    std::vector<std::pair<int, std::shared_ptr<FilterSlot>>> stored;
    {
        std::lock_guard lock(slotsMutex_);
        for (const auto& [number, entry] : slots_) {
            if (entry.slot) {
                stored.emplace_back(number, entry.slot);
            }
        }
    }
    for (const auto& [number, slot] : stored) {
        saveSlotToStore(number, *slot, nullptr);
    }
}

void FilterManager::populateFromFilterStore()
{
    if (storePath_.empty()) {
        SOREL_LOG_WARNING("Filter store path is empty");
        return;
    }
    SOREL_LOG_DEBUG("Populating from filter store at '%s'...", storePath_.c_str());
    std::lock_guard store(storeMutex_);
    if (!fs::exists(storePath_)) {
        SOREL_LOG_INFO("Filter store contains no filters");
        return;
    }

    // Digits only, so a negative index can't get through. A number too large for int makes
    // std::stoi throw, which is caught below and skips just that folder.
    static const std::regex slotName("^([0-9]+)$");
    SlotMap loaded;
    for (const fs::directory_entry& folder : fs::directory_iterator(storePath_)) {
        const std::string name = folder.path().filename().string();
        try {
            if (!folder.is_directory() || !std::regex_match(name, slotName)) {
                continue;
            }
            const int slot = std::stoi(name);
            if (slot >= numSlots_) {
                SOREL_LOG_INFO("Slot index %d not supported", slot);
                continue;
            }
            SOREL_LOG_DEBUG("Loading slot %d...", slot);
            if (!fs::exists(folder.path() / kFilterFileName)) {
                continue;
            }
            // The right side is evaluated first, so a folder that fails to load leaves no empty
            // entry in the map.
            loaded[slot] = loadSlotFolder(folder.path());
        } catch (const std::exception& e) {
            SOREL_LOG_WARNING("%s", e.what());
        }
    }

    // Readers see the previous slots until this swap, which replaces them all, including those
    // with no folder on disk.
    std::lock_guard lock(slotsMutex_);
    slots_ = std::move(loaded);
}

// A filter file that can't be loaded throws and costs the whole slot; an unreadable section file
// costs only that section.
FilterManager::SlotEntry FilterManager::loadSlotFolder(const fs::path& folder) const
{
    SlotEntry entry;
    entry.slot = std::make_shared<FilterSlot>();
    const fs::path filterFile = folder / kFilterFileName;
    requireHook().load(filterFile, *entry.slot);
    const std::chrono::seconds filterTime = modifiedSecond(filterFile);

    // Section files older than the slot file belong to an earlier upload.
    static const std::regex sectionName("^section_([0-9]).bin$");
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
        std::smatch match;
        const std::string name = file.path().filename().string();
        if (!file.is_regular_file() || !std::regex_match(name, match, sectionName)) {
            continue;
        }
        if (modifiedSecond(file.path()) < filterTime) {
            continue;
        }
        std::ifstream in(file.path(), std::ios::binary);
        if (!in) {
            SOREL_LOG_WARNING("Failed to open '%s'", file.path().c_str());
            continue;
        }
        auto section = std::make_shared<FilterSection>();
        if (!section->ParseFromString(readWholeFile(in))) {
            SOREL_LOG_WARNING("Failed to parse section '%s'", file.path().c_str());
            continue;
        }
        // The key comes from the file name: "section_3.bin" is stored under 3.
        entry.sections.try_emplace(std::stoi(match[1].str()), std::move(section));
    }
    return entry;
}

fs::path FilterManager::slotFolder(int slot) const
{
    return fs::path(storePath_) / std::to_string(slot);
}

// The lock covers only reading the pointer, so the hook must stay alive until the caller has
// finished with it.
FilterManager::FilterStoreHook& FilterManager::requireHook() const
{
    std::lock_guard lock(hookMutex_);
    if (hook_ == nullptr) {
        throw std::runtime_error("No save/load callback set");
    }
    return *hook_;
}

// Callers hold storeMutex_, so two saves by this manager never overlap.
void FilterManager::saveSlotToStore(int slot, const FilterSlot& message, const ProgressCallback& progress)
{
    if (!writesToStore()) {
        return;
    }
    const fs::path folder = slotFolder(slot);
    ensureFolder(folder);
    requireHook().save(folder / kFilterFileName, message, progress);
}

void FilterManager::saveSlotSections(int slot, int section, const FilterSection& filterSection)
{
    if (!writesToStore()) {
        return;
    }
    const fs::path folder = slotFolder(slot);
    ensureFolder(folder);
    const fs::path path = folder / sectionFileName(section);
    std::string body;
    if (!filterSection.SerializeToString(&body)) {
        throw std::runtime_error("failed to write section to " + path.string());
    }
    // The head is empty because section files carry no mark; loadSlotFolder parses them from the
    // first byte.
    switch (replaceFile(path, {}, body)) {
    case ReplaceResult::cannotOpen:
        throw std::runtime_error("failed to open file for writing: " + path.string());
    case ReplaceResult::cannotWrite:
        throw std::runtime_error("failed to write section to " + path.string());
    case ReplaceResult::replaced:
        break;
    }
}

// Only the filter file goes; the folder and its section files stay. Without that file
// populateFromFilterStore passes over the folder, so the slot doesn't come back.
void FilterManager::removeSlotFromStore(int slot)
{
    if (!writesToStore()) {
        return;
    }
    // remove() reports a file that is already gone as false, and every
    // other failure as a filesystem_error.
    fs::remove(slotFolder(slot) / kFilterFileName);
}

} // namespace filter
