// Where compressed streams and 7-Zip archives made by the real tools end, in
// random and in zero filler: xz data holds "YZ" long before its footer,
// concatenated streams, members and frames are one file, and large files run
// past the scan's 4 MiB window. A file whose tail is lost is never whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/DecoderMemory.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::readFile;

// Text that compresses well, mixed with runs of random bytes that do not:
// the compressed size follows the random share.
Bytes payload(std::size_t size, std::uint32_t seed) {
    Bytes bytes;
    const Bytes noise = carving_test::randomBytes(size, seed);
    for (std::size_t line = 0; bytes.size() < size; ++line) {
        if (line % 64 == 63) {
            const std::size_t at = bytes.size();
            bytes.insert(bytes.end(), noise.begin() + static_cast<std::ptrdiff_t>(at),
                         noise.begin() + static_cast<std::ptrdiff_t>(std::min(size, at + 4096)));
        }
        const std::string text = "line " + std::to_string(line * seed) + " of the record kept on the card\n";
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    bytes.resize(size);
    return bytes;
}

struct Made {
    std::string name;
    std::string extension;
    Bytes bytes;
};

class ToolMadeFiles {
public:
    explicit ToolMadeFiles(const testsupport::ScratchFolder& folder) : folder_(folder) {}

    /// The input of `size` bytes, written once per seed.
    std::string input(std::size_t size, std::uint32_t seed) {
        const auto path = folder_ / ("input-" + std::to_string(size) + "-" + std::to_string(seed) + ".dat");
        if (!std::filesystem::exists(path)) carving_test::writeFile(path, payload(size, seed));
        return path.string();
    }

    /// What `command` prints for the input (the input path is appended).
    Bytes printed(std::vector<std::string> command, std::size_t size, std::uint32_t seed) {
        command.push_back(input(size, seed));
        std::string out;
        EXPECT_EQ(testsupport::runTool(command, &out), 0) << command.front();
        return Bytes(out.begin(), out.end());
    }

    /// A 7-Zip archive of the input, and of one more input for each of
    /// `moreSeeds`, made with `options`.
    Bytes sevenZip(const std::vector<std::string>& options, std::size_t size, std::uint32_t seed,
                   const std::vector<std::uint32_t>& moreSeeds = {}) {
        const auto archive = folder_ / ("archive-" + std::to_string(++made_) + ".7z");
        std::vector<std::string> command = {"7z", "a", "-bd", "-bso0"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(archive.string());
        command.push_back(input(size, seed));
        for (const std::uint32_t more : moreSeeds) command.push_back(input(size, more));
        EXPECT_EQ(testsupport::runTool(command), 0);
        return readFile(archive);
    }

private:
    const testsupport::ScratchFolder& folder_;
    int made_ = 0;
};

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The reference tool accepts the file as whole.
bool toolAccepts(const testsupport::ScratchFolder& folder, const Made& file) {
    const auto path = folder / ("check." + file.extension);
    carving_test::writeFile(path, file.bytes);
    if (file.extension == "7z") return testsupport::runTool({"7z", "t", path.string()}) == 0;
    const std::map<std::string, std::string> testers = {{"xz", "xz"}, {"gz", "gzip"}, {"bz2", "bzip2"},
                                                         {"zst", "zstd"}};
    return testsupport::runTool({testers.at(file.extension), "-t", path.string()}) == 0;
}

struct Placed {
    const Made* file;
    std::uint64_t offset;
    std::int64_t listedBytes;  // what the file holds once its tail is lost
};

// Places the files at 4 KiB-aligned offsets, each followed by filler and the
// next file, scans the image and returns the items by offset.
std::map<std::uint64_t, RecoverableFileItem> carve(const testsupport::ScratchFolder& folder,
                                                    std::vector<Placed>& placed, bool zeroFiller) {
    std::uint64_t offset = 8192;
    for (Placed& file : placed) {
        file.offset = offset;
        offset = (offset + static_cast<std::uint64_t>(file.listedBytes) + 4096 + 4095) / 4096 * 4096;
    }
    Bytes image = zeroFiller ? Bytes(offset + 65536, 0) : carving_test::randomBytes(offset + 65536, 81);
    for (const Placed& file : placed)
        carving_test::place(image, file.offset,
                            Bytes(file.file->bytes.begin(), file.file->bytes.begin() + file.listedBytes));
    return carving_test::carveByOffset(folder / "card.img", image);
}

std::size_t firstFooterBytes(const Bytes& bytes) {
    const std::string footer = "YZ";
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), footer.begin(), footer.end()) -
                                    bytes.begin());
}

