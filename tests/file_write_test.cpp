// Writing a whole buffer: at the file position and at an offset, and what a
// write that the file size limit cuts short leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "ScratchFolder.h"
#include "platform/FileWrite.h"

namespace {

std::string ContentOf(int fd)
{
    std::string text(4096, '\0');
    const ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

class FileWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = open((dir_.path() + "/f").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }

    ScratchFolder dir_;
    int fd_ = -1;
};

}  // namespace

TEST_F(FileWrite, AtThePositionAndAtAnOffset)
{
    ASSERT_TRUE(WriteAllBytes(fd_, "0123456789", 10));
    EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 10);
    ASSERT_TRUE(WriteAllBytesAt(fd_, "ab", 2, 3));
    EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 10) << "an offset write leaves the position";
    ASSERT_TRUE(WriteAllBytes(fd_, "XY", 2));
    ASSERT_TRUE(WriteAllBytesAt(fd_, "end", 3, 14));  // past the end: a gap of zeros
    EXPECT_EQ(ContentOf(fd_), std::string("012ab56789XY\0\0end", 17));
    EXPECT_TRUE(WriteAllBytes(fd_, "", 0)) << "nothing to write is no error";
}

TEST_F(FileWrite, RefusedWritesAreFailures)
{
    const int readOnly = open((dir_.path() + "/f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_FALSE(WriteAllBytes(readOnly, "x", 1));
    EXPECT_FALSE(WriteAllBytesAt(readOnly, "x", 1, 0));
    close(readOnly);
    EXPECT_FALSE(WriteAllBytes(-1, "x", 1));
    EXPECT_FALSE(WriteAllBytesAt(fd_, "x", 1, -1)) << "no offset before the file";
}

// The size limit lets the first write through in part; the loop goes on with
// the rest, which the limit refuses: the call fails with the part written.
TEST_F(FileWrite, ShortWriteIsFollowedUpAndItsFailureReported)
{
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 40;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const std::string hundred(100, 'z');
    const bool whole = WriteAllBytes(fd_, hundred.data(), hundred.size());
    const bool wholeAt = WriteAllBytesAt(fd_, hundred.data(), hundred.size(), 0);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(whole);
    EXPECT_FALSE(wholeAt);
    EXPECT_EQ(ContentOf(fd_), std::string(40, 'z'));
}
