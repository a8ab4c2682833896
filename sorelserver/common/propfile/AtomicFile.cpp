/*
 * Replaces a file by writing the whole text to a new file in the same directory and renaming that
 * over the target, which the system does in one step. The order is fixed: create, copy the old
 * attributes, write and close, rename. If a step after creation throws, the TemporaryFile
 * destructor removes the new file. Links are not followed during replacement, so a caller that
 * wants to keep a symbolic link resolves it first; otherwise the rename replaces the link itself.
 */
#include "common/propfile/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace properties::detail {

namespace fs = std::filesystem;

namespace {

// The limit the kernel applies to a chain of links, so a loop ends too.
constexpr int maxLinks = 40;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Removes the new file unless it was renamed over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target)
    {
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = dir
                / ("." + target.filename().string() + "." + std::to_string(random() % 1000000000) + ".tmp");
            // 0666: a new target gets what the umask leaves of it.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // O_EXCL makes a taken name fail with EEXIST, and only that is worth another random
            // name.
            if (fd_ >= 0 || errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            fail(errno, "cannot create " + path_.string());
        }
    }

    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Must run before write(), which closes the descriptor used here. Without an old file the new
    // one keeps its creation mode.
    void takeAttributesOf(const fs::path& target)
    {
        struct stat old;
        if (::stat(target.c_str(), &old) != 0) {
            return;
        }
        if (::fchmod(fd_, old.st_mode & 07777) != 0) {
            fail(errno, "cannot set the mode of " + path_.string());
        }
        // Only a privileged process may give a file away; others keep
        // their own ownership.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            && ::fchown(fd_, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            fail(errno, "cannot set the owner of " + path_.string());
        }
    }

    void write(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            // May write less than asked: if 4 of 10 bytes go out, the next round starts at byte 4
            // with 6 left.
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail(n < 0 ? errno : EIO, "cannot write " + path_.string());
            }
            done += static_cast<std::size_t>(n);
        }
        const int fd = fd_;
        // Cleared before closing, so the destructor cannot close the same number again if this
        // close fails.
        fd_ = -1;
        if (::close(fd) != 0) {
            fail(errno, "cannot write " + path_.string());
        }
    }

    void renameOver(const fs::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            fail(errno, "cannot replace " + target.string());
        }
        // The temporary name is gone now, so the destructor must not unlink it.
        renamed_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

} // namespace

std::string resolveLinks(const std::string& path)
{
    fs::path current = path;
    for (int i = 0; i < maxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) {
            return current.string();
        }
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            fail(ec.value(), "cannot read the link " + current.string());
        }
        // A relative link counts from its own folder: /a/b naming c leads to /a/c.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    fail(ELOOP, "cannot follow the links of " + path);
}

void replaceFile(const std::string& target, const std::string& text)
{
    const fs::path path = target;
    TemporaryFile file(path);
    file.takeAttributesOf(path);
    file.write(text);
    file.renameOver(path);
}

} // namespace properties::detail