// Why the tools that make the files are not all here, if they are not.
std::optional<std::string> missingTool() {
    for (const char* tool : {"xz", "gzip", "bzip2", "zstd", "7z"})
        if (!testsupport::toolExists(tool))
            return std::string(tool) + " is not installed (xz-utils, gzip, bzip2, zstd, p7zip-full: scripts/deps/test.txt)";
    return std::nullopt;
}

TEST(CompressedEnds, ToolMadeStreamsAndArchivesEndWhereTheirStructureSays) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    ToolMadeFiles tools(folder);
    constexpr std::size_t small = 300 * 1024, large = 7 * 1024 * 1024 + 12345;
    const std::vector<Made> files = {
        {"xz -9", "xz", tools.printed({"xz", "-9", "-c"}, small, 1)},
        {"xz -1", "xz", tools.printed({"xz", "-1", "-c"}, small, 2)},
        {"xz -C sha256", "xz", tools.printed({"xz", "-C", "sha256", "-c"}, small, 3)},
        {"xz, blocks of 256 KiB, beyond the window", "xz",
         tools.printed({"xz", "-1", "--block-size=256KiB", "-c"}, large, 4)},
        {"xz, two streams with padding between", "xz",
         joined({tools.printed({"xz", "-c"}, small, 5), Bytes(8, 0), tools.printed({"xz", "-C", "crc32", "-c"}, small, 6)})},
        {"gzip -9 with a name", "gz", tools.printed({"gzip", "-9", "-c"}, small, 7)},
        {"gzip, two members", "gz",
         joined({tools.printed({"gzip", "-c"}, small, 8), tools.printed({"gzip", "-1", "-n", "-c"}, small, 9)})},
        {"gzip -1, beyond the window", "gz", tools.printed({"gzip", "-1", "-c"}, large, 10)},
        {"bzip2 -9", "bz2", tools.printed({"bzip2", "-9", "-c"}, small, 11)},
        {"bzip2 -1, many blocks, over 512 KiB", "bz2", tools.printed({"bzip2", "-1", "-c"}, 1200 * 1024, 12)},
        {"bzip2, two streams", "bz2",
         joined({tools.printed({"bzip2", "-c"}, small, 13), tools.printed({"bzip2", "-3", "-c"}, small, 14)})},
        {"zstd -19 with a checksum", "zst", tools.printed({"zstd", "-19", "-q", "-c"}, small, 15)},
        {"zstd --no-check", "zst", tools.printed({"zstd", "--no-check", "-q", "-c"}, small, 16)},
        {"zstd, two frames", "zst",
         joined({tools.printed({"zstd", "-q", "-c"}, small, 17), tools.printed({"zstd", "-3", "-q", "-c"}, small, 18)})},
        {"zstd -1, beyond the window", "zst", tools.printed({"zstd", "-1", "-q", "-c"}, large, 19)},
        {"7z", "7z", tools.sevenZip({}, small, 20)},
        {"7z -mx=1, over 512 KiB", "7z", tools.sevenZip({"-mx=1"}, 1200 * 1024, 21)},
    };
    for (const Made& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_GT(file.bytes.size(), 64u);
        ASSERT_TRUE(toolAccepts(folder, file));
        // An xz footer's bytes occur inside the data: a search for them alone cuts the file.
        if (file.extension == "xz") {
            ASSERT_LT(firstFooterBytes(file.bytes), file.bytes.size() - 2);
        }
        if (file.name.find("window") != std::string::npos) {
            ASSERT_GT(file.bytes.size(), 4u * 1024 * 1024);
        }
        if (file.name.find("512 KiB") != std::string::npos) {
            ASSERT_GT(file.bytes.size(), 512u * 1024);
        }
    }

    for (const bool zeroFiller : {false, true}) {
        SCOPED_TRACE(zeroFiller ? "zero filler" : "random filler");
        std::vector<Placed> placed;
        for (const Made& file : files) placed.push_back({&file, 0, static_cast<std::int64_t>(file.bytes.size())});
        const auto byOffset = carve(folder, placed, zeroFiller);
        const Bytes image = readFile(folder / "card.img");
        for (const Placed& file : placed) {
            SCOPED_TRACE(file.file->name);
            const auto found = byOffset.find(file.offset);
            if (found == byOffset.end()) {
                ADD_FAILURE() << "not found at " << file.offset;
                continue;
            }
            EXPECT_EQ(found->second.fileExtension, file.file->extension);
            EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(found->second.byteLength, file.listedBytes);
            // Nothing else is listed inside the file.
            const auto next = byOffset.upper_bound(file.offset);
            if (next != byOffset.end()) {
                EXPECT_GE(next->first, file.offset + static_cast<std::uint64_t>(file.listedBytes));
            }
        }
    }
}

