// An item's digest fingerprints its first 4 MiB only: two files that begin
// alike share it. The scan drops an item as a repeat only when it is the very
// file already listed, whole; a whole copy never gives way to a damaged one.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

std::string noise(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

/// A card of zeros holding `files` one after another from 1 MiB on, each
/// starting on a 64 KiB boundary; returns the card's path and their offsets.
std::pair<std::string, std::vector<std::size_t>> cardOf(const ScratchFolder& folder,
                                                        const std::vector<std::string>& files) {
    std::vector<std::size_t> offsets;
    std::string bytes(MiB, '\0');
    for (const std::string& file : files) {
        offsets.push_back(bytes.size());
        bytes += file;
        bytes.resize((bytes.size() + 64 * KiB - 1) / (64 * KiB) * (64 * KiB) + 64 * KiB, '\0');
    }
    bytes.resize(bytes.size() + MiB, '\0');
    const std::string path = folder.file("card.img");
    writeFile(path, bytes);
    return {path, offsets};
}

// Stored (uncompressed) archives made by zip: a 4.5 MiB first member, then a
// small one whose name and bytes tell the archives apart.
TEST(RepeatedItems, ArchivesThatShareTheirFirst4MiBAreListedUnlessTheyAreOneFile) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the test archives";
    ScratchFolder folder;
    writeFile(folder.file("large.bin"), noise(4 * MiB + 512 * KiB, 21));
    auto archive = [&](const std::string& member, const std::string& text) {
        writeFile(folder.file(member), text);
        const std::string path = folder.file(member + ".zip");
        const auto made = runProgram({"zip", "-q", "-0", "-X", "-j", path, folder.file("large.bin"), folder.file(member)});
        EXPECT_EQ(made.exitCode, 0) << made.out;
        return readFile(path);
    };
    const std::string a = archive("a.txt", "the first archive's note\n");
    const std::string b = archive("b.txt", "the other archive's note\n");
    const std::string longer = archive("c.txt", "a note that makes this archive longer\n");
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.substr(0, 4 * MiB), b.substr(0, 4 * MiB));
    ASSERT_NE(a, b);

    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::size_t> listed;  // indexes into files
    } cases[] = {
        {"same length, different past 4 MiB", {a, b}, {0, 1}},
        {"different lengths", {a, longer}, {0, 1}},
        {"the same archive twice", {a, a}, {0}},
        {"the same archive twice after another", {a, b, b}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [card, at] = cardOf(folder, c.files);
        const auto items = lumbra::FileCarvingEngine().scan(card, std::nullopt, 0, std::nullopt,
                                                            {lumbra::RescueFileCategory::archive}, true, 128, false);
        std::vector<std::pair<std::uint64_t, std::int64_t>> expected, listed;
        for (std::size_t k : c.listed) expected.emplace_back(at[k], static_cast<std::int64_t>(c.files[k].size()));
        for (const auto& item : items) {
            listed.emplace_back(item.byteOffset, item.byteLength);
            EXPECT_EQ(item.integrity, lumbra::RescueIntegrity::excellent) << item.byteOffset;
        }
        EXPECT_EQ(listed, expected);
    }
}

// One large photo stored twice, one copy with a bad 4 KiB block 6 MiB in
// (past what the fingerprint covers): the whole copy is listed whatever the
// order, at its full length and Excellent.
TEST(RepeatedItems, AWholeCopyIsListedBesideADamagedOneInEitherOrder) {
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert makes the test photo";
    const auto made = runProgram({"convert", "-seed", "7", "-size", "2000x1500", "xc:", "+noise", "Random",
                                  "-quality", "100", folder.file("photo.jpg")});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string photo = readFile(folder.file("photo.jpg"));
    ASSERT_GT(photo.size(), 7 * MiB);
    const auto [card, at] = cardOf(folder, {photo, photo});

    for (const std::size_t damaged : {0u, 1u}) {
        SCOPED_TRACE(damaged == 0 ? "the damaged copy first" : "the damaged copy second");
        const std::size_t whole = 1 - damaged;
        std::string output;
        const auto found = lumbra::carving_test::scanInChild(
            shim, card,
            {{"LUMBRA_EIO_PATH", card}, {"LUMBRA_EIO_RANGES", std::to_string(at[damaged] + 6 * MiB) + ":4096"}},
            &output);
        std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> items;
        for (const auto& item : found) items[item.offset] = {item.length, item.integrity};
        ASSERT_TRUE(items.contains(at[whole])) << output;
        EXPECT_EQ(items[at[whole]].first, photo.size());
        EXPECT_EQ(items[at[whole]].second, "Excellent");
        ASSERT_TRUE(items.contains(at[damaged])) << output;
        EXPECT_EQ(items[at[damaged]].second, "Partial");
    }
}

}  // namespace
