#include "common/propfile/PropertyFile.h"

#include "common/Log.h"
#include "common/PropertiesImpl.h"
#include "common/propfile/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace properties {

namespace {

using nlohmann::json;

class PropertyFile final : public PropertiesImpl::FileBacking {
public:
    explicit PropertyFile(PropertiesImpl& store)
        : store_(store)
    {
    }

    // Ends the saver after its last pass.
    ~PropertyFile() override
    {
        if (saver_.joinable()) {
            {
                std::lock_guard lock(stopMutex_);
                stopSaver_ = true;
            }
            stopped_.notify_all();
            saver_.join();
        }
    }

    PropertyFile(const PropertyFile&) = delete;
    PropertyFile& operator=(const PropertyFile&) = delete;

    void reload() override { load(true); }

    // Reads the file into the store's document, replacing it whole; changes
    // not yet saved are forgotten.
    void load(bool throwOnError);

    void startSaver();

private:
    bool stopRequested()
    {
        std::lock_guard lock(stopMutex_);
        return stopSaver_;
    }

    void savePass();

    PropertiesImpl& store_;
    // Set when the file was there but could not be read or held no JSON:
    // writing the document would destroy what the file holds. Guarded by
    // the store's mutex.
    bool keepFile_ = false;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopSaver_ = false;
    std::thread saver_;
};

void PropertyFile::load(bool throwOnError)
{
    store_.changeCount = 0;
    std::lock_guard lock(*store_.mutex);
    std::ifstream in(store_.fileName, std::ios::binary);
    if (!in) {
        if (throwOnError) {
            throw std::runtime_error("property file not found: " + store_.fileName);
        }
        // A file that is there but cannot be read must not be replaced.
        struct stat info;
        if (::stat(store_.fileName.c_str(), &info) == 0 || errno != ENOENT) {
            keepFile_ = true;
        }
        return;
    }
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // A read error (a directory, an I/O error) leaves the stream bad.
        in.setstate(std::ios::badbit);
    }
    if (in.bad()) {
        if (throwOnError) {
            throw std::runtime_error("property file not found: " + store_.fileName);
        }
        keepFile_ = true;
        return;
    }
    try {
        store_.document = json::parse(text);
        keepFile_ = false;
    } catch (const json::parse_error& e) {
        keepFile_ = true;
        if (throwOnError) {
            throw;
        }
        SOREL_LOG_ERROR("%s is no valid JSON and will not be written: %s", store_.fileName.c_str(), e.what());
    }
}

void PropertyFile::startSaver()
{
    saver_ = std::thread([this] {
        for (;;) {
            const bool stopping = stopRequested();
            if (store_.changeCount.exchange(0) == 0 && !stopping) {
                std::unique_lock lock(stopMutex_);
                stopped_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopSaver_; });
                continue;
            }
            try {
                savePass();
            } catch (const std::exception& e) {
                // The changes are written by the next pass that succeeds.
                SOREL_LOG_ERROR("%s", e.what());
            }
            if (stopping) {
                return;
            }
        }
    });
}

void PropertyFile::savePass()
{
    std::lock_guard lock(*store_.mutex);
    if (keepFile_) {
        return;
    }
    detail::replaceFile(detail::resolveLinks(store_.fileName), store_.document.dump(2) + "\n");
}

std::shared_ptr<Props> openFile(const std::string& path, bool throwOnError, bool readOnly)
{
    if (path.empty()) {
        if (throwOnError) {
            throw std::runtime_error("empty path given");
        }
        return nullptr;
    }
    auto store = std::make_shared<PropertiesImpl>();
    store->readOnly = readOnly;
    store->fileName = path;
    auto file = std::make_unique<PropertyFile>(*store);
    PropertyFile& backing = *file;
    store->file = std::move(file);
    backing.load(throwOnError);
    if (!readOnly) {
        backing.startSaver();
    }
    return store;
}

} // namespace

std::shared_ptr<Props> open(const std::string& path, bool throwOnError)
{
    return openFile(path, throwOnError, false);
}

std::shared_ptr<Props> openReadOnly(const std::string& path, bool throwOnError)
{
    return openFile(path, throwOnError, true);
}

} // namespace properties
