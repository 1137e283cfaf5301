// Where a ZIP made by a real tool ends when its headers are of a kind the walk
// over its members must read with care: zip64 local headers, streamed members
// whose data descriptors have 64-bit sizes, are unreadable or whose data holds
// a descriptor's bytes, an empty last member with the directory after it
// overwritten, and a directory overwritten by another archive; and when an
// archive whose directory is whole had a member's data written over.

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

/// The system's own Python, whose zipfile is the one the fixtures are made
/// for (another in PATH may write other headers).
const std::string systemPython = "/usr/bin/python3";
bool haveSystemPython() { return access(systemPython.c_str(), X_OK) == 0; }

std::uint32_t readLE(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int k = count - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

/// `archive` with each local header's sizes given as 0xFFFFFFFF, leaving
/// them to the zip64 extra field that holds them (original size, then
/// compressed size), as later zipfile releases write with force_zip64.
std::string withZip64HeaderSizes(std::string archive) {
    for (std::size_t at = 0; archive.compare(at, 4, "PK\x03\x04", 4) == 0;) {
        const std::size_t extraAt = at + 30 + readLE(archive, at + 26, 2);
        EXPECT_EQ(readLE(archive, extraAt, 2), 1u) << "no zip64 extra field at " << at;
        const std::uint32_t stored = readLE(archive, extraAt + 12, 4);
        archive.replace(at + 18, 8, std::string(8, '\xFF'));
        at = extraAt + readLE(archive, at + 28, 2) + stored;
    }
    return archive;
}

// Archives whose local headers give their sizes as 0xFFFFFFFF and the real
// sizes in the zip64 extra field, storing an empty archive among noise, with
// photos at 4 and 8 MiB and another empty archive at 12 MiB: the archive ends
// at its own record, Excellent, and both photos are listed.
TEST(ZipWalk, AnArchiveWithZip64HeadersIsNotClosedByAnEmptyArchive) {
    if (!haveSystemPython() || !haveProgram("convert")) GTEST_SKIP() << "python3 and convert make the files";
    ScratchFolder folder;
    writeFile(folder.file("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    writeFile(folder.file("noise.bin"), noise(1100 * KiB, 7));
    std::vector<std::pair<std::string, std::string>> archives;
    // Debian 12's zipfile keeps the sizes in the local headers too; the
    // headers are given the form later releases write.
    archives.emplace_back(
        "Python, force_zip64",
        withZip64HeaderSizes(made(folder, "python64.zip",
                                  {systemPython, "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
                                   "    for name in sys.argv[2:]:\n"
                                   "        with archive.open(name.rsplit('/', 1)[1], 'w', force_zip64=True) as member:\n"
                                   "            member.write(open(name, 'rb').read())\n",
                                   folder.file("python64.zip"), folder.file("empty.zip"), folder.file("noise.bin")})));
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
    if (!haveSystemPython() || !haveProgram("zip")) GTEST_SKIP() << "python3 and zip make the archives";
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
              "cd \"$0\" && \"$2\" -c 'import sys, zipfile\n"
              "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as archive:\n"
              "    [archive.write(name) for name in sys.argv[1:]]' a.txt large.bin more.bin z.txt | cat > \"$1\"",
              members, folder.file("python.zip"), systemPython}));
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

// A stored archive made by zip, a note and then photos, placed so that the
// first photo's data starts at a sector boundary, whose last sector (the
// directory's end and its end record) cannot be read: the walk from header
// to header reached the directory, so the photos are the archive's own and
// none of them cuts it; it runs at least to its end record, Partial.
TEST(ZipWalk, AnArchiveWhoseEndRecordIsUnreadableKeepsTheMembersItsWalkReached) {
    if (!haveProgram("zip") || !haveProgram("convert")) GTEST_SKIP() << "zip and convert make the archive";
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::string members = folder.file("members");
    std::filesystem::create_directories(members);
    writeFile(members + "/note.txt", "a note before the photos\n");
    for (const char* seed : {"1", "2"})
        made(folder, std::string("members/p") + seed + ".jpg",
             {"convert", "-seed", seed, "-size", "300x200", "plasma:fractal", "-quality", "90",
              members + "/p" + seed + ".jpg"});
    const std::string archive =
        made(folder, "photos.zip",
             {"sh", "-c", "cd \"$0\" && zip -q -X -0 \"$1\" note.txt p1.jpg p2.jpg", members,
              folder.file("photos.zip")});
    const std::size_t photoData = archive.find(std::string("\xFF\xD8\xFF", 3));
    ASSERT_NE(photoData, std::string::npos);
    const std::size_t recordAt = archive.rfind(std::string("PK\x05\x06", 4));
    const std::size_t at = (MiB + photoData + sectorBytes - 1) / sectorBytes * sectorBytes - photoData;
    const std::size_t badAt = (at + recordAt) / sectorBytes * sectorBytes;
    std::string card(3 * MiB, '\0');
    card.replace(at, archive.size(), archive);
    const std::string source = folder.file("card.img");
    writeFile(source, card);
    const auto found = lumbra::carving_test::scanInChild(
        shim, source, {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"}});
    const auto item = std::find_if(found.begin(), found.end(), [&](const Item& one) { return one.offset == at; });
    ASSERT_NE(item, found.end()) << found.size() << " items";
    EXPECT_GE(item->length, recordAt) << "the archive is cut before its directory";
    EXPECT_EQ(item->integrity, "Partial");
}

// An archive Info-ZIP wrote through a pipe with zip64 fields (zip -fz),
// its last sector (the directory's end and its end records) unreadable, on a
// card erased (FF) after it: the archive runs to the end of that sector and
// takes none of the erased bytes for its comment; its members are not
// archives of their own.
TEST(ZipWalk, AnArchiveWhoseLastSectorIsUnreadableTakesNoErasedBytesForItsComment) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the archive";
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::string members = folder.file("members");
    std::filesystem::create_directories(members);
    writeFile(members + "/a.txt", "the first member\n");
    writeFile(members + "/large.bin", noise(700 * KiB, 27));
    writeFile(members + "/more.bin", noise(300 * KiB, 28));
    const std::string archive =
        made(folder, "piped.zip",
             {"sh", "-c", "cd \"$0\" && zip -q -X -fz - a.txt large.bin more.bin | cat > \"$1\"", members,
              folder.file("piped.zip")});
    const std::size_t at = MiB;
    const std::size_t badAt = (at + archive.size() - 1) / sectorBytes * sectorBytes;
    std::string card(4 * MiB, '\xFF');
    card.replace(0, at, std::string(at, '\0'));
    card.replace(at, archive.size(), archive);
    const std::string source = folder.file("card.img");
    writeFile(source, card);
    const auto found = lumbra::carving_test::scanInChild(
        shim, source, {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"}});
    const auto item = std::find_if(found.begin(), found.end(), [&](const Item& one) { return one.offset == at; });
    ASSERT_NE(item, found.end()) << found.size() << " items";
    EXPECT_EQ(item->length, badAt + sectorBytes - at);
    EXPECT_EQ(item->integrity, "Partial");
    for (const Item& other : found)
        EXPECT_FALSE(other.offset > at && other.offset < at + archive.size())
            << "an item " << other.offset - at << " bytes into the archive";
}

std::uint32_t crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFF'FFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB8'8320 & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string le16(std::uint32_t value) { return {static_cast<char>(value), static_cast<char>(value >> 8)}; }
std::string le64(std::uint64_t value) { return le32(static_cast<std::uint32_t>(value)) + le32(value >> 32); }

/// A streamed archive of stored members whose data descriptors have 64-bit
/// sizes, though their local headers carry no zip64 extra field.
std::string streamedWithWideDescriptors(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string archive, directory;
    for (const auto& [name, data] : members) {
        const std::uint32_t crc = crc32Of(data), size = static_cast<std::uint32_t>(data.size());
        const std::uint32_t at = static_cast<std::uint32_t>(archive.size());
        archive += std::string("PK\x03\x04", 4) + le16(45) + le16(0x08) + le16(0) + le32(0) + le32(0) + le32(0) +
                   le32(0) + le16(static_cast<std::uint32_t>(name.size())) + le16(0) + name + data;
        archive += std::string("PK\x07\x08", 4) + le32(crc) + le64(size) + le64(size);
        directory += std::string("PK\x01\x02", 4) + le16(45) + le16(45) + le16(0x08) + le16(0) + le32(0) + le32(crc) +
                     le32(size) + le32(size) + le16(static_cast<std::uint32_t>(name.size())) + le16(0) + le16(0) +
                     le16(0) + le16(0) + le32(0) + le32(at) + name;
    }
    const auto count = static_cast<std::uint32_t>(members.size());
    return archive + directory + std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(count) + le16(count) +
           le32(static_cast<std::uint32_t>(directory.size())) + le32(static_cast<std::uint32_t>(archive.size())) +
           le16(0);
}

// Streamed archives whose data descriptors have 64-bit sizes (24 bytes),
// written through a pipe by Info-ZIP with -fz and by Python with
// force_zip64, and one whose local headers carry no zip64 extra field to
// say so: each is one item at its full length, Excellent, and with one
// unreadable sector in a member's data, Partial at that length, with zeros
// over that sector alone.
TEST(ZipWalk, AStreamedZip64ArchiveIsOneWholeItem) {
    if (!haveSystemPython() || !haveProgram("zip")) GTEST_SKIP() << "python3 and zip make the archives";
    ScratchFolder folder;
    const std::string members = folder.file("members");
    std::filesystem::create_directories(members);
    const std::vector<std::pair<std::string, std::string>> files{{"a.txt", "the first member\n"},
                                                                {"large.bin", noise(600 * KiB, 71)},
                                                                {"more.bin", noise(300 * KiB, 72)},
                                                                {"z.txt", std::string(30'000, 'z')}};
    for (const auto& [name, data] : files) writeFile(members + "/" + name, data);
    std::vector<std::pair<std::string, std::string>> archives;
    archives.emplace_back("Info-ZIP -fz to a pipe",
                          made(folder, "infozip.zip",
                               {"sh", "-c", "cd \"$0\" && zip -q -X -fz - a.txt large.bin more.bin z.txt | cat > \"$1\"",
                                members, folder.file("infozip.zip")}));
    archives.emplace_back(
        "Python force_zip64 to a pipe",
        made(folder, "python.zip",
             {"sh", "-c",
              "cd \"$0\" && \"$2\" -c 'import sys, zipfile\n"
              "with zipfile.ZipFile(sys.stdout.buffer, \"w\") as archive:\n"
              "    for name in sys.argv[1:]:\n"
              "        with archive.open(name, \"w\", force_zip64=True) as member:\n"
              "            member.write(open(name, \"rb\").read())' a.txt large.bin more.bin z.txt | cat > \"$1\"",
              members, folder.file("python.zip"), systemPython}));
    archives.emplace_back("no zip64 extra field", streamedWithWideDescriptors(files));
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    for (const auto& [name, made] : archives) {
        SCOPED_TRACE(name);
        // The lambda below captures it: clang 14 captures no structured binding.
        const std::string& archive = made;
        const std::size_t largeAt = archive.find("large.bin");
        const std::size_t descriptor = archive.find(std::string("PK\x07\x08", 4), largeAt);
        ASSERT_NE(descriptor, std::string::npos) << "the large member has no descriptor";
        ASSERT_EQ(archive.substr(descriptor + 24, 4), std::string("PK\x03\x04", 4)) << "not a 64-bit descriptor";
        const std::size_t at = 64 * KiB + 300;
        std::string card(4 * MiB, '\0');
        card.replace(at, archive.size(), archive);
        auto expectOneItem = [&](const std::vector<Item>& found, const std::string& integrity,
                                 const std::string& bytes) {
            const auto item = std::find_if(found.begin(), found.end(), [&](const Item& one) { return one.offset == at; });
            ASSERT_NE(item, found.end()) << found.size() << " items";
            EXPECT_EQ(item->length, archive.size());
            EXPECT_EQ(item->integrity, integrity);
            EXPECT_EQ(item->sha256, sha256(bytes));
            for (const Item& other : found)
                EXPECT_FALSE(other.offset > at && other.offset < at + archive.size())
                    << "an item " << other.offset - at << " bytes into the archive";
        };
        std::vector<Item> healthy;
        for (const auto& [offset, item] : carve(folder, card))
            healthy.push_back({offset, static_cast<std::uint64_t>(item.byteLength),
                               item.integrity == lumbra::RescueIntegrity::excellent ? "Excellent" : "not Excellent",
                               item.sha256.value_or("")});
        expectOneItem(healthy, "Excellent", archive);
        if (shim.empty()) continue;
        // A sector in the middle of the large member's data.
        const std::size_t badAt = (at + descriptor - 300 * KiB) / sectorBytes * sectorBytes;
        const std::string source = folder.file("card.img");
        writeFile(source, card);
        std::string copied = archive;
        copied.replace(badAt - at, sectorBytes, std::string(sectorBytes, '\0'));
        expectOneItem(lumbra::carving_test::scanInChild(
                          shim, source,
                          {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"}}),
                      "Partial", copied);
    }
}

// A streamed archive of stored members written by Python through a pipe, the
// first member's data holding the bytes of a descriptor whose size is their
// distance from the data: the archive's own end record still ends it whole.
TEST(ZipWalk, ADescriptorLookAlikeInAStreamedMemberDoesNotCutTheArchive) {
    if (!haveSystemPython()) GTEST_SKIP() << "python3 writes the archive";
    ScratchFolder folder;
    std::string data = noise(200 * KiB, 23);
    const std::size_t lookAlikeAt = 100 * KiB;
    data.replace(lookAlikeAt, 16, std::string("PK\x07\x08", 4) + le32(0x1234'5678) + le32(lookAlikeAt) +
                                      le32(lookAlikeAt));
    writeFile(folder.file("data.bin"), data);
    const std::string archive =
        made(folder, "streamed.zip",
             {"sh", "-c",
              "\"$2\" -c 'import sys, zipfile\n"
              "with zipfile.ZipFile(sys.stdout.buffer, \"w\") as archive:\n"
              "    archive.writestr(\"data.bin\", open(sys.argv[1], \"rb\").read())\n"
              "    archive.writestr(\"notes.txt\", b\"n\" * 100000)' \"$0\" | cat > \"$1\"",
              folder.file("data.bin"), folder.file("streamed.zip"), systemPython});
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

// Archives of about 1 MiB, stored and deflated, made by Info-ZIP and by
// Python (to a file, and streamed through a pipe), with a photo written over
// part of a member's data at a sector boundary and their directory and end
// record intact, as a deleted archive whose middle clusters were reused: the
// photo is listed whole and Excellent and the archive Partial at the length
// its directory proves, while the same archive untouched is listed whole and
// Excellent.
TEST(ZipWalk, AnArchiveWithAPhotoWrittenOverAMemberIsPartial) {
    if (!haveSystemPython() || !haveProgram("zip") || !haveProgram("convert"))
        GTEST_SKIP() << "python3, zip and convert make the files";
    ScratchFolder folder;
    const std::string members = folder.file("members");
    std::filesystem::create_directories(members);
    std::string notes;
    std::mt19937 words(5);
    static constexpr const char* vocabulary[] = {"archive ", "member ", "sector ", "photo ", "card ", "record\n"};
    while (notes.size() < 600 * KiB) notes += vocabulary[words() % 6];
    writeFile(members + "/notes.txt", notes);
    writeFile(members + "/data.bin", noise(850 * KiB, 81));
    // A photo stored first, whole: content of the archive wherever it lies.
    made(folder, "members/inner.jpg",
         {"convert", "-seed", "4", "-size", "200x150", "plasma:fractal", "-quality", "90", members + "/inner.jpg"});
    const std::string python = "import sys, zipfile\n"
                               "method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED\n"
                               "out = sys.stdout.buffer if sys.argv[2] == '-' else sys.argv[2]\n"
                               "with zipfile.ZipFile(out, 'w', method) as archive:\n"
                               "    [archive.write(name) for name in sys.argv[3:]]\n";
    auto run = [&](const std::string& name, const std::string& command) {
        return made(folder, name, {"sh", "-c", "cd \"$0\" && " + command, members, folder.file(name), systemPython, python});
    };
    const std::vector<std::pair<std::string, std::string>> archives{
        {"Info-ZIP, stored", run("zip0.zip", "zip -q -X -0 \"$1\" inner.jpg notes.txt data.bin")},
        {"Info-ZIP, deflated", run("zip6.zip", "zip -q -X -n .jpg \"$1\" inner.jpg notes.txt data.bin")},
        {"Python, stored", run("stored.zip", "\"$2\" -c \"$3\" stored \"$1\" inner.jpg notes.txt data.bin")},
        {"Python, deflated through a pipe", run("piped.zip", "\"$2\" -c \"$3\" deflated - inner.jpg notes.txt data.bin | cat > \"$1\"")},
    };
    const std::string photo = made(folder, "photo.jpg",
                                   {"convert", "-seed", "3", "-size", "400x300", "plasma:fractal", "-quality", "90",
                                    folder.file("photo.jpg")});
    for (const auto& [name, archive] : archives) {
        SCOPED_TRACE(name);
        ASSERT_GT(archive.size(), 900 * KiB);
        // The data member's data, as its directory entry gives it.
        const std::size_t entryAt = archive.rfind("data.bin") - 46;
        ASSERT_EQ(archive.substr(entryAt, 4), std::string("PK\x01\x02", 4));
        const std::size_t headerAt = readLE(archive, entryAt + 42, 4);
        const std::size_t dataAt = headerAt + 30 + readLE(archive, headerAt + 26, 2) + readLE(archive, headerAt + 28, 2);
        const std::size_t dataBytes = readLE(archive, entryAt + 20, 4);
        // The damaged copy is placed so that the stored photo's data starts
        // at a sector boundary: a file inside the members before the damaged
        // one does not end the archive.
        const std::size_t innerAt = 30 + readLE(archive, 26, 2) + readLE(archive, 28, 2);
        const std::size_t healthyAt = 64 * KiB + 100;
        const std::size_t at = (3 * MiB + 700 + innerAt + sectorBytes - 1) / sectorBytes * sectorBytes - innerAt;
        const std::size_t photoAt = (at + dataAt + 64 * KiB) / sectorBytes * sectorBytes;
        ASSERT_LT(photoAt + photo.size(), at + dataAt + dataBytes) << "the photo is not inside the member's data";
        std::string card(6 * MiB, '\0');
        card.replace(healthyAt, archive.size(), archive);
        card.replace(at, archive.size(), archive);
        card.replace(photoAt, photo.size(), photo);
        const auto items = carve(folder, card);
        ASSERT_TRUE(items.contains(healthyAt));
        EXPECT_EQ(items.at(healthyAt).byteLength, static_cast<std::int64_t>(archive.size()));
        EXPECT_EQ(items.at(healthyAt).integrity, lumbra::RescueIntegrity::excellent);
        ASSERT_TRUE(items.contains(photoAt)) << "the photo is not listed";
        EXPECT_EQ(items.at(photoAt).byteLength, static_cast<std::int64_t>(photo.size()));
        EXPECT_EQ(items.at(photoAt).integrity, lumbra::RescueIntegrity::excellent);
        ASSERT_TRUE(items.contains(at));
        EXPECT_EQ(items.at(at).integrity, lumbra::RescueIntegrity::partial);
        EXPECT_EQ(items.at(at).byteLength, static_cast<std::int64_t>(archive.size()))
            << "the directory that leads back proves the damaged archive's length";
    }
}

// Archives of photos stored by zip, as a ZIP, a DOCX and an EPUB, imaged from
// a failing card whose unreadable 4 KiB block in the first photo's data was
// filled with zeros, placed so that the last photo's data starts at a
// sector boundary: the archive is listed at its whole length, Partial, and
// the photo inside the stretch the scan looks into is listed as well.
TEST(ZipWalk, AnArchiveWithAZeroFilledBlockKeepsTheLengthItsDirectoryProves) {
    if (!haveProgram("zip") || !haveProgram("convert")) GTEST_SKIP() << "zip and convert make the files";
    ScratchFolder folder;
    const std::string tree = folder.file("tree");
    for (const char* path : {"/photos", "/word/media", "/OEBPS/images"})
        std::filesystem::create_directories(tree + path);
    for (int k = 1; k <= 3; ++k) {
        const std::string name = "p" + std::to_string(k) + ".jpg";
        made(folder, "tree/photos/" + name,
             {"convert", "-seed", std::to_string(10 + k), "-size", "320x240", "plasma:fractal", "-quality", "92",
              tree + "/photos/" + name});
        std::filesystem::copy_file(tree + "/photos/" + name, tree + "/word/media/image" + std::to_string(k) + ".jpeg");
        std::filesystem::copy_file(tree + "/photos/" + name, tree + "/OEBPS/images/" + name);
    }
    writeFile(tree + "/[Content_Types].xml", "<Types/>");
    writeFile(tree + "/word/document.xml", "<w:document>" + std::string(3000, 'w') + "</w:document>");
    writeFile(tree + "/mimetype", "application/epub+zip");
    writeFile(tree + "/OEBPS/content.opf", "<package/>");
    auto zipped = [&](const std::string& name, const std::string& members) {
        return made(folder, name, {"sh", "-c", "cd \"$0\" && zip -q -X -0 \"$1\" " + members, tree, folder.file(name)});
    };
    const struct {
        const char* name;
        std::string archive;
        const char* extension;
        const char* firstPhoto;
        const char* lastPhoto;
    } cases[] = {
        {"ZIP of photos", zipped("photos.zip", "photos/p1.jpg photos/p2.jpg photos/p3.jpg"), "zip", "photos/p1.jpg",
         "photos/p3.jpg"},
        {"DOCX", zipped("letter.docx", "'[Content_Types].xml' word/document.xml word/media/image1.jpeg "
                                        "word/media/image2.jpeg word/media/image3.jpeg"),
         "docx", "word/media/image1.jpeg", "word/media/image3.jpeg"},
        {"EPUB", zipped("book.epub", "mimetype OEBPS/content.opf OEBPS/images/p1.jpg OEBPS/images/p2.jpg "
                                      "OEBPS/images/p3.jpg"),
         "epub", "OEBPS/images/p1.jpg", "OEBPS/images/p3.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& archive = c.archive;
        // Where a member's data begins, by its local header.
        auto dataOf = [&](const std::string& member) {
            const std::size_t headerAt = archive.find(member) - 30;
            EXPECT_EQ(archive.substr(headerAt, 4), std::string("PK\x03\x04", 4));
            return headerAt + 30 + readLE(archive, headerAt + 26, 2) + readLE(archive, headerAt + 28, 2);
        };
        const std::size_t firstAt = dataOf(c.firstPhoto), lastAt = dataOf(c.lastPhoto);
        const std::size_t at = (MiB + lastAt + sectorBytes - 1) / sectorBytes * sectorBytes - lastAt;
        // The zeroed block: the first 4 KiB-aligned one inside the first photo.
        const std::size_t zeroAt = (at + firstAt + 4 * KiB - 1) / (4 * KiB) * (4 * KiB);
        ASSERT_LT(zeroAt + 4 * KiB, at + lastAt);
        std::string card = noise(3 * MiB, 91);
        card.replace(at, archive.size(), archive);
        card.replace(zeroAt, 4 * KiB, std::string(4 * KiB, '\0'));
        const auto items = carve(folder, card);
        ASSERT_TRUE(items.contains(at));
        EXPECT_EQ(items.at(at).fileExtension, c.extension);
        EXPECT_EQ(items.at(at).byteLength, static_cast<std::int64_t>(archive.size()));
        EXPECT_EQ(items.at(at).integrity, lumbra::RescueIntegrity::partial);
        ASSERT_TRUE(items.contains(at + lastAt)) << "the photo after the zeroed block is not listed";
        EXPECT_EQ(items.at(at + lastAt).integrity, lumbra::RescueIntegrity::excellent);
    }
}

}  // namespace
