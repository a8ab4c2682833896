#include "common/filter/FilterFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace filter {

namespace {

// Temporary names are unique within the process by the counter and
// between processes by the process id; a name left behind by a crash is
// skipped over.
std::atomic<unsigned> temporaryCounter {0};
constexpr int kTemporaryAttempts = 16;

int createTemporary(const std::filesystem::path& target, std::filesystem::path& temporary)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary = target.parent_path()
            / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "."
                + std::to_string(temporaryCounter++));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

void decodeFilterFile(std::string_view bytes, google::protobuf::Message& message)
{
    if (bytes.size() < filterFileMark.size()) {
        throw std::runtime_error("failed to read filter header");
    }
    if (!std::equal(filterFileMark.begin(), filterFileMark.end(), bytes.begin(),
            [](std::uint8_t mark, char byte) { return mark == static_cast<std::uint8_t>(byte); })) {
        throw std::runtime_error("filter header error");
    }
    bytes.remove_prefix(filterFileMark.size());
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
        || !message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        throw std::runtime_error("failed to parse filter");
    }
}

ReplaceResult replaceFile(const std::filesystem::path& target, std::string_view head, std::string_view body)
{
    std::filesystem::path temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) {
        return ReplaceResult::cannotOpen;
    }
    // The data reaches the disk before the rename makes it the file, so a
    // power cut leaves either the old file or the new one.
    bool ok = writeAll(fd, head) && writeAll(fd, body) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return ReplaceResult::cannotWrite;
    }
    return ReplaceResult::replaced;
}

} // namespace filter
