// Videos longer than the catalog's largest size for their format (512 MiB),
// as phones and cameras write long clips: a QuickTime movie, an MP4 and an
// OpenDML AVI of more than 1 GiB made by ffmpeg, each alone on a card with
// room to spare, are listed at their full length, their boxes or chunks
// walked to the end. A file whose end nothing proves within the maximum is
// listed Partial, with a note: at the maximum, or as far as its walk checked
// the structure where that is further. The frames are raw black, zeros on
// the card, and each card's zeros are holes: the cards take little disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t catalogMaximum = 512 * MiB;
// What the card holds after the file: holes.
constexpr std::int64_t room = 64 * MiB;

std::vector<RecoverableFileItem> carved(const std::filesystem::path& card) {
    return FileCarvingEngine().scan(card.string(), std::nullopt, 0, std::nullopt, carving_test::everyCategory(), true,
                                    64, false);
}

// ffmpeg's `frames` raw black 3840 x 2160 frames, with `muxer` its last
// options, as the card at `card`: its zeros dug into holes and room after
// it. The video's size, or 0 when a tool is missing.
std::int64_t cardWithVideo(const std::filesystem::path& card, int frames, const std::vector<std::string>& muxer) {
    if (!testsupport::toolExists("ffmpeg") || !testsupport::toolExists("fallocate")) return 0;
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                        "lavfi", "-i", "color=black:s=3840x2160:r=25", "-frames:v",
                                        std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "bgr24"};
    command.insert(command.end(), muxer.begin(), muxer.end());
    command.push_back(card.string());
    EXPECT_EQ(testsupport::runTool(command), 0);
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(card, error));
    if (error) return 0;
    EXPECT_EQ(testsupport::runTool({"fallocate", "--dig-holes", card.string()}), 0);
    std::filesystem::resize_file(card, static_cast<std::uintmax_t>(size + room));
    return size;
}

// The card holds the video alone, and it is listed whole, Excellent.
void expectListedWhole(const std::string& extension, int frames, const std::vector<std::string>& muxer) {
    testsupport::ScratchFolder folder;
    const std::int64_t size = cardWithVideo(folder / "card.img", frames, muxer);
    if (size == 0) GTEST_SKIP() << "ffmpeg or util-linux's fallocate is not installed (scripts/deps)";
    ASSERT_GT(size, catalogMaximum);
    const std::vector<RecoverableFileItem> items = carved(folder / "card.img");
    ASSERT_FALSE(items.empty()) << "the video is not listed";
    EXPECT_EQ(items.front().byteOffset, 0u);
    EXPECT_EQ(items.front().fileExtension, extension);
    EXPECT_EQ(items.front().byteLength, size);
    EXPECT_EQ(items.front().integrity, RescueIntegrity::excellent);
}

TEST(LongVideoEnds, AQuickTimeMovieLongerThanTheMaximumIsListedWhole) {
    // 22 frames of 24,883,200 bytes: about 547 MB.
    expectListedWhole("mov", 22, {"-f", "mov"});
}

TEST(LongVideoEnds, AnMP4LongerThanTheMaximumIsListedWhole) {
    // ffmpeg keeps raw frames out of its mp4 muxer; the same boxes under the
    // ISO brand are what the carver knows as MP4.
    expectListedWhole("mp4", 22, {"-brand", "isom", "-f", "mov"});
}

TEST(LongVideoEnds, AnOpenDMLAVIIsListedWithItsExtensionParts) {
    // 46 frames: about 1.14 GB, past the 1 GiB of the first RIFF list, so
    // ffmpeg goes on in a RIFF AVIX part.
    expectListedWhole("avi", 46, {"-f", "avi"});
}

