/*
 * Checks the frame that runs a volume scan over a raw source: which offsets it scans, who closes
 * the descriptor and what the callbacks receive. The tests hand scanVolumes a lambda that records
 * its arguments instead of parsing a file system, so what they observe is the frame's own choice.
 * The later tests call the helpers directly: readBootSector for its bounds, makeItem for the
 * fields and fingerprint of a found entry, extensionOf for names. The fixture gives each test a
 * fresh folder for its images.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {
namespace {

namespace Frame = DeletedEntryScanFrame;
namespace fs = std::filesystem;

// Reads the Linux /proc listing of this process. The iterator's own descriptor is part of the
// count, but equally so in the readings before and after, so comparing two counts still shows a
// leak.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

class ScanFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/lumbra-frame-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string makeFile(const std::string& name, std::size_t size, std::uint8_t fill = 0) {
        const fs::path path = folder_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << std::string(size, static_cast<char>(fill));
        return path.string();
    }
    fs::path folder_;
};

TEST_F(ScanFrame, OpensClosesAndChoosesVolumes) {
    const std::string image = makeFile("plain.img", 4096);
    std::vector<std::uint64_t> scanned;
    auto recordOffsets = [&](int, std::uint64_t offset, const Frame::ShouldCancel&, const Frame::OnItemFound&) {
        scanned.push_back(offset);
        return std::vector<RecoverableFileItem>{};
    };
    const std::size_t descriptorsBefore = openDescriptorCount();

    // A negative descriptor counts as absent: the path is opened, and closed again.
    Frame::scanVolumes(image, -1, std::nullopt, Frame::neverCancel, Frame::ignoreItem, recordOffsets);
    // The image is 4096 zero bytes and so has no partition table, which leaves offset 0 as the
    // single place to scan.
    EXPECT_EQ(scanned, std::vector<std::uint64_t>{0});
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);

    // An explicit offset is scanned alone, even 0.
    scanned.clear();
    Frame::scanVolumes(image, std::nullopt, 0, Frame::neverCancel, Frame::ignoreItem, recordOffsets);
    EXPECT_EQ(scanned, std::vector<std::uint64_t>{0});
    scanned.clear();
    Frame::scanVolumes(image, std::nullopt, 2048, Frame::neverCancel, Frame::ignoreItem, recordOffsets);
    EXPECT_EQ(scanned, std::vector<std::uint64_t>{2048});

    // A descriptor passed in is used and left open.
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // open never returns -2, so a callback that was not reached stays distinguishable even from a
    // failed open, which gives -1.
    int seenFD = -2;
    // The path does not exist, so reaching the callback at all shows that the given descriptor is
    // used in its place.
    Frame::scanVolumes("/nonexistent/ignored", fd, 0, Frame::neverCancel, Frame::ignoreItem,
                       [&](int given, std::uint64_t, const Frame::ShouldCancel&, const Frame::OnItemFound&) {
        seenFD = given;
        return std::vector<RecoverableFileItem>{};
    });
    EXPECT_EQ(seenFD, fd);
    // F_GETFD returns -1 for a closed descriptor, so this shows both that it is still open and
    // that its close-on-exec flag is unchanged.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);

    // Cancelled before the first volume: nothing scanned, descriptor closed.
    scanned.clear();
    const auto items = Frame::scanVolumes(image, std::nullopt, std::nullopt, [] { return true; }, Frame::ignoreItem, recordOffsets);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(scanned.empty());
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST_F(ScanFrame, EmptyCallbacksReachTheVolumeScanAsHarmlessOnes) {
    const std::string image = makeFile("plain.img", 4096);
    int scans = 0;
    // Calling an empty std::function throws std::bad_function_call. The lambda calls both
    // callbacks without testing them first, so scanVolumes has to put working ones in place of the
    // empty ones.
    const auto items = Frame::scanVolumes(
        image, std::nullopt, std::nullopt, Frame::ShouldCancel{}, Frame::OnItemFound{},
        [&](int, std::uint64_t, const Frame::ShouldCancel& shouldCancel, const Frame::OnItemFound& onItemFound) {
            ++scans;
            EXPECT_FALSE(shouldCancel());
            const RecoverableFileItem item;
            EXPECT_NO_THROW(onItemFound(item));
            return std::vector<RecoverableFileItem>{item};
        });
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(ScanFrame, PartitionedImageIsScannedAtZeroThenAtEachPartition) {
    // One primary MBR partition of type 0x07 from sector 2048.
    std::string bytes(2 * 1'048'576, '\0');
    bytes[446 + 4] = 0x07;
    // Bytes 454 to 457 become 00 08 00 00, which is 2048. Times 512 bytes per sector, that is the
    // offset 1,048,576 expected below.
    bytes[446 + 9] = 0x08;  // first sector 2048, little-endian at 454
    bytes[446 + 12] = 0x00;
    // 2048 sectors are 1 MiB, so the partition ends exactly at the end of the 2 MiB image.
    bytes[446 + 13] = 0x08;  // 2048 sectors, at 458
    bytes[510] = static_cast<char>(0x55);
    bytes[511] = static_cast<char>(0xAA);
    const fs::path path = folder_ / "mbr.img";
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<std::uint64_t> scanned;
    Frame::scanVolumes(path.string(), std::nullopt, std::nullopt, Frame::neverCancel, Frame::ignoreItem,
                       [&](int, std::uint64_t offset, const Frame::ShouldCancel&, const Frame::OnItemFound&) {
        scanned.push_back(offset);
        return std::vector<RecoverableFileItem>{};
    });
    EXPECT_EQ(scanned, (std::vector<std::uint64_t>{0, 1'048'576}));
}

TEST_F(ScanFrame, UnopenableOrEmptySourcesGiveNothing) {
    int calls = 0;
    auto countCalls = [&](int, std::uint64_t, const Frame::ShouldCancel&, const Frame::OnItemFound&) {
        ++calls;
        return std::vector<RecoverableFileItem>{};
    };
    int cancelQuestions = 0;
    // The callback counts how often it is asked. Zero afterwards means that the failed open ends
    // the call before any cancellation check.
    EXPECT_TRUE(Frame::scanVolumes((folder_ / "missing.img").string(), std::nullopt, std::nullopt,
                                   [&] { return ++cancelQuestions > 100; }, Frame::ignoreItem, countCalls)
                    .empty());
    EXPECT_EQ(cancelQuestions, 0);
    EXPECT_TRUE(Frame::scanVolumes(makeFile("empty.img", 0), std::nullopt, std::nullopt, Frame::neverCancel, Frame::ignoreItem, countCalls)
                    .empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(ScanFrame, BootSectorMustFitInTheSource) {
    const std::string image = makeFile("boot.img", 2048, 0x5A);
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // A boot sector is 512 bytes: 1536 + 512 = 2048 just fits, while 1537 + 512 = 2049 is one byte
    // too many.
    EXPECT_TRUE(Frame::readBootSector(fd, 1536, 0, 2048).has_value());
    EXPECT_FALSE(Frame::readBootSector(fd, 1537, 0, 2048).has_value());
    // Adding 512 to this offset wraps around to 411, which would pass a plain comparison with the
    // size. The bounds check must hold without relying on that sum.
    EXPECT_FALSE(Frame::readBootSector(fd, UINT64_MAX - 100, 0, UINT64_MAX).has_value());
    // The stated size is larger than what the file delivers: a short read is no sector.
    EXPECT_FALSE(Frame::readBootSector(fd, 1800, 0, 4096).has_value());
    close(fd);
}

TEST_F(ScanFrame, ItemFormAndFingerprint) {
    // 2 MiB of a counting pattern: the fingerprint covers the first MiB only.
    const fs::path path = folder_ / "data.img";
    {
        std::ofstream out(path, std::ios::binary);
        // The pattern repeats after 253 bytes, so a read that starts a few bytes off gives other
        // content and another digest.
        for (std::size_t i = 0; i < 2 * 1'048'576; ++i) out.put(static_cast<char>(i % 253));
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Frame::FoundEntry entry;
    entry.name = "Holiday.JPG";
    entry.relativePath = "Pictures/Holiday.JPG";
    entry.byteOffset = 100;
    // Longer than the 1,048,576 bytes that are hashed, yet 100 + 1,500,000 still lies inside the 2
    // MiB file.
    entry.byteLength = 1'500'000;
    entry.notes = "note";
    const auto item = Frame::makeItem(entry, path.string(), fd, 0);
    EXPECT_EQ(item.fileExtension, "jpg");
    EXPECT_EQ(item.category, FileSignatureCatalog::category("jpg"));
    EXPECT_EQ(item.sourceKind, RescueSourceKind::rawCarve);
    EXPECT_EQ(item.sourcePath, path.string());
    EXPECT_EQ(item.relativeOriginalPath, "Pictures/Holiday.JPG");
    EXPECT_EQ(item.sha256, RawSourceReader::computeSHA256(fd, 100, 1'048'576, 1'048'576, 0));
    // Building an item twice from the same entry gives two ids, so an id identifies the item and
    // not the file found.
    EXPECT_NE(Frame::makeItem(entry, path.string(), fd, 0).id, item.id);

    // Through runs: the same bytes split in two give the same fingerprint; a
    // sparse run counts as zeros.
    entry.extents = std::vector<FileByteExtent>{{100, 1000, false}, {1100, 1'499'000, false}};
    // The runs meet at 1100 and add up to 1,500,000 bytes. The hash limit falls in the second one,
    // after 1,048,576 - 1000 = 1,047,576 of its bytes.
    EXPECT_EQ(Frame::makeItem(entry, path.string(), fd, 0).sha256, item.sha256);
    // Offset 0 of the file holds the counting pattern, so a sparse run that was read from the
    // source would give a different digest.
    entry.extents = std::vector<FileByteExtent>{{0, 4096, true}};
    entry.byteLength = 4096;
    EXPECT_EQ(Frame::makeItem(entry, path.string(), fd, 0).sha256,
              "ad7facb2586fc6e966c004d7d1d16b024f5805ff7cb47c7a85dabd8b48892ca7");  // 4096 zero bytes
    close(fd);

    struct Case {
        const char* name;
        const char* extension;
    };
    // The text after the last dot counts, in lower case and without the dot. A dot at the very
    // start or the very end gives no extension.
    for (const Case& testCase : {Case{"a.PDF", "pdf"}, Case{"archive.tar.gz", "gz"}, Case{"README", ""},
                                 Case{".bashrc", ""}, Case{"trailing.", ""}})
        EXPECT_EQ(Frame::extensionOf(testCase.name), testCase.extension) << testCase.name;
}

}  // namespace
}  // namespace lumbra
