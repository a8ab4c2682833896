// Opening a file named from outside: only a regular file comes back, and
// nothing on the way can block, whatever the name points at.
#include "RegularFile.h"
#include "TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RegularFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(dir_.emplace("regular-file"));
        std::ofstream(path("plain")) << "abc";
        std::ofstream(path("empty")).flush();
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        std::filesystem::create_directory(path("folder"));
        std::filesystem::create_symlink(path("plain"), path("link"));
    }
    std::string path(const char* name) const { return dir_->file(name); }

    std::optional<testkit::TempDir> dir_;
};

TEST_F(RegularFileTest, GivesARegularFileReadyToRead)
{
    for (const char* name : {"plain", "link"}) {
        const int fd = openRegularFile(path(name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << name;
        char bytes[8] = {};
        EXPECT_EQ(read(fd, bytes, sizeof bytes), 3) << name;
        EXPECT_STREQ(bytes, "abc");
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << name;
        close(fd);
    }
    const int empty = openRegularFile(path("empty").c_str(), O_RDONLY);
    EXPECT_GE(empty, 0) << "an empty file is still a regular file; its size is the caller's business";
    close(empty);
}

TEST_F(RegularFileTest, RefusesAtOnceWhatIsNoRegularFile)
{
    struct Case {
        std::string path;
        int flags;
        int result;
    };
    // A FIFO without a writer would block an open without O_NONBLOCK; a
    // character device would feed reads without end.
    for (const Case& c : {Case {path("fifo"), O_RDONLY, -EINVAL}, Case {path("folder"), O_RDONLY, -EINVAL},
             Case {"/dev/zero", O_RDONLY, -EINVAL}, Case {"/dev/null", O_RDONLY, -EINVAL},
             Case {path("missing"), O_RDONLY, -ENOENT}, Case {path("link"), O_RDONLY | O_NOFOLLOW, -ELOOP}}) {
        EXPECT_EQ(openRegularFile(c.path.c_str(), c.flags), c.result) << c.path;
    }
}

} // namespace
