// A deep scan runs the deleted-entry scanners and then the carver over the
// same sectors: a deleted file that both find is one item, the scanner's,
// which carries its name and folder. Their fingerprints cover different
// lengths (the first MiB, the first 4 MiB), so a file larger than a MiB is
// known to be one item by where it lies, not by its fingerprint.

#include <gtest/gtest.h>

#include <sstream>

#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;

TEST(DeepScanMerge, ADeletedFileOverAMebibyteIsListedOnceOnEachFileSystem) {
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert makes the test photo";
    ScratchFolder folder;
    const std::string photo = folder.file("photo.jpg");
    ASSERT_EQ(runProgram({"convert", "-seed", "3", "-size", "900x900", "xc:", "+noise", "Random", "-quality", "92",
                          photo})
                  .exitCode,
              0);
    const std::string bytes = readFile(photo);
    ASSERT_GT(bytes.size(), 1'048'576u) << "the photo must be larger than what a scanner's fingerprint covers";

    const std::string script = std::string(LUMBRA_TEST_DATA_DIR) + "/deepscan/make-deleted-file.sh";
    std::ostringstream skipped;
    for (const char* fileSystem : {"fat32", "exfat", "ext4", "ntfs"}) {
        SCOPED_TRACE(fileSystem);
        const std::string image = folder.file(std::string(fileSystem) + ".img");
        const auto made = runProgram({"bash", script, fileSystem, image, photo});
        if (made.exitCode == 77) {
            skipped << fileSystem << " (" << made.out << ") ";
            continue;
        }
        ASSERT_EQ(made.exitCode, 0) << made.out;

        // One file found twice is no copy of another: one item also where copies are all kept.
        for (const bool deduplicate : {true, false}) {
            SCOPED_TRACE(deduplicate ? "copies dropped" : "copies kept");
            lumbra::DeepScanPipeline::Options options;
            options.sourcePath = image;
            options.deduplicateBySHA256 = deduplicate;
            options.preservePartialOnCancel = false;
            std::vector<lumbra::RecoverableFileItem> photos;
            for (auto& item : lumbra::DeepScanPipeline::run(options))
                if (item.byteLength == static_cast<std::int64_t>(bytes.size())) photos.push_back(std::move(item));
            EXPECT_EQ(photos.size(), 1u) << "listed " << photos.size() << " times";
            if (photos.empty()) continue;
            // The scanner's item is kept: its name survives (FAT marks the deletion in its first letter).
            EXPECT_TRUE(photos[0].displayName.ends_with("oliday.jpg")) << photos[0].displayName;
            EXPECT_TRUE(photos[0].relativeOriginalPath) << photos[0].notes;
        }
    }
    if (!skipped.str().empty()) std::cout << "[  SKIPPED ] could not make " << skipped.str() << "\n";
}

}  // namespace
