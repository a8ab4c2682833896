// A folder of a test's own: made fresh under $TMPDIR (or /tmp when that is
// unset) and removed, with everything in it, when the object goes. Tests
// keep every file they make in one, so that no run depends on what an
// earlier one left and parallel tests never share a path.
#pragma once

#include <string>
#include <string_view>

namespace testkit {

class TempDir {
public:
    // Throws std::system_error when the folder cannot be made; a fixture
    // makes it in SetUp under ASSERT_NO_THROW so a failed set-up fails the
    // test instead of letting its body run without the folder.
    explicit TempDir(std::string_view prefix = "verdane");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // `name` inside the folder.
    std::string file(std::string_view name) const;

private:
    std::string path_;
};

} // namespace testkit
