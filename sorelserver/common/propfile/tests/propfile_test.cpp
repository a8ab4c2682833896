// File-backed property stores: what the saver writes and when, how it
// replaces the file, and the files it must never overwrite.
#include "common/propfile/PropertyFile.h"
#include "common/tests/RecordingSink.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs stores on files in a fresh temporary directory and compares the bytes on disk with the
// expected text after a change, after a wait or after the store is destroyed. Changes go through
// properties::set, the saver thread turns them into a rename, and SaveWatch sees that rename
// through inotify. A SaveWatch must therefore exist before the store is changed, or the save goes
// uncounted. The fixture's sink records what is logged meanwhile, which shows how a failed load or
// save was reported.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Counts the saves of one file: each one renames a new file over it.
class SaveWatch {
public:
    // Watches the directory and not the file: a save puts a new inode under the name, and a watch
    // on the old file would not see the next one. The descriptor does not block, so that drain can
    // read until the queue is empty.
    SaveWatch(const fs::path& dir, std::string name)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , name_(std::move(name))
    {
        ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SaveWatch() { ::close(fd_); }

    // Waits for the next save at most the given time; false when none came.
    bool next(std::chrono::milliseconds within)
    {
        // Fixed once, so that events which wake the poll but are no save of this file cannot
        // stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (pending_ == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than one millisecond left counts as expired. With
            // a wait of 0 ms this returns before any poll or drain, and only saves counted by an
            // earlier drain can be taken.
            if (left.count() <= 0) {
                return false;
            }
            pollfd pfd {fd_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
                drain();
            }
        }
        --pending_;
        return true;
    }

    // Saves seen and not yet taken by next, after waiting the given time.
    int countAfter(std::chrono::milliseconds wait)
    {
        std::this_thread::sleep_for(wait);
        drain();
        return pending_;
    }

    // Any write at all in the directory, also one that was not renamed.
    int writes()
    {
        drain();
        return writes_;
    }

private:
    // Empties the event queue into both counters. The read ends the loop by failing once nothing
    // is queued; it delivers whole events, so none is split between two buffers.
    void drain()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The kernel pads the name with null bytes, and the comparison stops at the first
                // one. Events without a name have len 0 and no name to read.
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) {
                    ++pending_;
                }
                if (event->mask & IN_CLOSE_WRITE) {
                    ++writes_;
                }
                // Events vary in size: len is the length of the name with its padding, which the
                // struct's own size does not include.
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd_;
    std::string name_;
    int pending_ = 0;
    int writes_ = 0;
};

class PropertyFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/propfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "props.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fs::path file;
    sorel::log::testing::RecordingSink sink;
};

TEST_F(PropertyFile, FirstSetOnAMissingFileCreatesItWithin60ms)
{
    SaveWatch saves(dir, "props.json");
    auto store = properties::open(file, false);
    ASSERT_TRUE(store);
    EXPECT_EQ(properties::get<nlohmann::json>(*store, "missing", nlohmann::json("fallback")), "fallback");
    properties::set(*store, "a", 1);
    ASSERT_TRUE(saves.next(60ms));
    EXPECT_EQ(readFile(file), "{\n  \"a\": 1\n}\n");
}

TEST_F(PropertyFile, BurstOfChangesIsWrittenOnceAndDestructionWritesOnceMore)
{
    writeFile(file, "{\"n\": 0}");
    SaveWatch saves(dir, "props.json");
    auto store = properties::open(file, true);
    properties::set(*store, "n", 1);
    ASSERT_TRUE(saves.next(1s));
    // The save is seen at its rename, when the pass may not have ended yet; the pause puts the
    // burst behind it.
    std::this_thread::sleep_for(1ms);
    for (int i = 2; i <= 6; ++i) {
        properties::set(*store, "n", i);
    }
    EXPECT_EQ(saves.countAfter(100ms), 1);
    // countAfter has already drained the event, so this takes it without waiting and leaves the
    // counter at 0 for the check after destruction.
    EXPECT_TRUE(saves.next(0ms));
    EXPECT_EQ(readFile(file), "{\n  \"n\": 6\n}\n");
    // Nothing changed since the last save, yet destruction writes again. That pass is over when
    // reset returns, so no wait is needed.
    store.reset();
    EXPECT_EQ(saves.countAfter(0ms), 1);
}

TEST_F(PropertyFile, MissingFileWithoutChangesIsCreatedHoldingNullAtDestruction)
{
    properties::open(file, false).reset();
    EXPECT_EQ(readFile(file), "null\n");
}

TEST_F(PropertyFile, CorruptFileIsNeverOverwritten)
{
    writeFile(file, "{bad");
    EXPECT_THROW(properties::open(file, true), nlohmann::json::parse_error);
    {
        auto store = properties::open(file, false);
        ASSERT_TRUE(store);
        properties::set(*store, "a", 1);
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(readFile(file), "{bad");
    }
    EXPECT_EQ(readFile(file), "{bad");
    // One record for two opens, a change and the last pass: the error is not repeated as the saver
    // runs.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].level, sorel::log::LogLevel::ERROR);
    EXPECT_THAT(sink.events[0].message, HasSubstr("will not be written"));
}

