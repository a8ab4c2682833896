// The one implementation of properties::Props. Private to the property
// store and to the property-file unit that loads and saves file-backed
// stores; everybody else uses Props.h.
#pragma once

#include "common/Props.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace properties {

class PropertiesImpl final : public Props, public std::enable_shared_from_this<PropertiesImpl> {
public:
    // A writable root without file and with a null document.
    PropertiesImpl();

    bool remove(std::string name) override;
    bool updateFrom(std::string assignments) override;
    void print(std::ostream& out) override;
    void print(std::string path, std::ostream& out) override;
    void reload() override;
    std::shared_ptr<Props> getChild(std::string path, bool allowMissing) override;

    // The path walk of the typed functions. Missing members before the
    // last segment are always added (as null); the last one only when
    // create is set. A missing last member otherwise throws
    // std::runtime_error "element not found".
    nlohmann::json& findNode(const std::string& path);
    nlohmann::json& findOrCreateNode(const std::string& path);

    // Counts one change at the root when the root has a file.
    void markChanged();

    bool readOnly = false;
    // A view shares the lock of the store it was taken from, so operations
    // through a root and its views never run at the same time.
    std::shared_ptr<std::recursive_mutex> mutex;
    nlohmann::json document;
    nlohmann::json* node = nullptr;
    std::shared_ptr<PropertiesImpl> parent;
    std::string fileName;
    std::atomic<int> changeCount {0};

    // The property file behind a store made by properties::open or
    // properties::openReadOnly ("common/propfile/PropertyFile.h"): it loads
    // the document and, for a writable store, runs the saver thread. Empty
    // for every other store. Declared last, so that it is released first:
    // the saver's final pass still finds the rest of the store intact.
    class FileBacking {
    public:
        virtual ~FileBacking() = default;
        // Loads the file again, throwing when it is missing or not JSON.
        virtual void reload() = 0;
    };
    std::unique_ptr<FileBacking> file;
};

} // namespace properties
