/*
 * Writes synthetic NTFS images with the demo writers and scans them again, so writer and scanner
 * are checked against each other. The tests first pin the layout of the image, then compare the
 * items found with what was put in, down to the recovered bytes. The volume lies behind a
 * partition table, so most scans pass its offset explicitly. Payloads that do not fit the clusters
 * given to them show how the scanner cuts, pads and grades a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"
#include "LumbraCore/FileSystems/NTFS/NTFSTestVolume.hpp"

namespace lumbra {
namespace {

using namespace ntfstest;
namespace fs = std::filesystem;

// 2048 sectors of 512 bytes, the same start that the partition entry in the image states.
constexpr std::uint64_t volumeOffset = 1'048'576;

class NTFSDemoImage : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumbra-ntfs-demo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Reads the whole file. One that cannot be opened gives an empty vector, so check the size before
// indexing into the result.
Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(NTFSDemoImage, DeletedFileImageGivesTheInvoiceAndTheNote) {
    const fs::path path = folder_ / "new" / "sub" / "demo.img";  // the folders do not exist yet
    EXPECT_EQ(N::createSyntheticDeletedNTFSImage(path, "Contracts", "Deleted_NTFS_Invoice.pdf"), path);
    const Bytes image = fileBytes(path);
    // 1,048,576 bytes before the volume plus 160 sectors of 512 bytes, 81,920 in all. Being an
    // ASSERT, it also keeps the indexing below in range.
    ASSERT_EQ(image.size(), 1'130'496u);
    EXPECT_EQ(image[450], 0x07);
    EXPECT_EQ(RawSourceReader::readUInt32LE(image, 454), 2048u);
    EXPECT_EQ(RawSourceReader::readUInt32LE(image, 458), 160u);
    // The bytes on disk are 55 AA; read as a little-endian number they give 0xAA55.
    EXPECT_EQ(RawSourceReader::readUInt16LE(image, 510), 0xAA55);
    // This boot sector field holds the size of a file record. 0xF6 is -10 as a signed byte, and a
    // negative value means a power of two: 2^10 = 1024 bytes.
    EXPECT_EQ(image[volumeOffset + 64], 0xF6);

    const auto items = N::scanDeletedFiles(path.string(), std::nullopt, volumeOffset, 8192);
    ASSERT_EQ(items.size(), 2u);
    const Bytes payload = N::defaultDemoPayload();
    const auto& invoice = items[0];
    EXPECT_EQ(invoice.displayName, "Deleted_NTFS_Invoice.pdf");
    EXPECT_EQ(invoice.relativeOriginalPath, "Contracts/Deleted_NTFS_Invoice.pdf");
    // 1,097,728 - 1,048,576 = 49,152, which is cluster 12 of the volume at 4096 bytes per cluster.
    // Item offsets count from the start of the image, not of the volume.
    EXPECT_EQ(invoice.byteOffset, 1'097'728u);
    EXPECT_EQ(invoice.byteLength, static_cast<std::int64_t>(payload.size()));
    // One contiguous run is fully described by byteOffset and byteLength, so no extent list is
    // attached.
    EXPECT_FALSE(invoice.extents.has_value());
    EXPECT_EQ(invoice.category, FileSignatureCatalog::category("pdf"));
    EXPECT_EQ(invoice.integrity, RescueIntegrity::excellent);
    EXPECT_FALSE(invoice.modifiedAt.has_value());
    EXPECT_EQ(invoice.sourcePath, path.string());
    EXPECT_EQ(invoice.notes, "NTFS Deleted $MFT #9 (Cluster Data Run \u00B7 Contracts/Deleted_NTFS_Invoice.pdf)");
    EXPECT_EQ(recoveredBytes(path.string(), invoice), payload);

    const auto& note = items[1];
    EXPECT_EQ(note.displayName, "QuickNote.txt");
    EXPECT_EQ(note.relativeOriginalPath, "Contracts/QuickNote.txt");
    EXPECT_EQ(note.byteLength, 38);
    EXPECT_EQ(note.notes, "NTFS Deleted $MFT #10 (Resident $MFT \u00B7 Contracts/QuickNote.txt)");
    EXPECT_EQ(recoveredBytes(path.string(), note), N::defaultDemoResidentPayload());
    EXPECT_EQ(note.integrity, RescueIntegrity::excellent);

    // Without an offset: nothing at 0 (an MBR), the same two items at the partition.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(fd);
    close(fd);
    // The scan without an offset depends on the partition being listed next to offset 0. With
    // fewer than two slices the rest of the test is skipped; the checks above have already run.
    if (slices.size() < 2)
        GTEST_SKIP() << "the partition table scanner does not list MBR partitions in this build";
    const auto discovered = N::scanDeletedFiles(path.string(), std::nullopt, std::nullopt, 8192);
    ASSERT_EQ(discovered.size(), 2u);
    EXPECT_EQ(discovered[0].relativeOriginalPath, invoice.relativeOriginalPath);
    EXPECT_EQ(discovered[1].relativeOriginalPath, note.relativeOriginalPath);
}

TEST_F(NTFSDemoImage, PayloadLongerThanOneClusterIsCutToTheRunAndGradedPartial) {
    Bytes payload(6000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 251);
    const fs::path path = folder_ / "long.img";
    N::createSyntheticDeletedNTFSImage(path, "Contracts", "big.bin", payload);
    const auto items = N::scanDeletedFiles(path.string(), std::nullopt, volumeOffset, 8192);
    // The second item is the resident note, which the writer adds here as well.
    ASSERT_EQ(items.size(), 2u);
    // The file has a single cluster for its 6000 bytes, so 4096 can be recovered and the missing
    // 1904 lower the grade to partial.
    EXPECT_EQ(items[0].byteLength, 4096);
    EXPECT_EQ(items[0].integrity, RescueIntegrity::partial);
    EXPECT_EQ(recoveredBytes(path.string(), items[0]), Bytes(payload.begin(), payload.begin() + 4096));
}

TEST_F(NTFSDemoImage, FragmentedImageSkipsTheForeignClusters) {
    struct Case {
        const char* description;
        std::size_t firstSize;
        std::size_t secondSize;
        std::size_t expectedRuns;
    };
    // With 4096-byte clusters, 1000 + 2000 = 3000 bytes fit in one cluster, hence one run. The
    // other totals, 7096 and 5100, need a second.
    for (const Case& testCase : {Case{"whole first cluster", 4096, 3000, 2}, Case{"short first part", 1000, 2000, 1},
                                 Case{"long first part", 5000, 100, 2}}) {
        Bytes first(testCase.firstSize, 0x11);
        Bytes second(testCase.secondSize, 0x22);
        const fs::path path = folder_ / "frag.img";
        N::createSyntheticFragmentedNTFSImage(path, "Work", "split.docx", first, second);
        ASSERT_EQ(fs::file_size(path), 1'146'880u);
        const auto items = N::scanDeletedFiles(path.string(), std::nullopt, volumeOffset, 8192);
        ASSERT_EQ(items.size(), 1u) << testCase.description;
        const auto& item = items[0];
        EXPECT_EQ(item.relativeOriginalPath, "Work/split.docx");
        const std::size_t total = testCase.firstSize + testCase.secondSize;
        EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(total)) << testCase.description;
        const Bytes recovered = recoveredBytes(path.string(), item);
        // The two parts consist of 0x11 and 0x22, so an 0xEE in the result would have been read
        // from a cluster that is not the file's.
        EXPECT_EQ(std::count(recovered.begin(), recovered.end(), 0xEE), 0) << testCase.description;
        // Each run reads its whole cluster as the image holds it: the part
        // written there, then zeros.
        auto clusterAsWritten = [](const Bytes& part) {
            Bytes cluster(4096, 0);
            std::copy_n(part.begin(), std::min<std::size_t>(part.size(), 4096), cluster.begin());
            return cluster;
        };
        // For 1000 + 2000 this gives 1000 bytes of 0x11 and 2000 zeros: the second part lies in a
        // cluster the single run does not reach. For 5000 + 100 the first part is cut at 4096, and
        // the remaining 1004 bytes are 100 of 0x22 and 904 zeros.
        Bytes expected = clusterAsWritten(first);
        expected.resize(std::min<std::size_t>(total, 4096));
        if (total > 4096) {
            const Bytes cluster16 = clusterAsWritten(second);
            expected.insert(expected.end(), cluster16.begin(),
                            cluster16.begin() + static_cast<std::ptrdiff_t>(total - 4096));
        }
        EXPECT_EQ(recovered, expected) << testCase.description;
        if (testCase.expectedRuns == 2) {
            EXPECT_NE(item.notes.find("(Fragmented 2 Data Runs \u00B7 Work/split.docx)"), std::string::npos);
            ASSERT_TRUE(item.extents.has_value());
            // 1,114,112 - 1,048,576 = 65,536, the start of cluster 16 in the volume.
            EXPECT_EQ((*item.extents)[1].offset, 1'114'112u);
        } else {
            EXPECT_FALSE(item.extents.has_value()) << testCase.description;
        }
        // The result equals the two parts joined just when the first one fills its cluster
        // exactly; otherwise padding or a cut lies between them.
        if (testCase.firstSize == 4096) {
            Bytes joined = first;
            joined.insert(joined.end(), second.begin(), second.end());
            EXPECT_EQ(recovered, joined);
        }
        fs::remove(path);
    }
}

TEST_F(NTFSDemoImage, WritersReportWhatTheyCannotWrite) {
    const fs::path blocker = folder_ / "file";
    std::ofstream(blocker) << "x";
    // The parent of the image is a regular file, so its folder cannot be created.
    EXPECT_THROW(N::createSyntheticDeletedNTFSImage(blocker / "demo.img", "C", "f.pdf"), fs::filesystem_error);
    // NTFS stores the length of a name in one byte, so 255 units is the limit and 256 must be
    // refused. The check below shows that no file is left behind.
    EXPECT_THROW(N::createSyntheticDeletedNTFSImage(folder_ / "n.img", "C", std::string(256, 'n')), std::invalid_argument);
    EXPECT_FALSE(fs::exists(folder_ / "n.img"));
}

}  // namespace
}  // namespace lumbra
