// Where compressed streams and 7-Zip archives made by the real tools end, in
// random and in zero filler: xz data holds "YZ" long before its footer,
// concatenated streams, members and frames are one file, and large files run
// past the scan's 4 MiB window. A file whose tail is lost is never whole.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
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

    /// A 7-Zip archive of the input, made with `options`.
    Bytes sevenZip(const std::vector<std::string>& options, std::size_t size, std::uint32_t seed) {
        const auto archive = folder_ / ("archive-" + std::to_string(++made_) + ".7z");
        std::vector<std::string> command = {"7z", "a", "-bd"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(archive.string());
        command.push_back(input(size, seed));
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

}  // namespace
}  // namespace lumbra
