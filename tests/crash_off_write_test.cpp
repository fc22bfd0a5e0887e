// The outputs' off write of the fatal-error hook: made before the handler
// runs, for a fatal signal, an uncaught exception and a handler that hangs
// (the rescue makes it again). Each case faults in a fresh copy of this
// program (a death test), the write and the handler's marks going to one
// file in the order they were made.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

#include "ScratchFolder.h"
#include "platform/FatalHook.h"

namespace {

int g_fd = -1;

void Mark(const char* text)
{
    if (write(g_fd, text, strlen(text)) < 0) {
    }
}

void HandlerMarks() { Mark("[handler]"); }
void HandlerHangs()
{
    Mark("[handler]");
    for (;;) pause();
}
void EmergencyMarks(int) { Mark("[rescue]"); }

// The frames that put relays 1 and 2 off, as a relay board would get them.
const char OffFrames[] = "\xA0\x01\x00\xA1\xA0\x02\x00\xA2";

void Prepare(const std::string& path, FatalHandler handler)
{
    g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    FatalHookInstall(handler, EmergencyMarks);
    FatalSetWatchdogSeconds(1);
    FatalOffWrite off;
    off.fd = g_fd;
    off.count = 8;
    for (int i = 0; i < 8; ++i) off.bytes[i] = static_cast<uint8_t>(OffFrames[i]);
    FatalSetOffWrite(off);
}

[[noreturn]] void ThrowUncaught() noexcept(false) { throw std::runtime_error("nobody catches this"); }
void Unwinds() noexcept { ThrowUncaught(); }

class FatalOffWriteTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // The same name in the copy that faults and in this one.
    std::string File() const
    {
        return testing::TempDir() + "selvar_off_write_" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string Off() const { return std::string(OffFrames, 8); }
};

TEST_F(FatalOffWriteTest, AFatalSignalWritesTheOffStateBeforeTheHandlerRuns)
{
    const std::string file = File();
    EXPECT_EXIT(
        {
            Prepare(file, HandlerMarks);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileBytes(file), Off() + "[handler]");
    unlink(file.c_str());
}

TEST_F(FatalOffWriteTest, AnUncaughtExceptionWritesItToo)
{
    const std::string file = File();
    EXPECT_EXIT(
        {
            Prepare(file, HandlerMarks);
            Unwinds();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileBytes(file), Off() + "[handler]");
    unlink(file.c_str());
}

TEST_F(FatalOffWriteTest, AHandlerThatHangsIsRescuedAndTheRescueWritesItAgain)
{
    const std::string file = File();
    EXPECT_EXIT(
        {
            Prepare(file, HandlerHangs);
            raise(SIGBUS);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileBytes(file), Off() + "[handler]" + Off() + "[rescue]");
    unlink(file.c_str());
}

TEST_F(FatalOffWriteTest, AFaultOnAnotherThreadWritesItAgainOnceTheEventLoopsThreadIsStopped)
{
    const std::string file = File();
    EXPECT_EXIT(
        {
            Prepare(file, HandlerMarks);
            // The event loop's thread could write an output between the first
            // write and its stop.
            std::thread([] { raise(SIGSEGV); }).detach();
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileBytes(file), Off() + Off() + "[handler]");
    unlink(file.c_str());
}

TEST_F(FatalOffWriteTest, NothingToWriteWithoutADevice)
{
    FatalSetOffWrite(FatalOffWrite{});
    EXPECT_FALSE(FatalWriteOff());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FatalOffWrite off;
    off.fd = fds[1];
    off.count = 2;
    off.bytes[0] = 0xA0;
    off.bytes[1] = 0x01;
    FatalSetOffWrite(off);
    EXPECT_TRUE(FatalWriteOff());
    char got[4] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), 2);
    EXPECT_EQ(static_cast<uint8_t>(got[0]), 0xA0);
    FatalSetOffWrite(FatalOffWrite{});
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
