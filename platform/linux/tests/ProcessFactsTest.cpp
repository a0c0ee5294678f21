#include "platform/linux/ProcessFacts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/UserFolders.h"
#include "test_support/ChildProcess.h"

namespace Zento::Platform {
namespace {

TEST(ProcessFacts, NameParentAndExecutable) {
    const auto self = ReadProcessFacts(static_cast<uint32_t>(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentProcessId, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(self->executablePath, ExecutablePath());
    // Longer than the kernel's 15-byte process name: the file name is kept whole.
    EXPECT_EQ(self->name, "platform_linux_tests");

    // A process that renames itself, as Wine does for a Windows program.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, "powerpnt.exe", 0, 0, 0);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const auto renamed = ReadProcessFacts(static_cast<uint32_t>(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "powerpnt.exe");
    EXPECT_EQ(renamed->parentProcessId, static_cast<uint32_t>(getpid()));

    EXPECT_FALSE(ReadProcessFacts(0));
    EXPECT_FALSE(ReadProcessFacts(static_cast<uint32_t>(child)));  // reaped: gone
}

}  // namespace
}  // namespace Zento::Platform