TEST_F(PropertyFile, FileThatBecameCorruptIsKeptWhenReloadFails)
{
    writeFile(file, "{\"a\": 1}");
    auto store = properties::open(file, true);
    writeFile(file, "{\"a\": 5, \"b\": [true]}");
    store->reload();
    EXPECT_EQ(properties::get<int>(*store, "a"), 5);
    EXPECT_EQ(properties::get<std::vector<nlohmann::json>>(*store, "b").size(), 1u);

    writeFile(file, "{oops");
    EXPECT_THROW(store->reload(), nlohmann::json::parse_error);
    EXPECT_EQ(properties::get<int>(*store, "a"), 5);
    // The failed reload kept the old document in memory but also stopped the writing: neither this
    // change nor the last pass touches the file.
    properties::set(*store, "a", 6);
    store.reset();
    EXPECT_EQ(readFile(file), "{oops");
}

TEST_F(PropertyFile, UnreadableFileIsNeverOverwritten)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    writeFile(file, "{\"secret\": 1}");
    fs::permissions(file, fs::perms::none);
    EXPECT_THROW(properties::open(file, true), std::runtime_error);
    // On a missing file this same call would leave null behind.
    properties::open(file, false).reset();
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_EQ(readFile(file), "{\"secret\": 1}");
}

TEST_F(PropertyFile, PathThatCannotBeReadAsAFileIsLeftAlone)
{
    fs::create_directory(file);
    writeFile(file / "inside", "kept");
    EXPECT_THROW(properties::open(file, true), std::runtime_error);
    {
        auto store = properties::open(file, false);
        ASSERT_TRUE(store);
        properties::set(*store, "a", 1);
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(readFile(file / "inside"), "kept");
    // The one entry is the directory props.json itself, so no new file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PropertyFile, ReadOnlyStoreRefusesChangesAndNeverWrites)
{
    writeFile(file, "{\"n\": 1}");
    SaveWatch saves(dir, "props.json");
    {
        auto store = properties::openReadOnly(file, true);
        EXPECT_EQ(properties::get<int>(*store, "n"), 1);
        // Setting the value already held is no change and passes; a different one throws.
        EXPECT_NO_THROW(properties::set(*store, "n", 1));
        try {
            properties::set(*store, "n", 2);
            FAIL() << "a read-only store took a change";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Setting 'n' prohibited");
        }
        std::this_thread::sleep_for(50ms);
    }
    // Counts files closed after writing under any name, so a new file that was never renamed would
    // show too. The writeFile above came before the watch.
    EXPECT_EQ(saves.writes(), 0);
    EXPECT_EQ(saves.countAfter(0ms), 0);
    EXPECT_EQ(readFile(file), "{\"n\": 1}");
}

TEST_F(PropertyFile, FactoriesRefuseEmptyAndMissingPaths)
{
    EXPECT_EQ(properties::open("", false), nullptr);
    EXPECT_EQ(properties::openReadOnly("", false), nullptr);
    for (auto factory : {&properties::open, &properties::openReadOnly}) {
        try {
            factory("", true);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "empty path given");
        }
        try {
            factory(file.string(), true);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "property file not found: " + file.string());
        }
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PropertyFile, ReplacementKeepsTheModeAndFollowsLinks)
{
    writeFile(dir / "real.json", "{}");
    fs::permissions(
        dir / "real.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.json", file);
    // The rename lands on the link's target, so the watch must look for that name.
    SaveWatch saves(dir, "real.json");
    {
        auto store = properties::open(file, true);
        properties::set(*store, "k", std::string("v"));
        ASSERT_TRUE(saves.next(1s));
    }
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readFile(dir / "real.json"), "{\n  \"k\": \"v\"\n}\n");
    EXPECT_EQ(fs::status(dir / "real.json").permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(PropertyFile, NewFileGetsWhatTheUmaskLeaves)
{
    const mode_t old = ::umask(027);
    // The new file is created in the last pass, so the umask must still be in force here: 0666
    // without 027 leaves 0640.
    properties::open(file, false).reset();
    ::umask(old);
    EXPECT_EQ(fs::status(file).permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(PropertyFile, FailedWriteLeavesTheFileWholeAndIsLogged)
{
    writeFile(file, "{\"a\": 1}");
    // Files of this process may not grow past 64 bytes from here on; a
    // write beyond fails like one to a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit small {64, old.rlim_max};
    // Only the soft limit is lowered, so that it can be raised again afterwards.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        auto store = properties::open(file, true);
        // The document takes 216 bytes: 2 for the opening, 9 for the indented key, 202 for the
        // quoted value and 3 for the end.
        properties::set(*store, "big", std::string(200, 'x'));
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(readFile(file), "{\"a\": 1}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    ASSERT_FALSE(sink.events.empty());
    // A match by rfind at position 0 means the line starts with this text. The function is
    // operator() because the record comes from a lambda or function object.
    EXPECT_EQ(sink.lines().back().rfind("ERROR [operator()] cannot write ", 0), 0u) << sink.lines().back();
    EXPECT_THAT(sink.lines().back(), HasSubstr("File too large"));
}

TEST_F(PropertyFile, VanishedDirectoryIsLoggedAndTheDocumentKept)
{
    auto store = properties::open(file, false);
    fs::remove_all(dir);
    properties::set(*store, "a", 1);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(properties::get<int>(*store, "a"), 1);
    store.reset();
    ASSERT_FALSE(sink.events.empty());
    EXPECT_THAT(sink.lines().back(), HasSubstr("cannot create"));
    fs::create_directory(dir);
}

} // namespace
