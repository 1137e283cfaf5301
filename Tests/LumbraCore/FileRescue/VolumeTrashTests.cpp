// The trash step of a folder scan: a folder on a mounted volume gets only that
// volume's trash, a folder in the home folder the user's trash and autosaves,
// any other folder nothing; mount roots and the home compare whole components.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

namespace {

using lumbra::FolderRescueScanner;
using lumbra::RecoverableFileItem;
using lumbra::testing::FixtureHome;
using lumbra::testing::names;
using lumbra::testing::plant;
using lumbra::testing::runProgram;

class VolumeTrash : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string uid = std::to_string(getuid());
        plant(fixture.dataHome() + "/Trash/files/home-1.txt", "home");
        plant(fixture.dataHome() + "/Trash/files/home-2.txt", "home");
        plant(card + "/.Trash-" + uid + "/files/card.jpg", "jpeg");
        plant(card + "/.Trash-" + uid + "/info/card.jpg.trashinfo", "[Trash Info]");
        plant(card + "/Photos/keep.jpg", "jpeg");
    }

    std::vector<RecoverableFileItem> scan(const std::string& folder, std::int64_t maxItems = 5000) const {
        return FolderRescueScanner::scanVolumeTrashAndAutoSave(folder, maxItems, fixture.locations());
    }

    FixtureHome fixture;
    std::string card = fixture.mountParent() + "/Card";
};

TEST_F(VolumeTrash, AFolderOnAVolumeGetsOnlyThatVolumesTrash) {
    const auto items = scan(card + "/Photos");
    EXPECT_EQ(names(items), std::set<std::string>{"card.jpg"});
    EXPECT_EQ(items.at(0).notes, "External Trash (Card)");
    EXPECT_EQ(names(scan(card)), std::set<std::string>{"card.jpg"});
    // The mount folder itself is no volume, nor is a folder whose name merely begins like it.
    EXPECT_TRUE(scan(fixture.mountParent()).empty());
    EXPECT_TRUE(scan(fixture.mountParent() + "x/Card/Photos").empty());
    // A volume without a trash of the user's gives nothing.
    std::filesystem::create_directories(fixture.mountParent() + "/Bare/Photos");
    EXPECT_TRUE(scan(fixture.mountParent() + "/Bare/Photos").empty());
}

TEST_F(VolumeTrash, AFullHomeTrashDoesNotHideTheVolumesTrash) {
    for (int i = 0; i < 20; ++i) plant(fixture.dataHome() + "/Trash/files/more-" + std::to_string(i), "x");
    EXPECT_EQ(names(scan(card + "/Photos", 5)), std::set<std::string>{"card.jpg"});
}

TEST_F(VolumeTrash, AFolderInTheHomeGetsEveryScavengerRootUpToFiveHundred) {
    // Everything the scavenger finds, the other volumes' trash included, not only what concerns the folder.
    EXPECT_EQ(names(scan(fixture.home() + "/Documents")),
              (std::set<std::string>{"home-1.txt", "home-2.txt", "card.jpg"}));
    EXPECT_EQ(scan(fixture.home()).size(), 3u);
    EXPECT_EQ(scan(fixture.home() + "/Documents", 1).size(), 1u);
    EXPECT_TRUE(scan(fixture.home() + "/Documents", 0).empty());
    for (int i = 0; i < 520; ++i) plant(fixture.dataHome() + "/Trash/files/bulk/" + std::to_string(i), "x");
    EXPECT_EQ(scan(fixture.home(), 5000).size(), 500u);
}

TEST_F(VolumeTrash, AFolderBesideTheHomeWithALongerNameGetsNothing) {
    // The home is ".../home/al": ".../home/alice/x" is not inside it.
    std::filesystem::create_directories(fixture.root() + "/home/alice/x");
    EXPECT_TRUE(scan(fixture.root() + "/home/alice/x").empty());
    EXPECT_TRUE(scan(fixture.root() + "/elsewhere").empty());
}

// A volume made by mkfs.fat (or mkfs.ext4 where the kernel has no FAT
// driver), loop-mounted under /mnt.
class MountedVolume {
public:
    MountedVolume(const std::string& image, const std::vector<std::string>& mkfs) {
        mountPoint_ = "/mnt/lumbra-trash-" + std::to_string(getpid());
        std::error_code error;
        std::filesystem::remove(image, error);
        if (runProgram({"truncate", "-s", "16M", image}).exitCode != 0) return;
        std::vector<std::string> command = mkfs;
        command.push_back(image);
        if (runProgram(command).exitCode != 0) return;
        std::filesystem::create_directories(mountPoint_);
        mounted_ = runProgram({"mount", "-o", "loop", image, mountPoint_}).exitCode == 0;
    }
    ~MountedVolume() {
        if (mounted_) runProgram({"umount", mountPoint_});
        std::error_code error;
        std::filesystem::remove(mountPoint_, error);
    }
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& mountPoint() const { return mountPoint_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
};

// A file put in the volume's trash by trash-put: the scan of a folder on the
// volume lists exactly that trash.
TEST(VolumeTrashOnARealVolume, TrashPutOnAMountedVolume) {
    if (!lumbra::testing::runningAsRoot() || !std::filesystem::exists("/dev/loop-control"))
        GTEST_SKIP() << "mounting a loop device needs root and loop devices";
    for (const char* tool : {"mkfs.fat", "mkfs.ext4", "trash-put", "mount"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps/rescue.txt)";
    FixtureHome fixture;
    plant(fixture.dataHome() + "/Trash/files/home.txt", "home trash");
    std::optional<MountedVolume> volume;
    volume.emplace(fixture.root() + "/card.img", std::vector<std::string>{"mkfs.fat", "-F", "16", "-n", "CARD"});
    if (!volume->mounted()) {
        volume.reset();
        volume.emplace(fixture.root() + "/card.img", std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-L", "CARD"});
    }
    if (!volume->mounted()) GTEST_SKIP() << "neither a FAT nor an ext4 image could be loop-mounted here";
    const std::string photos = volume->mountPoint() + "/Photos";
    plant(photos + "/IMG_0001.JPG", "jpeg bytes");
    plant(photos + "/IMG_0002.JPG", "more jpeg bytes");
    ASSERT_EQ(runProgram({"trash-put", photos + "/IMG_0001.JPG"}, fixture.environment()).exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(volume->mountPoint() + "/.Trash-" + std::to_string(getuid()) + "/files"))
        << "trash-put did not use the volume's trash";

    // The real locations: /mnt is one of the mount folders.
    const auto items = FolderRescueScanner::scanVolumeTrashAndAutoSave(photos, 5000);
    ASSERT_EQ(names(items), std::set<std::string>{"IMG_0001.JPG"});
    const std::string name = volume->mountPoint().substr(5);
    EXPECT_EQ(items[0].notes, "External Trash (" + name + ")");
    EXPECT_EQ(items[0].byteLength, 10);

    const auto result = FolderRescueScanner().scanWithReport(
        photos,
        {.includeDocumentVersions = true, .includeHiddenAndTempFiles = true, .includeTrashAndAutoSave = true,
         .includeEditorLocalHistory = true, .detectCorruptedMedia = true, .includeRegularFiles = false, .maxItems = 5000},
        {lumbra::allRescueFileCategories.begin(), lumbra::allRescueFileCategories.end()});
    EXPECT_EQ(names(result.items), std::set<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(result.report.trashAndAutoSaveFound, 1);
}

}  // namespace
