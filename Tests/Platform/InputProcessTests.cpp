#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/Process/InputProcess.hpp"
#include "Platform/Process/ProcessHandles.hpp"

namespace {

TEST(InputProcess, BytesArriveExactlyWhileBothStreamsDrain) {
    std::string input(300000, 'k');
    input += std::string("\n\0end", 5);
    // cat echoes the input; the child also fills its error pipe past any pipe buffer.
    const auto result =
        platform::runWithInput("/bin/sh", {"-c", "cat; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 3"}, input);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, input);
    EXPECT_EQ(result.standardError.size(), 200000u);
}

TEST(InputProcess, AChildThatReadsNothingIsNoProblem) {
    const auto result = platform::runWithInput("/bin/sh", {"-c", "echo done"}, std::string(1 << 20, 'x'));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "done\n");
    EXPECT_THROW(platform::runWithInput("/nonexistent/tool", {}, "x"), std::system_error);
}

TEST(ProcessHandles, StatNamesMayHoldBlanksAndParentheses) {
    const auto stat = platform::parseProcessStat(
        "4242 (Web (Content) x) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 987654 1000 100");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->name, "Web (Content) x");
    EXPECT_EQ(stat->startTime, 987654u);
    EXPECT_FALSE(platform::parseProcessStat("4242 (cut short) S 1 2"));
    EXPECT_FALSE(platform::parseProcessStat("no name at all"));

    platform::LinuxProcessHandles live;
    const auto own = live.stat(getpid());
    ASSERT_TRUE(own);
    EXPECT_GT(own->startTime, 0u);
    EXPECT_TRUE(live.executablePath(getpid()));
    const int handle = live.open(getpid());
    ASSERT_GE(handle, 0) << "pidfd_open needs Linux 5.3";
    EXPECT_TRUE(live.sendSignal(handle, 0));
    live.close(handle);
}

}  // namespace
