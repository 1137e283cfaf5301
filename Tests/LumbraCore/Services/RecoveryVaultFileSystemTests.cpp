// Captures and restores on real file systems mounted from loop images: Btrfs
// and XFS share extents with the original (filefrag shows them "shared"),
// ext4 and tmpfs fall back to a byte-for-byte copy.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <iostream>
#include <random>

#include "LumbraCore/Services/LoopVolume.hpp"
#include "LumbraCore/Services/VaultTestSupport.hpp"

namespace lumbra {
namespace {

using namespace vaulttest;
using testsupport::runTool;
using testsupport::toolExists;

// The expected outcome travels with each case: `shares` is compared both with the flag the engine
// stores on an entry and with what filefrag sees on disk.
struct FileSystemCase {
    const char* type;
    std::uint64_t bytes;
    bool shares;
};

// The same seed gives the same bytes on every run, and different seeds give files with different
// content. Only the low eight bits of each draw are used.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

TEST(RecoveryVaultFileSystems, ReflinksWhereExtentsCanBeSharedAndCopiesElsewhere) {
    for (const FileSystemCase& c : {FileSystemCase{"btrfs", 320ull << 20, true}, FileSystemCase{"xfs", 320ull << 20, true},
                                    FileSystemCase{"ext4", 320ull << 20, false}, FileSystemCase{"tmpfs", 64ull << 20, false}}) {
        SCOPED_TRACE(c.type);
        testsupport::ScratchFolder folder;
        std::vector<std::string> mkfsOptions{"-q"};
        if (std::string(c.type) == "ext4") mkfsOptions = {"-q", "-F"};
        if (std::string(c.type) == "btrfs") mkfsOptions = {"-q", "-f"};
        const testing::LoopVolume volume(c.type, folder.path(), c.bytes, mkfsOptions);
        // A volume that can't be used skips only its own case. GTEST_SKIP would return from the
        // test and drop the remaining file systems with it.
        if (!volume.why().empty()) {
            std::cout << "[  SKIPPED ] " << c.type << ": " << volume.why() << "\n";
            continue;
        }
        // Data and vault sit on the same volume because extents can't be shared across file
        // systems. The logs stay outside it.
        const fs::path data = volume.path() / "data";
        writeText(data / "photo.jpg", randomBytes(512 * 1024, 7));
        ::chmod((data / "photo.jpg").c_str(), 0640);
        // Ten days back, so a restore that merely wrote the file anew would carry today's time and
        // fail the stat comparison at the end.
        shiftModificationTime(data / "photo.jpg", -10 * 86400);
        writeText(data / "notes" / "todo.txt", "buy milk\n");
        RecoveryVaultEngine engine(volume.path() / "vault", nullptr,
                                   std::make_shared<ivra::IvraAppLogger>("LumbraVaultTest", folder / "logs"));
        // Two files, so the one in the `notes` subfolder has to be found as well. The entries
        // looked up below depend on this, hence ASSERT.
        ASSERT_EQ(engine.snapshotFolder(data.string(), 3000), (VaultCaptureCounts{2, 0}));
        for (const auto& entry : engine.allEntries()) {
            // Despite its name, the flag is expected to be true for reflinks on Btrfs and XFS too.
            EXPECT_EQ(entry.usedAPFSClone, c.shares) << entry.fileName;
            EXPECT_EQ(runTool({"cmp", "-s", entry.originalPath, engine.blobURL(entry).string()}), 0) << entry.fileName;
            // Only the 512 KiB photo is checked for extents: Btrfs may store a file as small as
            // the nine-byte note inline in its metadata. Without filefrag the flag and the content
            // are still compared.
            if (entry.fileName != "photo.jpg" || !toolExists("filefrag")) continue;
            std::string extents;
            runTool({"filefrag", "-v", engine.blobURL(entry).string()}, &extents);
            EXPECT_EQ(extents.find("shared") != std::string::npos, c.shares) << extents;
        }
        EXPECT_EQ(engine.summary().apfsClonedCount, c.shares ? 2 : 0);

        const auto entries = engine.allEntries();
        const auto photo = std::find_if(entries.begin(), entries.end(),
                                        [](const auto& entry) { return entry.fileName == "photo.jpg"; });
        ASSERT_NE(photo, entries.end());
        const RecoveryVaultEntry entry = *photo;
        std::string before;
        // Octal mode and full modification time, read now because the next step deletes the file.
        runTool({"stat", "-c", "%a %y", (data / "photo.jpg").string()}, &before);
        fs::remove(data / "photo.jpg");
        EXPECT_EQ(engine.restoreEntry(entry), data / "photo.jpg");
        EXPECT_EQ(runTool({"cmp", "-s", (data / "photo.jpg").string(), engine.blobURL(entry).string()}), 0);
        std::string after;
        runTool({"stat", "-c", "%a %y", (data / "photo.jpg").string()}, &after);
        EXPECT_EQ(after, before) << "mode and modification time, as cp -p keeps them";
        std::cout << "[ INFO     ] " << c.type << " restored: " << after;
    }
}

// A capture killed midway leaves copies that no index entry names. On a
// nearly full vault disk the next capture has room for its files only once
// they are gone, so they must go before it copies.
TEST(RecoveryVaultFileSystems, ACaptureAfterAKilledOneOnANearlyFullDiskKeepsEveryFileThatFits) {
    struct Case {
        const char* what;
        std::function<VaultCaptureCounts(RecoveryVaultEngine&, const fs::path&)> capture;
    };
    const std::vector<Case> cases = {
        {"snapshot of every protected folder",
         [](RecoveryVaultEngine& engine, const fs::path&) { return engine.snapshotAllProtectedFolders(3000); }},
        {"snapshot of one folder",
         [](RecoveryVaultEngine& engine, const fs::path& data) { return engine.snapshotFolder(data.string(), 3000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchFolder folder;
        // 24 MiB: the four files fit, the four files and the killed capture's
        // copies of them do not.
        const testing::LoopVolume volume("tmpfs", folder.path(), 24ull << 20);
        // Both cases need the same kind of volume, so one failed mount ends the test instead of
        // moving on to the next case.
        if (!volume.why().empty()) {
            std::cout << "[  SKIPPED ] " << volume.why() << "\n";
            return;
        }
        // The originals live outside the small volume, so its 24 MiB hold nothing but the vault.
        const fs::path data = folder / "data";
        std::vector<std::string> contents;
        for (unsigned i = 0; i < 4; ++i) {
            // 4 << 20 is 4 MiB, so the files take 16 MiB. With 16 MiB of leftovers in the vault
            // only 8 MiB remain, room for two files at most.
            contents.push_back(randomBytes(4 << 20, 40 + i));
            writeText(data / ("part" + std::to_string(i) + ".bin"), contents.back());
        }
        const fs::path vault = volume.path() / "vault";
        // The engine exists before the leftovers are planted, so a cleanup done at construction
        // can't make this test pass; the capture itself has to do it.
        RecoveryVaultEngine engine(vault, nullptr,
                                   std::make_shared<ivra::IvraAppLogger>("LumbraVaultTest", folder / "logs"));
        ASSERT_TRUE(engine.addProtectedFolder(data.string()));
        // What a capture killed after its copies and before its index write leaves.
        for (const std::string& bytes : contents) writeText(vault / "blobs" / (Uuid::random().string() + ".bin"), bytes);

        const VaultCaptureCounts counts = c.capture(engine, data);
        EXPECT_EQ(counts.captured, 4);
        // The message is evaluated only when the check fails, that is when the list has a first
        // element to print.
        EXPECT_TRUE(counts.notKept.empty()) << counts.notKept.front().shownPath << ": " << counts.notKept.front().detail;
        const auto [onDisk, named] = blobsAndIndexNames(vault);
        EXPECT_EQ(onDisk, named) << "the leftovers are gone, every copy is named";
        // Two empty sets would also be equal, so the size is checked on its own.
        EXPECT_EQ(named.size(), 4u);
        for (const auto& entry : engine.allEntries())
            EXPECT_EQ(readText(engine.blobURL(entry)), readText(entry.originalPath)) << entry.fileName;
    }
}

}  // namespace
}  // namespace lumbra
