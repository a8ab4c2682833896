/*
 * Makes a uniquely named folder and removes it with the object.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace testkit {

namespace {

std::string tempRoot()
{
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

} // namespace

TempDir::TempDir(std::string_view prefix)
{
    std::string pattern = tempRoot() + "/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy; pattern stays
    // intact for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code form reports failure without throwing, as a destructor must not.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

} // namespace testkit