TEST(CompressedEnds, AFileWhoseTailIsLostIsNeverWhole) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    ToolMadeFiles tools(folder);
    constexpr std::size_t size = 1536 * 1024;  // Zstandard: more blocks than its header check follows
    const std::vector<Made> files = {
        {"xz", "xz", tools.printed({"xz", "-c"}, size, 31)},
        {"gzip", "gz", tools.printed({"gzip", "-c"}, size, 32)},
        {"bzip2", "bz2", tools.printed({"bzip2", "-c"}, size, 33)},
        {"zstd", "zst", tools.printed({"zstd", "-q", "-c"}, size, 34)},
        {"7z", "7z", tools.sevenZip({}, size, 35)},
    };
    // The last third of each file is overwritten by the filler, in which
    // the next file begins.
    for (const bool zeroFiller : {false, true}) {
        SCOPED_TRACE(zeroFiller ? "zero filler" : "random filler");
        std::vector<Placed> placed;
        for (const Made& file : files)
            placed.push_back({&file, 0, static_cast<std::int64_t>(file.bytes.size() * 2 / 3)});
        const auto byOffset = carve(folder, placed, zeroFiller);
        for (const Placed& file : placed) {
            SCOPED_TRACE(file.file->name);
            const auto found = byOffset.find(file.offset);
            if (found == byOffset.end()) {
                ADD_FAILURE() << "not found at " << file.offset;
                continue;
            }
            EXPECT_EQ(found->second.integrity, RescueIntegrity::partial);
        }
    }
}

// A dictionary freed at the end of one check is kept for the next one (on a
// card of small xz files, handing it back to the system for each file costs
// more than decoding it), within the decoders' bound; a reservation that
// needs the room gets it at once, the kept blocks handed back rather than
// waited for.
TEST(CompressedEnds, AFreedDictionaryIsKeptWithinTheBoundAndGivenBackToAReservationThatNeedsTheRoom) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    ToolMadeFiles tools(folder);
    std::vector<Made> files;
    for (std::uint32_t seed = 0; seed < 6; ++seed)
        files.push_back({"xz " + std::to_string(seed), "xz", tools.printed({"xz", "-c"}, 48 * 1024, 120 + seed)});
    std::vector<Placed> placed;
    for (const Made& file : files) placed.push_back({&file, 0, static_cast<std::int64_t>(file.bytes.size())});
    DecoderMemory::resetMostHeld();
    const auto byOffset = carve(folder, placed, true);
    for (const Placed& file : placed) {
        const auto found = byOffset.find(file.offset);
        ASSERT_NE(found, byOffset.end()) << file.file->name;
        EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent) << file.file->name;
    }
    EXPECT_EQ(DecoderMemory::heldNow(), 0u);
    EXPECT_GT(DecoderMemory::keptNow(), 0u) << "no dictionary was kept for the next check";
    EXPECT_LE(DecoderMemory::mostHeld(), DecoderMemory::decoderMemoryBound);

    auto whole = std::async(std::launch::async, [] { return DecoderMemory::reserve(DecoderMemory::decoderMemoryBound); });
    ASSERT_EQ(whole.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a reservation of the whole bound waited for the kept blocks";
    EXPECT_TRUE(whole.get().has_value());
    EXPECT_EQ(DecoderMemory::keptNow(), 0u);
    EXPECT_EQ(DecoderMemory::heldNow(), 0u);
}

