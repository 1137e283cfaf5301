// A volume's usage read from the folder where it is mounted, with a real ext4
// image bound to a loop device and mounted in a mount namespace of the test's
// own. Needs root, losetup and mkfs.ext4; skips without them.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Devices/MountTable.hpp"

namespace {

namespace fs = std::filesystem;

/// What `command` printed, or nothing when it failed.
std::optional<std::string> outputOf(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[256];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

class VolumeCapacityLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind a loop device and mount it";
        for (const char* tool : {"losetup", "mkfs.ext4"})
            if (!outputOf(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " is not installed";
        char pattern[] = "/tmp/lumbra-capacity-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        scratch_ = pattern;
        const fs::path image = scratch_ / "card.img";
        ASSERT_TRUE(outputOf("truncate -s 32M " + image.string() + " && mkfs.ext4 -q -F " + image.string() +
                             " >/dev/null 2>&1"));
        const auto bound = outputOf("losetup -f --show " + image.string());
        if (!bound || bound->rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device could be bound";
        device_ = *bound;
        // Mounts made here stay in this test's own namespace.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        folder_ = (scratch_ / "CARD").string();
        fs::create_directory(folder_);
    }
    void TearDown() override {
        if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
        if (!device_.empty()) outputOf("losetup -d " + device_);
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }

    fs::path scratch_;
    std::string device_;
    std::string folder_;
};

TEST_F(VolumeCapacityLive, AFolderGivesTheUsageOfOnlyTheVolumeMountedThere) {
    const std::string name = device_.substr(device_.rfind('/') + 1);
    ASSERT_EQ(::mount(device_.c_str(), folder_.c_str(), "ext4", MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0)
        << std::strerror(errno);
    const auto mounted = platform::volumeCapacity(folder_, name);
    ASSERT_TRUE(mounted.has_value()) << "the mounted card's usage was not read";
    EXPECT_GT(mounted->totalBytes, 8 << 20);
    EXPECT_LE(mounted->totalBytes, 32 << 20);
    EXPECT_TRUE(mounted->isReadOnly);

    // Each of these folders holds, or no longer holds, another volume than the one named.
    const struct {
        const char* why;
        std::string folder, device;
        bool unmountFirst;
    } cases[] = {
        {"another device named for the card's folder", folder_, "sda", false},
        {"the card let go since it was listed: its folder lies on the file system beneath", folder_, name, true},
    };
    for (const auto& c : cases) {
        if (c.unmountFirst) {
            ASSERT_EQ(::umount2(folder_.c_str(), 0), 0) << std::strerror(errno);
        }
        EXPECT_FALSE(platform::volumeCapacity(c.folder, c.device).has_value()) << c.why;
    }
}

}  // namespace
