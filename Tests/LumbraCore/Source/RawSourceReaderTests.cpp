/*
 * Checks the raw source reader against bytes the tests generate themselves, so each expected
 * result comes from an in-memory copy and not from the reader. Most tests run on a temporary image
 * of 300,000 patterned bytes, read through one descriptor, and compare aligned reads, exact and
 * short reads, and digests of ranges and extents with slices of that copy. The integer and hex
 * dump tests need no file. The last test repeats the main checks on a loop device, with dd and
 * sha256sum as an independent reference, and skips itself where no loop device can be made.
 */
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using namespace RawSourceReader;
using testsupport::LoopDevice;
using testsupport::runTool;
using testsupport::ScratchFolder;

// 2^63 is the first offset a signed 64-bit file position cannot hold; INT64_MAX is one less.
constexpr std::uint64_t pastAnySource = 0x8000'0000'0000'0000ULL;
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    char text[2 * SHA256_DIGEST_LENGTH + 1];
    // The size 3 leaves room for two digits and a terminating NUL. Each round overwrites the NUL
    // of the round before, and the last one lands in the extra byte of `text`.
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Byte i of the pattern image is (i * 7 + i / 251) mod 256: no two nearby
// windows look alike, so a read at the wrong position shows.
std::vector<std::uint8_t> patternBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Without the i / 251 term the pattern would repeat every 256 bytes. With it, byte 0 is 0
    // while byte 256 is (1792 + 1) mod 256 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Does no bounds check: offset + count must not exceed the size of `bytes`.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = patternBytes(imageSize);
        path = folder / "pattern.img";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so the open below sees all of it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed to open the image, and after a test that closed the
        // descriptor itself; both leave fd at -1.
        if (fd >= 0) close(fd);
    }

    // Not a multiple of 512 or 4096, so the image ends inside a block: 73 * 4096 = 299,008 leaves
    // 992 bytes in the last one.
    static constexpr std::size_t imageSize = 300'000;
    ScratchFolder folder;
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    int fd = -1;
};

TEST_F(ImageFile, SizeAndBlockSizeOfARegularFile) {
    EXPECT_EQ(blockSize(fd), 0);
    EXPECT_EQ(measureByteSize(fd), imageSize);
    EXPECT_FALSE(isDevice(fd));
    // Measuring the size must not move the descriptor's file position.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
}