// Eight xz files made with a 192 MiB dictionary, which their decoders need
// whatever the files' size: checked beside the scan, on every core, their
// decoders never hold more than the decoders' bound together, yet each one
// is checked whole (a check waits for its memory; it is never cut, nor left
// unchecked for it). The encoder's hc3 match finder keeps its tables small
// whatever the dictionary, so making them costs what their text does.
TEST(CompressedEnds, TheDecodersOfChecksRunningAtOnceStayWithinTheirBound) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    ToolMadeFiles tools(folder);
    std::vector<Made> files;
    for (std::uint32_t seed = 0; seed < 8; ++seed)
        files.push_back({"xz, 192 MiB dictionary, " + std::to_string(seed), "xz",
                         tools.printed({"xz", "--lzma2=preset=1,dict=192MiB,mf=hc3", "-c"}, 400 * 1024, 90 + seed)});
    std::vector<Placed> placed;
    for (const Made& file : files) placed.push_back({&file, 0, static_cast<std::int64_t>(file.bytes.size())});
    DecoderMemory::resetMostHeld();
    const auto byOffset = carve(folder, placed, true);
    EXPECT_LE(DecoderMemory::mostHeld(), DecoderMemory::decoderMemoryBound);
    EXPECT_GE(DecoderMemory::mostHeld(), std::uint64_t{192} << 20) << "the checks reserved nothing";
    EXPECT_EQ(DecoderMemory::heldNow(), 0u);
    for (const Placed& file : placed) {
        SCOPED_TRACE(file.file->name);
        const auto found = byOffset.find(file.offset);
        ASSERT_NE(found, byOffset.end());
        EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(found->second.byteLength, file.listedBytes);
    }
    EXPECT_EQ(byOffset.size(), files.size()) << "the scan looked inside a file it should have passed over";
}

// A photo of about 6.5 KB (ImageMagick), with a comment of its own for
// each `index`; empty when convert is missing.
Bytes photo(const testsupport::ScratchFolder& folder, std::uint8_t index) {
    const auto path = folder / "photo.jpg";
    if (!std::filesystem::exists(path) &&
        (!testsupport::toolExists("convert") ||
         testsupport::runTool({"convert", "-seed", "77", "-size", "220x165", "plasma:fractal", "-quality", "80",
                               path.string()}) != 0))
        return {};
    Bytes own = readFile(path);
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, index};
    own.insert(own.begin() + 2, comment.begin(), comment.end());
    return own;
}

// How many of the first bytes of `archive` the 7-Zip rule verified, its
// check run in line.
std::int64_t sevenZipCheckedTo(const testsupport::ScratchFolder& folder, const Bytes& archive) {
    Bytes file = archive;
    file.resize(file.size() + 4096, 0);
    const auto path = folder / "one.7z.img";
    carving_test::writeFile(path, file);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    CarvedCandidateResolver::WorkBudget work;
    const auto resolved = CarvedCandidateResolver::resolveCandidate(
        fd, 512, *FileSignatureCatalog::signature("7z"), 0, file.size(), path.string(), 1,
        carving_test::everyCategory(), file.data(), static_cast<std::int64_t>(file.size()), {}, true, &work, false);
    ::close(fd);
    EXPECT_TRUE(resolved.has_value());
    const auto whole = static_cast<std::int64_t>(archive.size());
    return resolved ? resolved->contentCheckedTo.value_or(whole) : 0;
}