// The same AVI with its second part overwritten by zeros past the part's
// movie list header: the first part's chunks and the headers after them
// were walked, so the item keeps them all, past the maximum, Partial.
TEST(LongVideoEnds, AnOpenDMLAVICutInItsSecondPartKeepsWhatItsWalkChecked) {
    testsupport::ScratchFolder folder;
    const std::filesystem::path card = folder / "card.img";
    const std::int64_t size = cardWithVideo(card, 46, {"-f", "avi"});
    if (size == 0) GTEST_SKIP() << "ffmpeg or util-linux's fallocate is not installed (scripts/deps)";
    const Bytes head = [&] {
        Bytes bytes(8);
        const int fd = open(card.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), 8);
        close(fd);
        return bytes;
    }();
    const std::int64_t firstPart =
        8 + (std::int64_t{head[4]} | std::int64_t{head[5]} << 8 | std::int64_t{head[6]} << 16 | std::int64_t{head[7]} << 24);
    ASSERT_GT(firstPart, catalogMaximum);
    ASSERT_LT(firstPart + 24, size);
    // "RIFF" size "AVIX", then "LIST" size "movi": the frames after them are lost.
    const std::int64_t lostFrom = firstPart + 24;
    ASSERT_EQ(testsupport::runTool({"fallocate", "--punch-hole", "--offset", std::to_string(lostFrom), "--length",
                                    std::to_string(size - lostFrom), card.string()}),
              0);
    const std::vector<RecoverableFileItem> items = carved(card);
    ASSERT_FALSE(items.empty()) << "the video is not listed";
    EXPECT_EQ(items.front().byteOffset, 0u);
    EXPECT_EQ(items.front().fileExtension, "avi");
    EXPECT_EQ(items.front().byteLength, lostFrom);
    EXPECT_EQ(items.front().integrity, RescueIntegrity::partial);
}

void appendBE(Bytes& bytes, std::uint64_t value, int count) {
    for (int k = count - 1; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Files on a card larger than the maximum whose own structure does not say
// where they end: a QuickTime movie whose media box runs to the
// end (size 0), and a Matroska live recording (a segment of unknown size)
// whose clusters go on past the maximum. Each is listed Partial at the
// maximum, with a note saying why.
TEST(LongVideoEnds, AFileWhoseEndIsNotProvenIsPartialAtTheMaximum) {
    const Bytes movie = [] {
        // ftyp: size 20, brand "qt  ", version, one compatible brand.
        Bytes bytes;
        appendBE(bytes, 20, 4);
        for (char c : std::string("ftypqt  ")) bytes.push_back(static_cast<std::uint8_t>(c));
        appendBE(bytes, 0x200, 4);
        for (char c : std::string("qt  ")) bytes.push_back(static_cast<std::uint8_t>(c));
        appendBE(bytes, 0, 4);
        for (char c : std::string("mdat")) bytes.push_back(static_cast<std::uint8_t>(c));
        return bytes;
    }();
    const Bytes recording = [] {
        Bytes bytes = {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x82, 0x88};
        for (char c : std::string("matroska")) bytes.push_back(static_cast<std::uint8_t>(c));
        // The segment, of unknown size.
        bytes.insert(bytes.end(), {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        return bytes;
    }();
    constexpr std::int64_t clusterBytes = 64 * MiB;
    struct Row {
        std::string name;
        std::string extension;
        Bytes head;
        int clusters = 0;  // Matroska clusters of 64 MiB of zeros after the head
    };
    const std::vector<Row> rows = {
        {"QuickTime, a media box to the end", "mov", movie, 0},
        {"Matroska live recording", "mkv", recording, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchFolder folder;
        const std::filesystem::path card = folder / "card.img";
        carving_test::writeFile(card, row.head);
        const int fd = open(card.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto at = static_cast<off_t>(row.head.size());
        for (int k = 0; k < row.clusters; ++k) {
            Bytes cluster = {0x1F, 0x43, 0xB6, 0x75, 0x01};
            appendBE(cluster, clusterBytes, 7);
            ASSERT_EQ(pwrite(fd, cluster.data(), cluster.size(), at), static_cast<ssize_t>(cluster.size()));
            at += static_cast<off_t>(cluster.size()) + clusterBytes;
        }
        close(fd);
        // Room after the clusters, on a card larger than the maximum.
        const std::int64_t cardBytes = std::max<std::int64_t>(static_cast<std::int64_t>(at) + room, 600 * MiB);
        std::filesystem::resize_file(card, static_cast<std::uintmax_t>(cardBytes));
        const std::vector<RecoverableFileItem> items = carved(card);
        ASSERT_FALSE(items.empty()) << "the file is not listed";
        EXPECT_EQ(items.front().byteOffset, 0u);
        EXPECT_EQ(items.front().fileExtension, row.extension);
        EXPECT_EQ(items.front().byteLength, catalogMaximum);
        EXPECT_EQ(items.front().integrity, RescueIntegrity::partial);
        EXPECT_NE(items.front().notes.find("512 MiB"), std::string::npos) << items.front().notes;
    }
}

}  // namespace
}  // namespace lumbra
