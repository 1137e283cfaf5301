// Recovery onto the destinations users recover to: a small volume that fills
// up, a folder that is read-only, and exFAT and NTFS volumes that refuse names
// ext4 allows. Each needs root to mount and skips with the reason without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>

#include "../Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra {
namespace {

using namespace carving_test;
using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;
namespace fs = std::filesystem;

RecoverableFileItem rawItem(const fs::path& source, std::string name, std::uint64_t offset, std::int64_t length,
                            RescueFileCategory category = RescueFileCategory::other) {
    return rawCarvedItem(source, std::move(name), offset, length, category);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A mount made by the test and undone with it: `command` mounts `point`.
class TestMount {
public:
    TestMount(const fs::path& point, const std::vector<std::string>& command) : point_(point) {
        if (geteuid() != 0) {
            why_ = "mounting needs root";
            return;
        }
        if (!haveProgram(command.front())) {
            why_ = command.front() + " is not installed";
            return;
        }
        fs::create_directories(point);
        if (runProgram(command).exitCode != 0) {
            why_ = "cannot mount " + point.string() + " with " + command.front();
            return;
        }
        mounted_ = true;
    }
    ~TestMount() {
        if (mounted_) runProgram({"umount", point_.string()});
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    /// Empty when mounted, else why not.
    const std::string& why() const { return why_; }

private:
    fs::path point_;
    bool mounted_ = false;
    std::string why_;
};

// A loop device over an image, detached with the test however it ends.
class LoopDevice {
public:
    LoopDevice() = default;
    ~LoopDevice() {
        if (!path_.empty()) runProgram({"losetup", "-d", path_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attach(const fs::path& image) {
        path_ = runProgram({"losetup", "-f", "--show", image.string()}).out;
        while (!path_.empty() && path_.back() == '\n') path_.pop_back();
        return !path_.empty();
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class RecoveryDestination : public ::testing::Test {
protected:
    void SetUp() override {
        image = randomBytes(2 * 1024 * 1024, 7);
        source = folder / "source.img";
        writeFile(source, image);
    }
    RecoveryBatchResult recover(const std::vector<RecoverableFileItem>& items, const fs::path& destination) {
        return FileCarvingEngine().recoverItems(items, destination.string(), source.string(), std::nullopt, true,
                                                true, false);
    }
    Bytes slice(std::size_t offset, std::size_t length) const {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    // The manifest's rows as written, or as the run handed them back unwritten.
    static std::vector<std::string> manifestRows(const RecoveryBatchResult& result) {
        auto lines =
            linesOf(result.manifestPath ? readText(*result.manifestPath) : result.unwrittenManifest.value_or(""));
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }
    // The item's file holds the item's bytes when the manifest lists it, and
    // nothing of that name is left when the item failed.
    void expectListedExactlyTheWrittenFiles(const RecoveryBatchResult& result,
                                            const std::vector<RecoverableFileItem>& items, const fs::path& folder) {
        const auto rows = manifestRows(result);
        std::set<std::string> listed;
        for (const auto& item : items) {
            const fs::path copy = folder / item.displayName;
            const bool isListed = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
                return row.ends_with(",\"" + copy.string() + "\"");
            });
            if (isListed) {
                listed.insert(copy.filename().string());
                EXPECT_TRUE(readFile(copy) == slice(item.byteOffset, static_cast<std::size_t>(item.byteLength)))
                    << copy;
            } else {
                EXPECT_FALSE(fs::exists(copy)) << "an unlisted file stands as a recovered one: " << copy;
            }
        }
        EXPECT_EQ(static_cast<std::int64_t>(listed.size()), result.recoveredCount);
        EXPECT_EQ(result.recoveredCount + result.failedCount, static_cast<std::int64_t>(items.size()));
        std::set<std::string> present;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) present.insert(entry.path().filename().string());
        EXPECT_EQ(present, listed);
    }

    ScratchFolder folder;
    Bytes image;
    fs::path source;
};

TEST_F(RecoveryDestination, AVolumeThatFillsUpNamesTheCauseAndEveryItemNotWritten) {
    // Mid-write: the space runs out inside a copy. No inodes left: the files
    // after the fourth, and then the manifest and the report, cannot even be created.
    const struct {
        const char* name;
        const char* options;
        int items;
    } cases[] = {
        {"space", "size=300k", 6},
        {"inodes", "size=8m,nr_inodes=6", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path point = folder / c.name;
        const TestMount volume(point, {"mount", "-t", "tmpfs", "-o", c.options, "tmpfs", point.string()});
        if (!volume.why().empty()) GTEST_SKIP() << volume.why();
        std::vector<RecoverableFileItem> items;
        for (int k = 0; k < c.items; ++k)
            items.push_back(rawItem(source, "f" + std::to_string(k) + ".bin", 100'000u * static_cast<unsigned>(k) + 7,
                                    100'000));
        const auto result = recover(items, point / "out");

        EXPECT_GE(result.recoveredCount, 1);
        EXPECT_GE(result.failedCount, 1);
        EXPECT_EQ(result.partialCount, 0);
        EXPECT_EQ(result.errors.size(), static_cast<std::size_t>(result.failedCount));
        for (const std::string& error : result.errors) {
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
            EXPECT_EQ(error.find("Input/output error"), std::string::npos) << error;
        }
        // Every item is either listed with its whole bytes or named among the errors.
        for (const auto& item : items) {
            const bool named = std::any_of(result.errors.begin(), result.errors.end(), [&](const std::string& e) {
                return e.rfind(item.displayName + ": ", 0) == 0;
            });
            const auto rows = manifestRows(result);
            const bool listed = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
                return row.rfind("\"" + item.displayName + "\",", 0) == 0;
            });
            EXPECT_NE(named, listed) << item.displayName;
        }
        expectListedExactlyTheWrittenFiles(result, items, point / "out/Other");
        if (std::string(c.name) == "inodes") {
            // The manifest was made with the first copy, so it lists every
            // copy; the report, written at the end, found no inode left.
            EXPECT_TRUE(result.manifestPath);
            EXPECT_FALSE(result.htmlReportPath);
            ASSERT_EQ(result.recordNotices.size(), 1u);
            EXPECT_NE(result.recordNotices[0].find("No space left on device"), std::string::npos)
                << result.recordNotices[0];
            EXPECT_EQ(manifestRows(result).size(), static_cast<std::size_t>(result.recoveredCount));
        }
    }
}

TEST_F(RecoveryDestination, AVolumeTurnedReadOnlyMidRunStillGivesTheWholeAccount) {
    // The second item's source is a FIFO: opening it holds the run after the
    // first copy until the test has remounted the destination read-only.
    const fs::path point = folder / "volume";
    const TestMount volume(point, {"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", point.string()});
    if (!volume.why().empty()) GTEST_SKIP() << volume.why();
    const fs::path gate = folder / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const std::vector<RecoverableFileItem> items{
        rawItem(source, "first.bin", 0, 5000),
        rawItem(gate, "held.bin", 0, 100),
        rawItem(source, "third.bin", 5000, 5000),
        rawItem(source, "fourth.jpg", 10000, 5000, RescueFileCategory::photo),
    };
    const fs::path out = point / "out";
    std::optional<RecoveryBatchResult> result;
    std::string thrown;
    std::thread run([&] {
        try {
            result = recover(items, out);
        } catch (const std::exception& error) {
            thrown = error.what();
        }
    });
    for (int k = 0; k < 2000 && !fs::exists(out / "Other/first.bin"); ++k) usleep(5000);
    usleep(50000);
    const int remounted = runProgram({"mount", "-o", "remount,ro", point.string()}).exitCode;
    const int writer = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) close(writer);
    run.join();
    runProgram({"mount", "-o", "remount,rw", point.string()});
    ASSERT_EQ(remounted, 0);
    ASSERT_TRUE(result) << thrown;

    EXPECT_EQ(result->recoveredCount, 1);
    EXPECT_EQ(result->failedCount, 3);
    ASSERT_EQ(result->errors.size(), 3u);
    EXPECT_EQ(result->errors[0].rfind("held.bin: ", 0), 0u);
    EXPECT_EQ(result->errors[1], "third.bin: Read-only file system");
    EXPECT_EQ(result->errors[2], "fourth.jpg: cannot create folder " + (out / "Photos").string() +
                                     ": Read-only file system");
    // The manifest got the first copy's line with the copy; the report, due
    // at the end, could not be written, and the run says why.
    EXPECT_EQ(result->manifestPath, (out / "Lumbra-Manifest.csv").string());
    EXPECT_FALSE(result->htmlReportPath);
    ASSERT_EQ(result->recordNotices.size(), 1u);
    EXPECT_NE(result->recordNotices[0].find("Read-only file system"), std::string::npos) << result->recordNotices[0];
    const auto rows = manifestRows(*result);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].ends_with(",\"" + (out / "Other/first.bin").string() + "\"")) << rows[0];
    EXPECT_TRUE(readFile(out / "Other/first.bin") == slice(0, 5000));
}

TEST(RecoveryNames, WindowsSafeForms) {
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"a:b.txt", "a_b.txt"},
        {"q?.txt", "q_.txt"},
        {"star*.txt", "star_.txt"},
        {"<x>|\"y\".txt", "_x___y_.txt"},
        {"back\\slash.txt", "back_slash.txt"},
        {"CON", "_CON"},
        {"con", "_con"},
        {"aux.txt", "_aux.txt"},
        {"LPT9.tar.gz", "_LPT9.tar.gz"},
        {"COM0", "COM0"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"trail.", "trail_"},
        {"space ", "space_"},
        {"dots . .", "dots____"},
        {"", "_"},
        {"caf\xE9.txt", "caf\uFFFD.txt"},
        {"\xC3(x\xFF.jpg", "\uFFFD(x\uFFFD.jpg"},
        {"Kısmi Dosyalar.txt", "Kısmi Dosyalar.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeOutputNames::windowsSafeComponent(c.name), c.safe) << c.name;
}

TEST_F(RecoveryDestination, NamesTheDestinationRefusesAreWrittenUnderTheirSafeForm) {
    // Through the user-space drivers users mount such disks with, as Debian
    // mounts them: exfat-fuse, and ntfs-3g without Windows' naming rules,
    // which writes any name. Every FUSE mount reports FUSE's own type; the
    // volume is known by its mount and gets the safe forms at once, also for
    // a name that is not UTF-8 (a folder scan keeps such names as found).
    const std::vector<std::pair<std::string, std::string>> names{
        {"a:b.txt", "a_b.txt"},   {"x<y>.txt", "x_y_.txt"}, {"what?.txt", "what_.txt"}, {"star*.txt", "star_.txt"},
        {"CON.txt", "_CON.txt"},  {"aux", "_aux"},          {"trail.", "trail_"},       {"space ", "space_"},
        {"caf\xE9.txt", "caf\uFFFD.txt"}, {"plain.txt", "plain.txt"},
    };
    struct Volume {
        const char* type;
        std::vector<std::string> make;
    };
    const fs::path exfatImage = folder / "exfat.img";
    const fs::path ntfsImage = folder / "ntfs.img";
    const Volume volumes[] = {
        {"exfat", {"mkfs.exfat", exfatImage.string()}},
        {"ntfs", {"mkntfs", "-F", "-Q", ntfsImage.string()}},
    };
    int tried = 0;
    std::string skipped;
    for (const Volume& volume : volumes) {
        SCOPED_TRACE(volume.type);
        const bool exfat = volume.type == std::string("exfat");
        const fs::path image = exfat ? exfatImage : ntfsImage;
        writeFile(image, {});
        fs::resize_file(image, 16 * 1024 * 1024);
        if (geteuid() != 0 || !haveProgram(volume.make.front()) || runProgram(volume.make).exitCode != 0) continue;
        if (access("/dev/fuse", R_OK | W_OK) != 0) continue;
        const fs::path point = folder / (std::string(volume.type) + "-mnt");
        LoopDevice loop;
        std::vector<std::string> mount;
        if (exfat) {
            // exfat-fuse mounts only a block device.
            if (!haveProgram("losetup") || !loop.attach(image)) continue;
            mount = {"mount.exfat-fuse", loop.path(), point.string()};
        } else {
            mount = {"ntfs-3g", image.string(), point.string()};
        }
        {
            const TestMount mounted(point, mount);
            if (mounted.why().empty()) {
                ++tried;
                std::vector<RecoverableFileItem> items;
                std::uint64_t offset = 0;
                for (const auto& [name, safe] : names) {
                    items.push_back(rawItem(source, name, offset, 333));
                    offset += 333;
                }
                const auto result = recover(items, point / "out");
                EXPECT_EQ(result.recoveredCount, static_cast<std::int64_t>(names.size()));
                EXPECT_TRUE(result.errors.empty()) << result.errors.front();
                const auto rows = linesOf(readText(point / "out/Lumbra-Manifest.csv"));
                ASSERT_EQ(rows.size(), names.size() + 1);
                std::set<std::string> written;
                for (std::size_t k = 0; k < names.size(); ++k) {
                    const auto& [name, safe] = names[k];
                    const fs::path path = point / "out/Other" / safe;
                    written.insert(safe);
                    EXPECT_TRUE(readFile(path) == slice(333 * k, 333)) << path;
                    // The manifest keeps the original name beside the path written.
                    EXPECT_EQ(rows[k + 1].rfind("\"" + name + "\",\"Other\",", 0), 0u) << rows[k + 1];
                    EXPECT_TRUE(rows[k + 1].ends_with(",\"" + path.string() + "\"")) << rows[k + 1];
                }
                std::set<std::string> present;
                for (const auto& entry : fs::directory_iterator(point / "out/Other"))
                    present.insert(entry.path().filename().string());
                EXPECT_EQ(present, written);
                // Folder names of a kept tree are adapted the same way.
                auto tree = rawItem(source, "a:1.txt", 0, 333);
                tree.relativeOriginalPath = "sub:dir/a:1.txt";
                const auto treeRun = FileCarvingEngine().recoverItems({tree}, (point / "tree").string(),
                                                                      source.string(), std::nullopt, true, true, true);
                EXPECT_EQ(treeRun.recoveredCount, 1);
                EXPECT_TRUE(readFile(point / "tree/OriginalTree/sub_dir/a_1.txt") == slice(0, 333));
            } else {
                skipped += mounted.why() + "; ";
            }
        }
    }
    if (tried == 0)
        GTEST_SKIP() << skipped
                     << "needs root, FUSE, mkfs.exfat with exfat-fuse and a loop device, or mkntfs with ntfs-3g";
}

}  // namespace
}  // namespace lumbra