// Each archive three times on a card: whole, and with the photo written over
// a sector at a tenth and at 45 % of it. A folder of another coder, or of a
// filter before LZMA2, is not decoded: the scan looks inside it, and the
// archive keeps the grade its structure gives.
TEST(CompressedEnds, ASevenZipArchiveWhosePackedDataWasWrittenOverIsPartialAtItsLength) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    if (photo(folder, 0).empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    ToolMadeFiles tools(folder);
    constexpr std::size_t size = 160 * 1024;
    const std::vector<Made> archives = {
        {"LZMA", "7z", tools.sevenZip({"-m0=lzma"}, size, 61)},
        {"LZMA2", "7z", tools.sevenZip({"-m0=lzma2"}, size, 62)},
        {"solid, three files", "7z", tools.sevenZip({"-ms=on"}, size, 63, {64, 65})},
        {"LZMA, a header not packed", "7z", tools.sevenZip({"-m0=lzma", "-mhc=off"}, size, 66)},
        {"LZMA2, two files, a header not packed", "7z", tools.sevenZip({"-mhc=off"}, size, 67, {68})},
        {"PPMd, not decoded", "7z", tools.sevenZip({"-m0=PPMd"}, size, 69)},
        {"BCJ before LZMA2, not decoded", "7z", tools.sevenZip({"-mf=BCJ"}, size, 70)},
    };
    const auto decoded = [](const Made& archive) { return archive.name.find("not decoded") == std::string::npos; };
    struct Copy {
        const Made* archive;
        std::uint64_t at;
        std::optional<std::uint64_t> photoAt;  // relative to the archive
        Bytes photo;
    };
    std::vector<Copy> copies;
    std::uint64_t end = 16384;
    for (const Made& archive : archives) {
        ASSERT_TRUE(toolAccepts(folder, archive)) << archive.name;
        EXPECT_EQ(sevenZipCheckedTo(folder, archive.bytes),
                  decoded(archive) ? static_cast<std::int64_t>(archive.bytes.size()) : 32)
            << archive.name;
        for (const int percent : {0, 10, 45}) {
            Copy copy{&archive, (end + 8192 + 4095) / 4096 * 4096, std::nullopt, {}};
            if (percent != 0) {
                copy.photoAt = (archive.bytes.size() * static_cast<std::size_t>(percent) / 100 + 511) / 512 * 512;
                copy.photo = photo(folder, static_cast<std::uint8_t>(copies.size()));
            }
            end = copy.at + archive.bytes.size();
            copies.push_back(std::move(copy));
        }
    }
    Bytes card = carving_test::randomBytes(end + 65536, 83);
    for (const Copy& copy : copies) {
        carving_test::place(card, copy.at, copy.archive->bytes);
        if (copy.photoAt) carving_test::place(card, copy.at + *copy.photoAt, copy.photo);
        carving_test::place(card, copy.at + copy.archive->bytes.size(), Bytes(4096, 0));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.archive->name + (copy.photoAt ? ", the photo at " + std::to_string(*copy.photoAt) : ""));
        const auto found = byOffset.find(copy.at);
        ASSERT_NE(found, byOffset.end());
        EXPECT_EQ(found->second.fileExtension, "7z");
        EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(copy.archive->bytes.size()));
        EXPECT_EQ(found->second.integrity, copy.photoAt && decoded(*copy.archive) ? RescueIntegrity::partial
                                                                                  : RescueIntegrity::excellent);
        if (!copy.photoAt) {
            EXPECT_EQ(byOffset.lower_bound(copy.at + 1), byOffset.lower_bound(copy.at + copy.archive->bytes.size()))
                << "a whole archive lists nothing of its own";
            continue;
        }
        const auto listed = byOffset.find(copy.at + *copy.photoAt);
        ASSERT_NE(listed, byOffset.end()) << "the photo is not listed";
        EXPECT_EQ(listed->second.fileExtension, "jpg");
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(copy.photo.size()));
        EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
    }
}

// A sector boundary in the single Zstandard frame `frame` from which `bytes`
// lie inside one block's data, clear of every block header.
std::optional<std::uint64_t> insideABlock(const Bytes& frame, std::size_t bytes) {
    const std::uint8_t descriptor = frame.at(4);
    const bool singleSegment = (descriptor & 0x20) != 0;
    const std::size_t dictionaryBytes[4] = {0, 1, 2, 4};
    const std::size_t contentSizeBytes[4] = {singleSegment ? 1u : 0u, 2, 4, 8};
    std::size_t at = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 3] + contentSizeBytes[descriptor >> 6];
    for (;;) {
        const std::uint32_t header = frame.at(at) | (frame.at(at + 1) << 8) | (frame.at(at + 2) << 16);
        const std::size_t next = at + 3 + (((header >> 1) & 3) == 1 ? 1 : header >> 3);
        const std::size_t from = (at + 3 + 511) / 512 * 512;
        if (from + bytes <= next) return from;
        if (header & 1) return std::nullopt;
        at = next;
    }
}