TEST_F(ImageFile, AlignedWindowReads) {
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::int64_t count;
        // Without a value the reader finds the block size itself; 0 asks for a plain read.
        std::optional<int> block;
        std::int64_t expected;
    };
    // In the first case bytes 510 to 513 straddle the sector boundary at 512, so an aligned window
    // has to cover 0 to 1024. In the third, 4095 to 9094 needs 0 to 12,288. Offsets at or past the
    // end give 0, not an error, even where rounding the window up would pass 2^63.
    const Case cases[] = {
        {"unaligned with block 512", 510, 4, 512, 4},
        {"aligned with block 4096", 8192, 4096, 4096, 4096},
        {"unaligned with block 4096 across windows", 4095, 5000, 4096, 5000},
        {"plain read with block 0", 12345, 100, 0, 100},
        {"block size asked anew", 77, 10, std::nullopt, 10},
        {"short at the end", imageSize - 10, 64, 512, 10},
        {"at the end", imageSize, 16, 512, 0},
        {"beyond the end", imageSize + 4096, 16, 0, 0},
        {"offset of 2^63", pastAnySource, 16, 512, 0},
        {"largest offset", UINT64_MAX, 16, 0, 0},
        {"just below 2^63 with window rounding", pastAnySource - 3, 16, 4096, 0},
        {"zero count", 0, 0, 512, 0},
        {"negative count", 0, -5, 512, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // The max keeps the size positive for zero and negative counts, and the 8 extra bytes stay
        // 0xEE unless a read overruns.
        std::vector<std::uint8_t> into(std::max<std::int64_t>(testCase.count, 1) + 8, 0xEE);
        const std::int64_t got = preadAligned(fd, into.data(), testCase.count, testCase.offset, testCase.block);
        ASSERT_EQ(got, testCase.expected);
        // Guards the slice: offsets such as 2^63 lie outside the copy and may not be turned into
        // iterators.
        if (got > 0) {
            EXPECT_EQ(slice(into, 0, static_cast<std::size_t>(got)),
                      slice(bytes, static_cast<std::size_t>(testCase.offset), static_cast<std::size_t>(got)));
        }
        // Looks at the first byte after those reported. For the short read this is byte 10 of 64,
        // so even the unused part of the requested range must stay untouched there.
        EXPECT_EQ(into[static_cast<std::size_t>(std::max<std::int64_t>(got, 0))], 0xEE) << "wrote past the bytes read";
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
}

TEST_F(ImageFile, ClosedDescriptorFails) {
    close(fd);
    const int closed = fd;
    // Keeps TearDown from closing the same number twice. Nothing may open a file before the last
    // check below, since the kernel could hand the number out again.
    fd = -1;
    std::uint8_t into[16];
    EXPECT_EQ(preadAligned(closed, into, 16, 0, 0), -1);
    // The unaligned path has to pass the failure on too; -1 stays distinct from the 0 that means
    // end of source.
    EXPECT_EQ(preadAligned(closed, into, 4, 510, 512), -1);
    EXPECT_FALSE(readBytes(closed, 0, 16, false, 0));
    // The size queries have no error value: a dead descriptor gives 0, the same answer blockSize
    // gives for a regular file.
    EXPECT_EQ(blockSize(closed), 0);
    EXPECT_EQ(measureByteSize(closed), 0u);
    EXPECT_FALSE(isDevice(closed));
}

TEST_F(ImageFile, ReadBytesExactAndShort) {
    // Asking for nothing succeeds with an empty vector, while asking for bytes where none exist,
    // as at imageSize below, gives no value at all.
    EXPECT_EQ(readBytes(fd, 0, 0, true, 0), std::vector<std::uint8_t>{});
    EXPECT_EQ(readBytes(fd, imageSize - 100, 512, false, 0), slice(bytes, imageSize - 100, 100));
    // The fourth argument demands the full count: 100 of 512 bytes are there, so the read accepted
    // above is refused here.
    EXPECT_FALSE(readBytes(fd, imageSize - 100, 512, true, 0));
    EXPECT_EQ(readBytes(fd, 1000, 512, true, 512), slice(bytes, 1000, 512));
    EXPECT_FALSE(readBytes(fd, imageSize, 16, false, 0));
    EXPECT_FALSE(readBytes(fd, pastAnySource, 16, false, 0));
}

TEST_F(ImageFile, RangeDigests) {
    EXPECT_EQ(computeSHA256(fd, 0, 0, 1000, 0), emptyDigest);
    EXPECT_EQ(computeSHA256(fd, 0, 1000, -1, 0), emptyDigest);
    EXPECT_EQ(computeSHA256(fd, 0, -5, 1000, 0), emptyDigest);
    EXPECT_EQ(computeSHA256(fd, 100, 200'000, INT64_MAX, 512), sha256Hex(slice(bytes, 100, 200'000)));
    // The budget caps the length: min(200,000, 150) = 150 bytes are hashed.
    EXPECT_EQ(computeSHA256(fd, 100, 200'000, 150, 0), sha256Hex(slice(bytes, 100, 150)));
    // Running past the end hashes the bytes that exist.
    EXPECT_EQ(computeSHA256(fd, 299'000, 10'000, 10'000, std::nullopt), sha256Hex(slice(bytes, 299'000, 1000)));
    EXPECT_EQ(computeSHA256(fd, pastAnySource, 10, 10, 0), emptyDigest);
}

TEST_F(ImageFile, ExtentDigests) {
    auto zeros = [](std::size_t count) { return std::vector<std::uint8_t>(count, 0); };
    auto concat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* what;
        std::vector<FileByteExtent> extents;
        std::int64_t budget;
        std::vector<std::uint8_t> expected;
        bool readFailure;
    };
    // Extents are offset, length and sparse flag. With a budget of 12, the first run uses 10, the
    // sparse one gives 2 of its 5 zeros, and the third adds nothing. Unlike a range digest, an
    // extent keeps its length past the end: 8 bytes from imageSize - 3 hash as 3 real bytes and 5
    // zeros, and the failure flag is set.
    const Case cases[] = {
        {"stored, sparse, stored cut by the budget",
         {{1000, 10, false}, {0, 5, true}, {5000, 3, false}},
         12,
         concat({slice(bytes, 1000, 10), zeros(2)}),
         false},
        {"all three",
         {{1000, 10, false}, {0, 5, true}, {5000, 3, false}},
         100,
         concat({slice(bytes, 1000, 10), zeros(5), slice(bytes, 5000, 3)}),
         false},
        {"large runs in several chunks",
         {{7, 200'000, false}, {0, 140'000, true}, {250'000, 50'000, false}},
         INT64_MAX,
         concat({slice(bytes, 7, 200'000), zeros(140'000), slice(bytes, 250'000, 50'000)}),
         false},
        {"negative budget", {{0, 10, false}}, -1, {}, false},
        {"empty runs are skipped", {{0, 0, false}, {100, 4, false}}, 10, slice(bytes, 100, 4), false},
        {"a run past the end reads as zeros and the next one still counts",
         {{imageSize + 100, 6, false}, {200, 4, false}},
         100,
         concat({zeros(6), slice(bytes, 200, 4)}),
         true},
        {"a run that crosses the end keeps its length",
         {{imageSize - 3, 8, false}, {200, 4, false}},
         100,
         concat({slice(bytes, imageSize - 3, 3), zeros(5), slice(bytes, 200, 4)}),
         true},
        {"a run at 2^63", {{pastAnySource, 4, false}, {10, 2, false}}, 100, concat({zeros(4), slice(bytes, 10, 2)}), true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const auto digest = computeExtentDigest(fd, testCase.extents, testCase.budget, 0);
        EXPECT_EQ(digest.sha256, sha256Hex(testCase.expected));
        EXPECT_EQ(digest.hadReadFailure, testCase.readFailure);
        // The overload that returns the digest alone must agree, and the block size (4096 here, 0
        // above) must not change the result.
        EXPECT_EQ(computeSHA256(fd, testCase.extents, testCase.budget, 4096), digest.sha256);
    }
}

TEST(RawSourceReaderIntegers, ReadWithinBoundsOnly) {
    const std::vector<std::uint8_t> little{0x01, 0, 0, 0, 0x02, 0, 0, 0};
    EXPECT_EQ(readUInt64LE(little, 0), 2 * (1ULL << 32) + 1);
    const std::vector<std::uint8_t> big{0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(readUInt32BE(big, 0), 0x12345678u);
    EXPECT_EQ(readUInt32LE(big, 0), 0x78563412u);
    EXPECT_EQ(readUInt16BE(big, 2), 0x5678u);
    EXPECT_EQ(readUInt16LE(big, 2), 0x7856u);
    // Values that do not lie wholly inside the bytes read as 0.
    EXPECT_EQ(readUInt32LE(big, 1), 0u);
    EXPECT_EQ(readUInt64LE(big, 0), 0u);
    EXPECT_EQ(readUInt16BE(big, 3), 0u);
    // SIZE_MAX + 2 wraps round to 1, so a bounds check that adds the width to the offset would
    // wrongly accept this.
    EXPECT_EQ(readUInt16LE(big, SIZE_MAX), 0u);
    EXPECT_EQ(readUInt32BE({}, 0), 0u);
}

TEST(RawSourceReaderHexDump, LinesAndPadding) {
    std::vector<std::uint8_t> data(16, 0);
    const std::vector<std::uint8_t> line{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
                                         0x00, 0x0A, 0x20, 0x7E, 0x7F, 0x61, 0x62, 0x63};
    data.insert(data.end(), line.begin(), line.end());
    const std::string dump = formatHexDump(data, 0, 2048);
    // The 16 zero bytes fill the first row, which is cut off here, so the row under test must
    // carry offset 10 hex. Only 0x20 to 0x7E print as themselves; 0x7F becomes a dot.
    EXPECT_EQ(dump.substr(dump.find('\n') + 1),
              "00000010  41 42 43 44 45 46 47 48  00 0A 20 7E 7F 61 62 63  |ABCDEFGH.. ~.abc|");

    const std::vector<std::uint8_t> twenty = patternBytes(20);
    // The offset column grows to nine digits when the base needs them, and the short last row is
    // padded so its text column lines up.
    EXPECT_EQ(formatHexDump(twenty, 0x1FFFFFFF0ULL, 2048),
              "1FFFFFFF0  00 07 0E 15 1C 23 2A 31  38 3F 46 4D 54 5B 62 69  |.....#*18?FMT[bi|\n"
              "200000000  70 77 7E 85                                       |pw~.            |");
    EXPECT_EQ(formatHexDump(twenty, 0, 0), "");
    EXPECT_EQ(formatHexDump({}, 0, 100), "");
    // A full hex column is 48 characters wide: 32 digits, 15 separators and the extra gap in the
    // middle. Three bytes take 8, which leaves 40 spaces.
    EXPECT_EQ(formatHexDump(twenty, 0, 3), "00000000  00 07 0E" + std::string(40, ' ') + "  |..." +
                                               std::string(13, ' ') + "|");
}

// The reader on a real block device. Loop devices need root and the loop driver.
class LoopDeviceSource : public ::testing::TestWithParam<int> {};

TEST_P(LoopDeviceSource, MatchesDdAndSha256sum) {
    const int sectorSize = GetParam();
    ScratchFolder folder;
    const auto image = folder / "disk.img";
    const std::size_t size = 4 * 1024 * 1024;
    const auto bytes = patternBytes(size);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    LoopDevice loop(image, sectorSize);
    if (loop.device().empty()) GTEST_SKIP() << "loop devices are not available (needs root and the loop driver)";
    const int fd = open(loop.device().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(blockSize(fd), sectorSize);
    EXPECT_EQ(measureByteSize(fd), size);
    EXPECT_TRUE(isDevice(fd));

    std::uint8_t four[4];
    // Block 512 is passed on the 4096-byte device as well; the descriptor is opened without
    // O_DIRECT, so the kernel does not insist on sector alignment.
    ASSERT_EQ(preadAligned(fd, four, 4, 510, 512), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(four, four + 4), slice(bytes, 510, 4));
    EXPECT_EQ(readBytes(fd, 510, 4, true), slice(bytes, 510, 4));

    auto reference = [&](const std::string& pipeline) {
        std::string output;
        // The arguments after the script become $0 and $1, so the pipelines can name the device as
        // "$1". sha256sum prints 64 hex digits before the file name.
        EXPECT_EQ(runTool({"sh", "-c", pipeline + " | sha256sum", "sh", loop.device()}, &output), 0);
        return output.substr(0, 64);
    };
    const int block = blockSize(fd);
    EXPECT_EQ(computeSHA256(fd, 1000, 1'500'000, INT64_MAX, block),
              reference("dd if=\"$1\" iflag=skip_bytes,count_bytes skip=1000 count=1500000 bs=64K status=none"));
    // The runs are deliberately out of device order: the digest follows the list, as the reference
    // does by running its commands in the same sequence.
    const std::vector<FileByteExtent> runs{{3'000'000, 70'000, false}, {0, 4096, true}, {12'345, 200'001, false}};
    EXPECT_EQ(computeSHA256(fd, runs, INT64_MAX, block),
              reference("{ dd if=\"$1\" iflag=skip_bytes,count_bytes skip=3000000 count=70000 bs=64K status=none;"
                        " head -c 4096 /dev/zero;"
                        " dd if=\"$1\" iflag=skip_bytes,count_bytes skip=12345 count=200001 bs=64K status=none; }"));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, LoopDeviceSource, ::testing::Values(512, 4096));

}  // namespace
}  // namespace lumbra
