// The filter slots the calibration application uploads, kept in memory
// and mirrored into a store folder on disk: one sub-folder per slot, named
// by its number, holding "filter.bin" (the slot's FilterSlot after an
// 8-byte mark, common/filter/FilterFile.h) and optionally "section_N.bin"
// files with one bare FilterSection each.
//
// Every failure is an exception: std::runtime_error with a short English
// text, std::filesystem::filesystem_error from the path library, or
// std::out_of_range "map::at" where a slot is looked up directly. All
// members may be called from several threads at once.
#pragma once

#include "filter_slot.pb.h"
#include "filter_slot_info.pb.h"

#include <filesystem>
#include <functional>
#include <google/protobuf/message.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace filter {

class FilterManager {
public:
    using ProgressCallback = std::function<void(float)>;

    // Loads and saves the slot files; exchangeable, for stores kept
    // elsewhere.
    class FilterStoreHook {
    public:
        virtual ~FilterStoreHook() = default;
        virtual void save(const std::filesystem::path& path, const google::protobuf::Message& message,
            const ProgressCallback& progress)
            = 0;
        virtual void load(const std::filesystem::path& path, google::protobuf::Message& message) = 0;
    };

    // Starts empty with the default hook; reads nothing from the store.
    FilterManager(int numSlots, std::string storePath, bool readOnly);
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    bool slotExists(int slot) const;
    int getNumberOfAvailableSlots() const;
    int getNumberOfPopulatedSlots() const;
    std::string getFilterStorePath() const;

    // nullptr leaves the manager without a hook: every save and load then
    // throws "No save/load callback set".
    void setFilterStoreHook(FilterStoreHook* hook);

    // The slot's SlotInfo; "slot index N does not exist" when no slot
    // message is stored there.
    sio::endpoint::SlotInfo getInfoForSlot(int slot) const;

    // "Slot index N not populated" when the slot is absent; an empty
    // pointer for a slot that holds sections only.
    std::shared_ptr<sio::endpoint::FilterSlot> getFilterInSlot(int slot) const;

    // Saves the slot to the store, then keeps it. "slot index out of
    // range" unless 0 <= slot < numSlots. The progress callback hears 1.0
    // once the file is written (not at all when nothing is written).
    void setFilterForSlot(
        int slot, std::shared_ptr<sio::endpoint::FilterSlot> filter, ProgressCallback progress);

    // Copies name, filter type name and description into the slot's info
    // and saves the slot. "Slot index N does not exist" when absent. Holders
    // of the slot's earlier message keep it unchanged.
    void updateSlot(int slot, const sio::endpoint::SlotInfoUpdate& update);

    // Forgets the slot and removes its "filter.bin"; the folder and its
    // section files stay. An absent slot is no error.
    void deleteSlot(int slot);

    void setSectionForSlot(
        int slot, int section, std::shared_ptr<sio::endpoint::FilterSection> filterSection);

    // From the section files first, then a copy from the slot message;
    // empty when neither has it.
    std::shared_ptr<sio::endpoint::FilterSection> getSection(int slot, int section) const;

    // The first section with that disposition, from the slot message, then
    // from the section files in ascending number; (-1, empty) when none.
    std::pair<int, std::shared_ptr<sio::endpoint::FilterSection>> findSectionByDisposition(
        int slot, int disposition) const;

    void saveAllSlots();

    // Replaces the slots by what the store folder holds. A slot folder that
    // cannot be read is logged and skipped.
    void populateFromFilterStore();

private:
    struct SlotEntry {
        std::shared_ptr<sio::endpoint::FilterSlot> slot;
        std::map<int, std::shared_ptr<sio::endpoint::FilterSection>> sections;
    };
    using SlotMap = std::map<int, SlotEntry>;

    std::filesystem::path slotFolder(int slot) const;
    FilterStoreHook& requireHook() const;
    bool writesToStore() const { return !storePath_.empty() && !readOnly_; }
    void saveSlotToStore(
        int slot, const sio::endpoint::FilterSlot& message, const ProgressCallback& progress);
    void saveSlotSections(int slot, int section, const sio::endpoint::FilterSection& filterSection);
    void removeSlotFromStore(int slot);
    SlotEntry loadSlotFolder(const std::filesystem::path& folder) const;

    // Writers hold storeMutex_ for a whole change, so the store and the
    // map follow each other; slotsMutex_ guards the map alone and is held
    // only briefly, so readers never wait for the disk.
    std::mutex storeMutex_;
    mutable std::mutex slotsMutex_;
    SlotMap slots_;

    const bool readOnly_;
    const int numSlots_;
    const std::string storePath_;

    mutable std::mutex hookMutex_;
    FilterStoreHook* hook_;
};

// The hook every manager starts with: the file format of
// common/filter/FilterFile.h, each file replaced whole.
class DefaultLoadSaveHook final : public FilterManager::FilterStoreHook {
public:
    // The one instance of the process.
    static DefaultLoadSaveHook& instance();

    // "Failed to open output file: <path>", "Failed to serialize filter to
    // stream".
    void save(const std::filesystem::path& path, const google::protobuf::Message& message,
        const FilterManager::ProgressCallback& progress) override;
    // "Failed to open input file: <path>", then the texts of
    // decodeFilterFile.
    void load(const std::filesystem::path& path, google::protobuf::Message& message) override;
};

} // namespace filter