// Archives and streams whose content a check verifies only in part, each
// whole and with a photo written over a sector at 45 % of it. A stored 7-Zip
// archive (`7z -mx0`, the copy coder) of photos is verified by its CRCs: whole,
// nothing inside it is listed; written over, it is Partial. A stream written
// without a check is decoded to its end: written over where its data is
// coded (inside a Zstandard block, clear of its headers), it does not
// decode and is Partial; whole, it stays Excellent, and
// since its content is not verified, the scan looks inside it.
TEST(CompressedEnds, StoredArchivesAreCheckedByTheirCRCsAndStreamsWithoutACheckAreDecoded) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    if (photo(folder, 0).empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    ToolMadeFiles tools(folder);
    constexpr std::size_t size = 400 * 1024;
    // The stored archive holds photos and a compressed file of their own.
    std::vector<std::string> stored = {"7z", "a", "-bd", "-bso0", "-mx0", (folder / "stored.7z").string()};
    for (std::uint8_t k = 0; k < 3; ++k) {
        const auto path = folder / ("inside-" + std::to_string(k) + ".jpg");
        carving_test::writeFile(path, photo(folder, static_cast<std::uint8_t>(200 + k)));
        stored.push_back(path.string());
    }
    carving_test::writeFile(folder / "inside.xz", tools.printed({"xz", "-c"}, 60 * 1024, 97));
    stored.push_back((folder / "inside.xz").string());
    stored.push_back(tools.input(size, 98));
    ASSERT_EQ(testsupport::runTool(stored), 0);
    // Log lines, which a Zstandard frame codes as matches (random bytes it
    // stores as they are, and letters it codes one by one, still decode
    // where a photo is written over them).
    std::string text;
    for (int line = 0; text.size() < 2 * size; ++line)
        text += "entry " + std::to_string(line * 7919 % 100003) + " of the log, kept " + std::to_string(line % 97) + "\n";
    carving_test::writeFile(folder / "text.txt", Bytes(text.begin(), text.end()));
    std::string out;
    ASSERT_EQ(testsupport::runTool({"zstd", "--no-check", "-q", "-c", (folder / "text.txt").string()}, &out), 0);
    const Bytes textOnly(out.begin(), out.end());
    const std::vector<Made> files = {
        {"7z -mx0", "7z", readFile(folder / "stored.7z")},
        {"xz --check=none", "xz", tools.printed({"xz", "--check=none", "-c"}, size, 95)},
        {"zstd --no-check", "zst", textOnly},
    };
    EXPECT_EQ(sevenZipCheckedTo(folder, files[0].bytes), static_cast<std::int64_t>(files[0].bytes.size()));
    struct Copy {
        const Made* file;
        std::uint64_t at;
        std::optional<std::uint64_t> photoAt;  // relative to the file
        Bytes photo;
    };
    std::vector<Copy> copies;
    std::uint64_t end = 16384;
    for (const Made& file : files) {
        ASSERT_TRUE(toolAccepts(folder, file)) << file.name;
        for (const bool writtenOver : {false, true}) {
            Copy copy{&file, (end + 8192 + 4095) / 4096 * 4096, std::nullopt, {}};
            if (writtenOver) {
                copy.photo = photo(folder, static_cast<std::uint8_t>(copies.size()));
                copy.photoAt = file.extension == "zst" ? insideABlock(file.bytes, copy.photo.size())
                                                       : (file.bytes.size() * 45 / 100 + 511) / 512 * 512;
                ASSERT_TRUE(copy.photoAt.has_value()) << file.name << ": no block holds the photo";
            }
            end = copy.at + file.bytes.size();
            copies.push_back(std::move(copy));
        }
    }
    Bytes card = carving_test::randomBytes(end + 65536, 84);
    for (const Copy& copy : copies) {
        carving_test::place(card, copy.at, copy.file->bytes);
        if (copy.photoAt) carving_test::place(card, copy.at + *copy.photoAt, copy.photo);
        carving_test::place(card, copy.at + copy.file->bytes.size(), Bytes(4096, 0));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.file->name + (copy.photoAt ? ", written over" : ", whole"));
        const auto found = byOffset.find(copy.at);
        ASSERT_NE(found, byOffset.end());
        EXPECT_EQ(found->second.fileExtension, copy.file->extension);
        EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(copy.file->bytes.size()));
        EXPECT_EQ(found->second.integrity, copy.photoAt ? RescueIntegrity::partial : RescueIntegrity::excellent);
        const auto inside = byOffset.lower_bound(copy.at + 1);
        const auto after = byOffset.lower_bound(copy.at + copy.file->bytes.size());
        if (!copy.photoAt) {
            if (copy.file->extension == "7z") {
                EXPECT_EQ(inside, after) << "a whole stored archive lists nothing of its own";
            }
            continue;
        }
        const auto listed = byOffset.find(copy.at + *copy.photoAt);
        ASSERT_NE(listed, byOffset.end()) << "the photo is not listed";
        EXPECT_EQ(listed->second.fileExtension, "jpg");
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(copy.photo.size()));
    }
}

