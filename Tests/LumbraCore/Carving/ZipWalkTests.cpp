// Where a ZIP made by a real tool ends when its headers are of a kind the walk
// over its members must read with care: zip64 local headers, streamed members
// whose data descriptor is unreadable or whose data holds a descriptor's
// bytes, an empty last member with the directory after it overwritten, and a
// directory overwritten by another archive.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::carving_test::noise;
using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
using Item = lumbra::carving_test::CarvedLine;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t sectorBytes = 512;

std::string sha256(const std::string& bytes) {
    ivra::Sha256Stream hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

std::string le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

/// The items of a scan of `card` (written to `folder`), by where they start.
std::map<std::uint64_t, lumbra::RecoverableFileItem> carve(const ScratchFolder& folder, const std::string& card) {
    return lumbra::carving_test::carveByOffset(folder.file("card.img"),
                                               lumbra::carving_test::Bytes(card.begin(), card.end()));
}

/// The output file of `arguments` run in `folder` (`name` is its last argument's file).
std::string made(const ScratchFolder& folder, const std::string& name, const std::vector<std::string>& arguments) {
    const auto result = runProgram(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return readFile(folder.file(name));
}

// Archives whose local headers give their sizes as 0xFFFFFFFF and the real
// sizes in the zip64 extra field, storing an empty archive among noise, with
// photos at 4 and 8 MiB and another empty archive at 12 MiB: the archive ends
// at its own record, Excellent, and both photos are listed.
TEST(ZipWalk, AnArchiveWithZip64HeadersIsNotClosedByAnEmptyArchive) {
    if (!haveProgram("python3") || !haveProgram("convert")) GTEST_SKIP() << "python3 and convert make the files";
    ScratchFolder folder;
    writeFile(folder.file("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    writeFile(folder.file("noise.bin"), noise(1100 * KiB, 7));
    std::vector<std::pair<std::string, std::string>> archives;
    archives.emplace_back(
        "Python, force_zip64",
        made(folder, "python64.zip",
             {"python3", "-c",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
              "    for name in sys.argv[2:]:\n"
              "        with archive.open(name.rsplit('/', 1)[1], 'w', force_zip64=True) as member:\n"
              "            member.write(open(name, 'rb').read())\n",
              folder.file("python64.zip"), folder.file("empty.zip"), folder.file("noise.bin")}));
    if (haveProgram("zip"))
        archives.emplace_back("Info-ZIP, -fz", made(folder, "infozip64.zip",
                                                    {"zip", "-q", "-0", "-X", "-j", "-fz", folder.file("infozip64.zip"),
                                                     folder.file("empty.zip"), folder.file("noise.bin")}));
    const std::string photo = made(folder, "photo.jpg",
                                   {"convert", "-seed", "3", "-size", "400x300", "plasma:fractal", "-quality", "90",
                                    folder.file("photo.jpg")});
    const std::string picture =
        made(folder, "picture.png", {"convert", "-seed", "5", "-size", "200x150", "xc:", "+noise", "Random",
                                     folder.file("picture.png")});
    for (const auto& [name, archive] : archives) {
        SCOPED_TRACE(name);
        ASSERT_EQ(archive.substr(18, 4), std::string(4, '\xFF')) << "the first local header holds its sizes";
        const std::size_t at = 64 * KiB;
        std::string card(16 * MiB, '\0');
        card.replace(at, archive.size(), archive);
        card.replace(4 * MiB, photo.size(), photo);
        card.replace(8 * MiB, picture.size(), picture);
        card.replace(12 * MiB, 22, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        const auto items = carve(folder, card);
        ASSERT_TRUE(items.contains(at));
        EXPECT_EQ(items.at(at).byteLength, static_cast<std::int64_t>(archive.size()));
        EXPECT_EQ(items.at(at).integrity, lumbra::RescueIntegrity::excellent);
        ASSERT_TRUE(items.contains(4 * MiB)) << "the photo is not listed";
        EXPECT_EQ(items.at(4 * MiB).byteLength, static_cast<std::int64_t>(photo.size()));
        ASSERT_TRUE(items.contains(8 * MiB)) << "the picture is not listed";
        EXPECT_EQ(items.at(8 * MiB).byteLength, static_cast<std::int64_t>(picture.size()));
    }
}

// Streamed archives, whose members' sizes follow their data in descriptors,
// written through a pipe by Python and Info-ZIP (and by jar where a JDK is
// installed), with the sector holding the first large member's descriptor
// unreadable and more than a directory entry's largest size of members after
// it: each is one item at its full length, Partial, with zeros over that
// sector alone.
TEST(ZipWalk, AStreamedArchiveKeepsItsMembersPastAnUnreadableDescriptor) {
    if (!haveProgram("python3") || !haveProgram("zip")) GTEST_SKIP() << "python3 and zip make the archives";
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::string members = folder.file("members");
    std::filesystem::create_directories(members);
    writeFile(members + "/a.txt", "the first member\n");
    writeFile(members + "/large.bin", noise(600 * KiB, 17));
    writeFile(members + "/more.bin", noise(300 * KiB, 18));
    writeFile(members + "/z.txt", std::string(30'000, 'z'));
    std::vector<std::pair<std::string, std::string>> archives;
    archives.emplace_back(
        "Python to a pipe",
        made(folder, "python.zip",
             {"sh", "-c",
              "cd \"$0\" && python3 -c 'import sys, zipfile\n"
              "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as archive:\n"
              "    [archive.write(name) for name in sys.argv[1:]]' a.txt large.bin more.bin z.txt | cat > \"$1\"",
              members, folder.file("python.zip")}));
    archives.emplace_back("Info-ZIP to a pipe",
                          made(folder, "infozip.zip",
                               {"sh", "-c", "cd \"$0\" && zip -q -X - a.txt large.bin more.bin z.txt | cat > \"$1\"", members,
                                folder.file("infozip.zip")}));
    if (haveProgram("jar"))
        archives.emplace_back("jar", made(folder, "made.jar",
                                          {"sh", "-c", "cd \"$0\" && jar cf \"$1\" a.txt large.bin more.bin z.txt", members,
                                           folder.file("made.jar")}));
    for (const auto& [name, archive] : archives) {
        SCOPED_TRACE(name);
        const std::size_t largeAt = archive.find("large.bin");
        const std::size_t descriptor = archive.find(std::string("PK\x07\x08", 4), largeAt);
        ASSERT_NE(descriptor, std::string::npos) << "the large member has no descriptor";
        ASSERT_GT(descriptor, 500 * KiB);
        ASSERT_EQ(archive.substr(descriptor + 16, 4), std::string("PK\x03\x04", 4));
        // The descriptor ends with the unreadable sector; the next member's
        // header begins the sector after it.
        const std::size_t at = MiB + (sectorBytes - (descriptor + 16) % sectorBytes) % sectorBytes;
        const std::size_t badAt = at + descriptor + 16 - sectorBytes;
        std::string card(4 * MiB, '\0');
        card.replace(at, archive.size(), archive);
        const std::string source = folder.file("card.img");
        writeFile(source, card);
        const auto found = lumbra::carving_test::scanInChild(
            shim, source, {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"}});
        const auto item = std::find_if(found.begin(), found.end(), [&](const Item& one) { return one.offset == at; });
        ASSERT_NE(item, found.end()) << found.size() << " items";
        EXPECT_EQ(item->length, archive.size());
        EXPECT_EQ(item->integrity, "Partial");
        std::string copied = archive;
        copied.replace(badAt - at, sectorBytes, std::string(sectorBytes, '\0'));
        EXPECT_EQ(item->sha256, sha256(copied));
        for (const Item& other : found)
            EXPECT_FALSE(other.offset > at && other.offset < at + archive.size())
                << "an item " << other.offset - at << " bytes into the archive";
    }
}

// A streamed archive of stored members written by Python through a pipe, the
// first member's data holding the bytes of a descriptor whose size is their
// distance from the data: the archive's own end record still ends it whole.
TEST(ZipWalk, ADescriptorLookAlikeInAStreamedMemberDoesNotCutTheArchive) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 writes the archive";
    ScratchFolder folder;
    std::string data = noise(200 * KiB, 23);
    const std::size_t lookAlikeAt = 100 * KiB;
    data.replace(lookAlikeAt, 16, std::string("PK\x07\x08", 4) + le32(0x1234'5678) + le32(lookAlikeAt) +
                                      le32(lookAlikeAt));
    writeFile(folder.file("data.bin"), data);
    const std::string archive =
        made(folder, "streamed.zip",
             {"sh", "-c",
              "python3 -c 'import sys, zipfile\n"
              "with zipfile.ZipFile(sys.stdout.buffer, \"w\") as archive:\n"
              "    archive.writestr(\"data.bin\", open(sys.argv[1], \"rb\").read())\n"
              "    archive.writestr(\"notes.txt\", b\"n\" * 100000)' \"$0\" | cat > \"$1\"",
              folder.file("data.bin"), folder.file("streamed.zip")});
    ASSERT_NE(archive.find(data), std::string::npos) << "the member is not stored";
    const std::size_t at = 64 * KiB;
    std::string card(2 * MiB, '\0');
    card.replace(at, archive.size(), archive);
    const auto items = carve(folder, card);
    ASSERT_TRUE(items.contains(at));
    EXPECT_EQ(items.at(at).byteLength, static_cast<std::int64_t>(archive.size()));
    EXPECT_EQ(items.at(at).integrity, lumbra::RescueIntegrity::excellent);
}

// Stored archives whose last member is an empty file, back to back, each
// overwritten from that member's name on (its directory and end record gone):
// each ends where its empty member's header begins, Partial.
TEST(ZipWalk, AnArchiveOverwrittenIntoItsEmptyLastMemberEndsBeforeIt) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the archives";
    ScratchFolder folder;
    writeFile(folder.file("empty.txt"), "");
    std::string card(64 * KiB, '\0');
    struct Placed {
        std::size_t at;
        std::size_t emptyHeaderAt;
    };
    std::vector<Placed> placed;
    for (unsigned k = 0; k < 3; ++k) {
        writeFile(folder.file("notes.txt"), noise(20 * KiB + 999 * k, 31 + k));
        writeFile(folder.file("photo.bin"), noise(30 * KiB + 777 * k, 41 + k));
        std::filesystem::remove(folder.file("archive.zip"));
        const std::string archive =
            made(folder, "archive.zip", {"zip", "-q", "-0", "-X", "-j", folder.file("archive.zip"),
                                         folder.file("notes.txt"), folder.file("photo.bin"), folder.file("empty.txt")});
        const std::size_t lastHeaderAt = archive.rfind(std::string("PK\x03\x04", 4), archive.find("PK\x01\x02"));
        ASSERT_EQ(archive.substr(lastHeaderAt + 30, 9), "empty.txt");
        std::string overwritten = archive.substr(0, lastHeaderAt + 30);
        overwritten += noise(archive.size() - overwritten.size(), 51 + k);
        placed.push_back({card.size(), card.size() + lastHeaderAt});
        card += overwritten;
    }
    card += std::string(MiB, '\0');
    const auto items = carve(folder, card);
    for (const Placed& archive : placed) {
        SCOPED_TRACE(archive.at);
        ASSERT_TRUE(items.contains(archive.at)) << items.size() << " items";
        EXPECT_EQ(items.at(archive.at).byteOffset + items.at(archive.at).byteLength, archive.emptyHeaderAt);
        EXPECT_EQ(items.at(archive.at).integrity, lumbra::RescueIntegrity::partial);
    }
}

// A stored archive whose directory and end record were overwritten by another
// archive written from where the directory began: the first ends there,
// Partial, and the second is listed whole.
TEST(ZipWalk, AnArchiveWrittenOverAnotherOnesDirectoryIsListedOnItsOwn) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the archives";
    ScratchFolder folder;
    writeFile(folder.file("first.bin"), noise(40 * KiB, 61));
    writeFile(folder.file("second.bin"), noise(50 * KiB, 62));
    writeFile(folder.file("third.bin"), noise(70 * KiB, 63));
    const std::string first = made(folder, "first.zip", {"zip", "-q", "-0", "-X", "-j", folder.file("first.zip"),
                                                         folder.file("first.bin"), folder.file("second.bin")});
    const std::string second = made(folder, "second.zip",
                                    {"zip", "-q", "-0", "-X", "-j", folder.file("second.zip"), folder.file("third.bin")});
    const std::size_t directoryAt = first.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(directoryAt, std::string::npos);
    const std::size_t at = 64 * KiB;
    std::string card(MiB, '\0');
    card.replace(at, directoryAt, first.substr(0, directoryAt));
    card.replace(at + directoryAt, second.size(), second);
    const auto items = carve(folder, card);
    ASSERT_TRUE(items.contains(at));
    EXPECT_EQ(items.at(at).byteLength, static_cast<std::int64_t>(directoryAt));
    EXPECT_EQ(items.at(at).integrity, lumbra::RescueIntegrity::partial);
    ASSERT_TRUE(items.contains(at + directoryAt)) << "the later archive is not listed";
    EXPECT_EQ(items.at(at + directoryAt).byteLength, static_cast<std::int64_t>(second.size()));
    EXPECT_EQ(items.at(at + directoryAt).integrity, lumbra::RescueIntegrity::excellent);
}

}  // namespace