// A number as a 7-Zip header writes it: the first byte's leading one bits
// count the bytes after it.
Bytes sevenZipNumber(std::uint64_t value) {
    for (int extra = 0; extra < 8; ++extra) {
        if (value < (std::uint64_t{1} << (7 * extra + 7))) {
            Bytes bytes = {static_cast<std::uint8_t>(((0xFF00 >> extra) & 0xFF) | (value >> (8 * extra)))};
            for (int k = 0; k < extra; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
            return bytes;
        }
    }
    Bytes bytes = {0xFF};
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    return bytes;
}

Bytes le(std::uint64_t value, int bytes) {
    Bytes out;
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    return out;
}

// A 7-Zip archive of `packed` bytes and the next header `header`, not
// packed, whose start header and header CRCs hold.
Bytes sevenZipAround(const Bytes& packed, const Bytes& header) {
    Bytes start = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    const Bytes fields = joined({le(packed.size(), 8), le(header.size(), 8),
                                 le(CarvingHeaderChecks::crc32(header.data(), header.size()), 4)});
    return joined({start, le(CarvingHeaderChecks::crc32(fields.data(), fields.size()), 4), fields, packed, header});
}

// A service's log: lines that repeat but for one in `variedEvery`, which
// holds a time, a host, a request and a duration. One varied line in thirty
// compresses about a hundredfold, every line varied about sixfold.
Bytes serviceLog(std::size_t size, int variedEvery, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 256);
    for (int line = 0; text.size() < size; ++line) {
        if (line % variedEvery == 0)
            text += "2026-12-17T" + std::to_string(10 + random() % 14) + ":" + std::to_string(random() % 60) +
                    " host" + std::to_string(line) + " service[" + std::to_string(random() % 65536) +
                    "]: request " + std::to_string(random()) + " served in " + std::to_string(random() % 1000) +
                    " ms\n";
        else
            text += "2026-12-17T10:00 host service[42]: request served in 12 ms, nothing to report\n";
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Files whose structure says they unpack to far more than their length pays
// for: a log compressed a hundredfold, by xz and by 7-Zip, and files that
// compress little but unpack to more than 64 MiB. Each is decoded to its
// end: one byte changed four fifths in makes it Partial, while its copy as
// the tool wrote it is Excellent and whole.
TEST(CompressedEnds, FilesThatUnpackFarPastTheirLengthAreDecodedToTheirEnd) {
    if (const auto missing = missingTool()) GTEST_SKIP() << *missing;
    testsupport::ScratchFolder folder;
    struct Row {
        std::string name;
        std::string extension;
        std::size_t size;
        int variedEvery;
        std::vector<std::string> command;  // the input, then the output, are appended
    };
    const std::vector<Row> rows = {
        {"a log xz compresses a hundredfold", "xz", 6 * 1024 * 1024, 30, {"sh", "-c", "xz -9 -c \"$0\" > \"$1\""}},
        {"a log 7-Zip compresses a hundredfold", "7z", 6 * 1024 * 1024, 30,
         {"sh", "-c", "7z a -bd -bso0 -mx9 \"$1\" \"$0\""}},
        {"72 MiB xz compresses sixfold", "xz", 72 * 1024 * 1024, 1, {"sh", "-c", "xz -0 -T1 -c \"$0\" > \"$1\""}},
        {"72 MiB 7-Zip compresses sixfold", "7z", 72 * 1024 * 1024, 1,
         {"sh", "-c", "7z a -bd -bso0 -mx1 -mmt1 \"$1\" \"$0\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto input = folder / "log.txt";
        const auto output = folder / ("log." + row.extension);
        std::filesystem::remove(output);
        carving_test::writeFile(input, serviceLog(row.size, row.variedEvery, 7));
        std::vector<std::string> command = row.command;
        command.push_back(input.string());
        command.push_back(output.string());
        ASSERT_EQ(testsupport::runTool(command), 0);
        const Bytes file = readFile(output);
        // What the rows stand for: more than sixteen times the file, or
        // more than 64 MiB.
        ASSERT_TRUE(row.size > 16 * file.size() + 64 * 1024 || row.size > 64 * 1024 * 1024) << file.size();
        Bytes damaged = file;
        damaged[damaged.size() * 4 / 5] ^= 0x01;
        const std::uint64_t wholeAt = 8192;
        const std::uint64_t damagedAt = (wholeAt + file.size() + 8192 + 4095) / 4096 * 4096;
        Bytes card = carving_test::randomBytes(damagedAt + file.size() + 65536, 85);
        carving_test::place(card, wholeAt, file);
        carving_test::place(card, wholeAt + file.size(), Bytes(4096, 0));
        carving_test::place(card, damagedAt, damaged);
        carving_test::place(card, damagedAt + file.size(), Bytes(4096, 0));
        const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
        for (const auto& [at, integrity] : {std::pair{wholeAt, RescueIntegrity::excellent},
                                            std::pair{damagedAt, RescueIntegrity::partial}}) {
            const auto found = byOffset.find(at);
            ASSERT_NE(found, byOffset.end()) << at;
            EXPECT_EQ(found->second.fileExtension, row.extension);
            EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(file.size())) << at;
            EXPECT_EQ(found->second.integrity, integrity) << at;
        }
    }
}

// Headers whose CRC holds but whose counts, sizes and dictionary are out of
// all proportion: the check ends, bounded, and never calls the archive
// verified; the scan looks inside its packed bytes, where a photo lies.
TEST(CompressedEnds, ASevenZipHeaderOfHugeCountsIsNeverVerified) {
    testsupport::ScratchFolder folder;
    if (photo(folder, 0).empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    constexpr std::uint64_t packedSize = 64 * 1024;
    constexpr std::uint64_t huge = std::uint64_t{1} << 62;
    auto n = sevenZipNumber;
    const Bytes packInfo = joined({{0x06, 0x00, 0x01, 0x09}, n(packedSize), {0x00}});
    // One LZMA coder with the dictionary `dictionary`, unpacking to `unpacked` bytes of CRC 0.
    auto folders = [&](std::uint64_t count, std::uint32_t dictionary, std::uint64_t unpacked) {
        return joined({{0x07, 0x0B}, n(count), {0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D}, le(dictionary, 4),
                       {0x0C}, n(unpacked), {0x0A, 0x01, 0, 0, 0, 0, 0x00}});
    };
    auto header = [](const Bytes& streams) { return joined({{0x01, 0x04}, streams, {0x00, 0x00}}); };
    struct Case {
        std::string name;
        Bytes header;
        RescueIntegrity integrity;
    };
    const std::vector<Case> cases = {
        {"packed streams past the header", header(joined({{0x06, 0x00}, n(huge), {0x09, 0x01, 0x00}})),
         RescueIntegrity::excellent},
        {"folders past the header", header(joined({packInfo, folders(huge, 1 << 20, 1000)})),
         RescueIntegrity::excellent},
        {"files past the header", header(joined({packInfo, folders(1, 1 << 20, 1000), {0x08, 0x0D}, n(huge), {0x00}})),
         RescueIntegrity::excellent},
        {"file sizes past the folder's",
         header(joined({packInfo, folders(1, 1 << 20, 1000), {0x08, 0x0D, 0x03, 0x09}, n(huge), n(huge), {0x00}})),
         RescueIntegrity::excellent},
        {"a dictionary of 4 GiB", header(joined({packInfo, folders(1, 0xFFFFFFFF, 1000)})), RescueIntegrity::excellent},
        {"a packed stream past the packed bytes",
         header(joined({{0x06, 0x00, 0x01, 0x09}, n(huge), {0x00}, folders(1, 1 << 20, 1000)})),
         RescueIntegrity::excellent},
        // The coder and sizes are ones the check decodes: the packed bytes
        // do not decode to what the header says, which the check finds
        // where decoding what the header says is bounded.
        {"an unpacked size of 8 MiB", header(joined({packInfo, folders(1, 1 << 20, 8 << 20)})),
         RescueIntegrity::partial},
        {"an unpacked size of 2^62, never decoded", header(joined({packInfo, folders(1, 1 << 20, huge)})),
         RescueIntegrity::excellent},
    };
    std::vector<std::uint64_t> at;
    std::vector<Bytes> archives;
    std::vector<Bytes> pictures;  // each its own: the scan lists a repeated file once
    std::uint64_t end = 16384;
    Bytes card = carving_test::randomBytes(cases.size() * 96 * 1024 + 65536, 84);
    for (const Case& row : cases) {
        Bytes packed = carving_test::randomBytes(packedSize, static_cast<std::uint32_t>(at.size()));
        pictures.push_back(photo(folder, static_cast<std::uint8_t>(200 + at.size())));
        carving_test::place(packed, 8192 - 32, pictures.back());
        archives.push_back(sevenZipAround(packed, row.header));
        const Bytes& archive = archives.back();
        at.push_back((end + 8192 + 4095) / 4096 * 4096);
        carving_test::place(card, at.back(), archive);
        end = at.back() + archive.size();
        carving_test::place(card, end, Bytes(4096, 0));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const auto found = byOffset.find(at[k]);
        ASSERT_NE(found, byOffset.end());
        EXPECT_EQ(found->second.fileExtension, "7z");
        EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(32 + packedSize + cases[k].header.size()));
        EXPECT_EQ(found->second.integrity, cases[k].integrity);
        EXPECT_EQ(sevenZipCheckedTo(folder, archives[k]), 32) << "verified past its start header";
        const auto listed = byOffset.find(at[k] + 8192);
        ASSERT_NE(listed, byOffset.end()) << "the photo in the packed bytes is not listed";
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(pictures[k].size()));
    }
}

}  // namespace
}  // namespace lumbra
