// Archives on a failing card as lumbra-cli scans it: a streamed archive whose
// large member's data descriptor lies in a failing sector, read through a loop
// device over lumbra-test-faultfs (needs root, loop devices and FUSE), and
// deleted files (a document alone; a photo, a document and an archive each
// followed by another file) whose last sector fails on FAT32, ext4 and exFAT
// volumes made by their tools, read through the read-fault shim.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <unistd.h>

#include "LumbraCore/Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/FaultFs.hpp"

#include "LumbraCLI/CardFixtures.hpp"

namespace {

using lumbra::carving_test::noise;
using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
using lumbra::cli::testing::cliBinary;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t sectorBytes = 512;

/// lumbra-cli with `words` after its name, its standard error joined to its output.
ProgramResult cli(std::vector<std::string> words) {
    words.insert(words.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", cliBinary()});
    return runProgram(words);
}

/// `lumbra-cli scan image --json` with the reads of `ranges` ("offset:length,…")
/// failing through the preload `shim`, as on a card whose sectors fail.
ProgramResult scanFailingImage(const std::string& shim, const std::string& image, const std::string& ranges) {
    return runProgram({cliBinary(), "scan", image, "--json"},
                      {{"LD_PRELOAD", shim},
                       {"LUMBRA_EIO_PATH", image},
                       {"LUMBRA_EIO_RANGES", ranges},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
}

/// A FAT32 volume of 4 KiB clusters in `image` (mkfs.vfat + mtools) on which
/// the file `first` is copied to `firstPath` and deleted, then `later` to
/// `laterPath` and deleted too: with the FSInfo sector's next-free hint made
/// unknown between them, the later file is written from the first free
/// cluster on, over the first one's clusters as a camera does. A folder named
/// in `folders` is made before both, so that its cluster comes first. The
/// volume's first bytes, which hold the folder and both files, and the later
/// file's offset in them (npos where it is not in one piece).
struct OverwrittenVolume {
    std::string bytes;
    std::size_t laterAt = std::string::npos;

    /// The shim's failing ranges: the sector (or the block of
    /// `failingBytes`) that holds the volume's byte `at` and, where
    /// `folderToo`, the first sector of the folder made (the cluster its "."
    /// entry names).
    std::string failingSectors(std::size_t at, bool folderToo, std::size_t failingBytes = sectorBytes) const {
        std::string ranges =
            std::to_string(at / failingBytes * failingBytes) + ":" + std::to_string(failingBytes);
        if (!folderToo) return ranges;
        const std::size_t dot = bytes.find(std::string(".          \x10", 12));
        if (dot == std::string::npos) ADD_FAILURE() << "no folder on the volume";
        else ranges += "," + std::to_string(dot / sectorBytes * sectorBytes) + ":512";
        return ranges;
    }
};
OverwrittenVolume fat32WithALaterFileOverAFirst(const std::string& image, const std::vector<std::string>& folders,
                                                const std::string& first, const std::string& firstPath,
                                                const std::string& later, const std::string& laterPath) {
    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    auto ran = [&](const std::vector<std::string>& words) {
        const ProgramResult result = runProgram(words, quiet);
        EXPECT_EQ(result.exitCode, 0) << words.front() << ": " << result.out;
        return result.exitCode == 0;
    };
    std::filesystem::remove(image);
    if (!ran({"mkfs.vfat", "-F", "32", "-s", "8", "-C", image, "280000"})) return {};
    for (const std::string& made : folders)
        if (!ran({"mmd", "-i", image, made})) return {};
    if (!ran({"mcopy", "-i", image, first, firstPath}) || !ran({"mdel", "-i", image, firstPath})) return {};
    // The FSInfo sector's next-free hint (at 492 in the sector after the
    // boot sector) made unknown: allocation starts at the first free cluster.
    {
        std::fstream volume(image, std::ios::in | std::ios::out | std::ios::binary);
        volume.seekp(static_cast<std::streamoff>(sectorBytes + 492));
        volume.write("\xFF\xFF\xFF\xFF", 4);
        if (!volume) ADD_FAILURE() << "could not write the FSInfo sector of " << image;
    }
    if (!ran({"mcopy", "-i", image, later, laterPath}) || !ran({"mdel", "-i", image, laterPath})) return {};
    // Both files lie in the first free clusters, right after the FATs (about
    // a MiB): the rest of the volume, 273 MiB of empty clusters, is not read.
    const std::string laterBytes = readFile(later);
    OverwrittenVolume volume{readFile(image, (8 << 20) + readFile(first).size() + laterBytes.size())};
    volume.laterAt = volume.bytes.find(laterBytes);
    return volume;
}

// Why a failing block device cannot be made here, or nothing when it can.
std::optional<std::string> failingDeviceUnavailable() {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0)
        return "needs root and loop devices to put a block device over the failing file";
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) return reason;
    if (!haveProgram("losetup")) return "needs losetup (util-linux)";
    return std::nullopt;
}

// Streamed archives written through a pipe by Python and Info-ZIP, the sector
// holding the descriptor of their first large member failing on the loop
// device, 300 KB of members after it:
// the copy is the whole archive with zeros over that sector alone, and none
// of its members is copied as an archive of its own.
TEST(FailingCardArchives, AStreamedArchiveKeepsItsMembersPastAFailingDescriptor) {
    if (const auto reason = failingDeviceUnavailable()) GTEST_SKIP() << *reason;
    if (!haveProgram("python3") || !haveProgram("zip")) GTEST_SKIP() << "needs python3 and zip";
    ScratchFolder made;
    const std::string members = made.file("members");
    std::filesystem::create_directories(members);
    writeFile(members + "/a.txt", "the first member\n");
    writeFile(members + "/large.bin", noise(700 * KiB, 71));
    writeFile(members + "/more.bin", noise(300 * KiB, 72));
    writeFile(members + "/z.txt", std::string(40'000, 'z'));
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"Python to a pipe",
         "cd \"$0\" && python3 -c 'import sys, zipfile\n"
         "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as archive:\n"
         "    [archive.write(name) for name in sys.argv[1:]]' a.txt large.bin more.bin z.txt | cat > \"$1\""},
        {"Info-ZIP to a pipe", "cd \"$0\" && zip -q -X - a.txt large.bin more.bin z.txt | cat > \"$1\""},
    };
    for (const auto& [name, command] : writers) {
        SCOPED_TRACE(name);
        const ProgramResult written = runProgram({"sh", "-c", command, members, made.file("archive.zip")});
        ASSERT_EQ(written.exitCode, 0) << written.out;
        const std::string archive = readFile(made.file("archive.zip"));
        const std::size_t descriptor = archive.find(std::string("PK\x07\x08", 4), archive.find("large.bin"));
        ASSERT_NE(descriptor, std::string::npos);
        ASSERT_EQ(archive.substr(descriptor + 16, 4), std::string("PK\x03\x04", 4));

        ScratchFolder folder;
        // The descriptor ends with the failing sector; the next member's
        // header begins the sector after it.
        const std::uint64_t at = MiB + (sectorBytes - (descriptor + 16) % sectorBytes) % sectorBytes;
        const std::uint64_t badAt = at + descriptor + 16 - sectorBytes;
        std::string card(8 * MiB, '\0');
        card.replace(at, archive.size(), archive);
        writeFile(folder.file("card.img"), card);
        const std::filesystem::path mountpoint = folder.path() / "mnt";
        std::filesystem::create_directories(mountpoint);
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing.emplace_back(badAt, sectorBytes);
        const lumbra::testsupport::FaultFsMount mount(folder.file("card.img"), mountpoint, options);
        ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
        const lumbra::testsupport::LoopDevice loop(mount.file());
        if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

        const std::string out = folder.file("out");
        const ProgramResult scan = cli({"scan", loop.device(), "--out", out});
        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
            if (entry.is_regular_file() && entry.path().parent_path() != out) copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u) << scan.out;
        std::string expected = archive;
        expected.replace(badAt - at, sectorBytes, std::string(sectorBytes, '\0'));
        EXPECT_TRUE(readFile(copies[0].string()) == expected)
            << readFile(copies[0].string()).size() << " bytes copied of " << archive.size();
    }
}

// A DOCX of about 5.5 MB made by zip, copied onto a FAT32 volume (mkfs.vfat,
// mtools) and an ext4 one (mke2fs, debugfs) and deleted there, whose last
// sector cannot be read: the file-system scanner lists it by its name and the
// carver finds it padded to the end of the unreadable sector; it is one file,
// listed once.
TEST(FailingCardArchives, ADeletedDocumentWhoseLastSectorFailsIsListedOnce) {
    for (const char* program : {"zip", "mkfs.vfat", "mcopy", "mdel", "mke2fs", "debugfs"})
        if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::string tree = folder.file("letter");
    std::filesystem::create_directories(tree + "/word/media");
    writeFile(tree + "/[Content_Types].xml", "<Types/>");
    writeFile(tree + "/word/document.xml", "<w:document>" + std::string(200'000, 'w') + "</w:document>");
    writeFile(tree + "/word/media/image1.bin", noise(5'300'000, 81));
    const ProgramResult zipped = runProgram({"sh", "-c", "cd \"$0\" && zip -q -X -r \"$1\" '[Content_Types].xml' word",
                                             tree, folder.file("letter.docx")});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
    const std::string document = readFile(folder.file("letter.docx"));
    ASSERT_GT(document.size(), 5 * MiB);
    ASSERT_NE(document.size() % sectorBytes, 0u);

    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    const std::vector<std::pair<std::string, std::function<std::string()>>> volumes = {
        {"FAT32",
         [&] {
             const std::string image = folder.file("fat32.img");
             std::filesystem::remove(image);
             EXPECT_EQ(runProgram({"mkfs.vfat", "-F", "32", "-C", image, "65536"}).exitCode, 0);
             EXPECT_EQ(runProgram({"mcopy", "-i", image, folder.file("letter.docx"), "::/letter.docx"}, quiet).exitCode,
                       0);
             EXPECT_EQ(runProgram({"mdel", "-i", image, "::/letter.docx"}, quiet).exitCode, 0);
             return image;
         }},
        {"ext4",
         [&] {
             const std::string content = folder.file("content");
             std::filesystem::create_directories(content);
             std::filesystem::copy_file(folder.file("letter.docx"), content + "/letter.docx",
                                        std::filesystem::copy_options::overwrite_existing);
             const std::string image = folder.file("ext4.img");
             std::filesystem::remove(image);
             EXPECT_EQ(runProgram({"truncate", "-s", "64M", image}).exitCode, 0);
             EXPECT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", content, image}).exitCode,
                       0);
             EXPECT_EQ(runProgram({"debugfs", "-w", "-R", "rm /letter.docx", image}).exitCode, 0);
             return image;
         }},
    };
    for (const auto& [name, makeVolume] : volumes) {
        SCOPED_TRACE(name);
        const std::string image = makeVolume();
        const std::string volume = readFile(image);
        const std::size_t at = volume.find(document);
        ASSERT_NE(at, std::string::npos) << "the document is not in one piece on the volume";
        const std::uint64_t badAt = (at + document.size() - 1) / sectorBytes * sectorBytes;
        const ProgramResult scan = scanFailingImage(shim, image, std::to_string(badAt) + ":512");
        const nlohmann::json items = nlohmann::json::parse(scan.out, nullptr, false);
        ASSERT_TRUE(items.is_array()) << scan.out;
        std::vector<nlohmann::json> listed;
        for (const auto& item : items)
            if (item.value("byteOffset", std::uint64_t{0}) == at) listed.push_back(item);
        ASSERT_EQ(listed.size(), 1u) << scan.out;
        EXPECT_NE(listed[0]["displayName"].get<std::string>().find("etter.docx"), std::string::npos)
            << listed[0].dump();
    }
}

}  // namespace

namespace {

constexpr std::size_t clusterBytes = 4096;
// The clusters of an exFAT card over 32 GB. A file ending 1,000 bytes into
// one ends 1,000 bytes into a 4 KiB cluster too.
constexpr std::size_t largeClusterBytes = 128 * KiB;

// `jpeg` grown by comment segments after its start marker to end `remainder`
// bytes into its last 128 KiB cluster.
std::string endingInCluster(std::string jpeg, std::size_t remainder) {
    std::size_t grow = (remainder + 2 * largeClusterBytes - jpeg.size() % largeClusterBytes) % largeClusterBytes;
    if (grow < 4) grow += largeClusterBytes;
    constexpr std::size_t largestSegment = 2 + 0xFFFF;
    std::string comments;
    while (grow > 0) {
        std::size_t take = std::min(grow, largestSegment);
        if (grow - take > 0 && grow - take < 4) take -= 4;
        const std::size_t body = take - 4;
        comments += "\xFF\xFE";
        comments.push_back(static_cast<char>((body + 2) >> 8));
        comments.push_back(static_cast<char>((body + 2) & 0xFF));
        comments += std::string(body, 'c');
        grow -= take;
    }
    jpeg.insert(2, comments);
    return jpeg;
}

}  // namespace

// A photo (ImageMagick), a DOCX and a ZIP (zip), each followed by another
// file, copied onto a FAT32 volume of 4 KiB clusters (mkfs.vfat, mtools), an
// ext4 one of 4 KiB blocks (mke2fs, debugfs) and an exFAT one of 128 KiB
// clusters as large cards have them (mkfs.exfat, exfat-fuse; needs root, a
// loop device and FUSE) and deleted there, each ending 1,000 bytes into its
// last cluster in a sector that cannot be read: the
// carver, whose end marker or directory lay in that sector, runs on through
// the cluster's readable slack to the file after it. Each is one file, listed
// once.
TEST(FailingCardArchives, DeletedFilesWhoseLastSectorFailsAreListedOnceBeforeTheFileAfterThem) {
    for (const char* program : {"zip", "convert", "mkfs.vfat", "mcopy", "mdel", "mke2fs", "debugfs"})
        if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    // A stored archive of `members` and pad.bin, whose size makes the archive
    // end 1,000 bytes into its last 128 KiB cluster: its end record lies in
    // the second sector of a 4 KiB block.
    auto zipped = [&](const std::string& name, const std::string& tree, const std::string& members) {
        std::string archive;
        for (const std::size_t pad : {std::size_t{0}, std::size_t{1}}) {
            const std::size_t grow =
                pad == 0 ? 0 : (1000 + largeClusterBytes - archive.size() % largeClusterBytes) % largeClusterBytes;
            writeFile(tree + "/pad.bin", noise(grow, 84));
            std::filesystem::remove(folder.file(name));
            const ProgramResult made = runProgram(
                {"sh", "-c", "cd \"$0\" && zip -q -X -0 -r \"$1\" pad.bin " + members, tree, folder.file(name)});
            EXPECT_EQ(made.exitCode, 0) << made.out;
            archive = readFile(folder.file(name));
        }
        EXPECT_EQ(archive.size() % largeClusterBytes, 1000u) << name;
        return archive;
    };
    auto photo = [&](const std::string& name, const std::string& seed, const std::string& size) {
        const ProgramResult made = runProgram(
            {"convert", "-seed", seed, "-size", size, "plasma:fractal", "-quality", "90", folder.file(name)});
        EXPECT_EQ(made.exitCode, 0) << made.out;
        return readFile(folder.file(name));
    };
    const std::string letter = folder.file("letter");
    std::filesystem::create_directories(letter + "/word");
    writeFile(letter + "/[Content_Types].xml", "<Types/>");
    writeFile(letter + "/word/document.xml", "<w:document>" + std::string(50'000, 'w') + "</w:document>");
    writeFile(letter + "/word/image1.bin", noise(150'000, 82));
    const std::string parts = folder.file("parts");
    std::filesystem::create_directories(parts);
    writeFile(parts + "/notes.txt", "archive notes\n");
    writeFile(parts + "/data.bin", noise(180'000, 83));
    // In the order they are written; the first three are deleted.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"IMG_1001.JPG", endingInCluster(photo("photo.jpg", "41", "900x700"), 1000)},
        {"REPORT1.DOCX", zipped("report1.docx", letter, "'[Content_Types].xml' word")},
        {"ARCH1.ZIP", zipped("arch1.zip", parts, "notes.txt data.bin")},
        {"IMG_1002.JPG", photo("after.jpg", "42", "500x400")},
    };
    for (const auto& [name, bytes] : files) writeFile(folder.file(name), bytes);

    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    struct Volume {
        std::string name;
        std::size_t clusterBytes;
        // The image made, or empty when it cannot be made here.
        std::function<std::string()> make;
    };
    const std::vector<Volume> volumes = {
        {"FAT32", clusterBytes,
         [&] {
             const std::string image = folder.file("fat32.img");
             std::filesystem::remove(image);
             EXPECT_EQ(runProgram({"mkfs.vfat", "-F", "32", "-s", "8", "-C", image, "280000"}).exitCode, 0);
             for (const auto& [name, bytes] : files)
                 EXPECT_EQ(runProgram({"mcopy", "-i", image, folder.file(name), "::/" + name}, quiet).exitCode, 0);
             for (std::size_t k = 0; k < 3; ++k)
                 EXPECT_EQ(runProgram({"mdel", "-i", image, "::/" + files[k].first}, quiet).exitCode, 0);
             return image;
         }},
        {"ext4", clusterBytes,
         [&] {
             const std::string image = folder.file("ext4.img");
             std::filesystem::remove(image);
             EXPECT_EQ(runProgram({"truncate", "-s", "64M", image}).exitCode, 0);
             EXPECT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", image}).exitCode, 0);
             for (const auto& [name, bytes] : files)
                 EXPECT_EQ(runProgram({"debugfs", "-w", "-R", "write " + folder.file(name) + " " + name, image})
                               .exitCode,
                           0);
             for (std::size_t k = 0; k < 3; ++k)
                 EXPECT_EQ(runProgram({"debugfs", "-w", "-R", "rm /" + files[k].first, image}).exitCode, 0);
             return image;
         }},
        {"exFAT", 128 * KiB,
         [&]() -> std::string {
             if (::geteuid() != 0 || !haveProgram("mkfs.exfat") || !haveProgram("mount.exfat-fuse") ||
                 ::access("/dev/fuse", R_OK | W_OK) != 0)
                 return {};
             const std::string image = folder.file("exfat.img");
             const std::string mountAt = folder.file("exfat-mount");
             std::filesystem::create_directories(mountAt);
             std::vector<std::string> make = {
                 "bash", "-c",
                 "set -e; image=$1; at=$2; shift 2; truncate -s 64M \"$image\"; "
                 "mkfs.exfat -c 131072 \"$image\" > /dev/null; loop=$(losetup -f --show \"$image\"); "
                 "trap 'umount \"$at\" 2> /dev/null; losetup -d \"$loop\"' EXIT; "
                 "mount.exfat-fuse \"$loop\" \"$at\" > /dev/null; "
                 "for file; do cp \"$file\" \"$at/\"; sync; done; "
                 "rm \"$at\"/IMG_1001.JPG \"$at\"/REPORT1.DOCX \"$at\"/ARCH1.ZIP; sync",
                 "make-exfat", image, mountAt};
             for (const auto& [name, bytes] : files) make.push_back(folder.file(name));
             const ProgramResult made = runProgram(make);
             if (made.exitCode != 0) {
                 std::cout << "[  SKIPPED ] exFAT: could not make the volume here: " << made.out << "\n";
                 return {};
             }
             return image;
         }},
    };
    for (const auto& [volumeName, volumeClusterBytes, makeVolume] : volumes) {
        SCOPED_TRACE(volumeName);
        const std::string image = makeVolume();
        if (image.empty()) continue;
        const std::string volume = readFile(image);
        std::vector<std::size_t> starts;
        std::string ranges;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string& bytes = files[k].second;
            const std::size_t at = volume.find(bytes);
            ASSERT_NE(at, std::string::npos) << files[k].first << " is not in one piece on the volume";
            // The file after it begins at the next cluster.
            const std::size_t nextAt =
                at + (bytes.size() + volumeClusterBytes - 1) / volumeClusterBytes * volumeClusterBytes;
            ASSERT_EQ(volume.compare(nextAt, 4096, files[k + 1].second, 0, 4096), 0) << files[k].first;
            starts.push_back(at);
            const std::uint64_t badAt = (at + bytes.size() - 1) / sectorBytes * sectorBytes;
            ranges += (ranges.empty() ? "" : ",") + std::to_string(badAt) + ":512";
        }
        const ProgramResult scan = scanFailingImage(shim, image, ranges);
        const nlohmann::json items = nlohmann::json::parse(scan.out, nullptr, false);
        ASSERT_TRUE(items.is_array()) << scan.out;
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(files[k].first);
            std::vector<nlohmann::json> listed;
            for (const auto& item : items)
                if (item.value("byteOffset", std::uint64_t{0}) == starts[k]) listed.push_back(item);
            EXPECT_EQ(listed.size(), 1u) << scan.out;
            if (listed.empty()) continue;
            EXPECT_EQ(listed[0]["byteLength"].get<std::int64_t>(), static_cast<std::int64_t>(files[k].second.size()))
                << listed[0].dump();
        }
    }
}

// A camera deletes a file and writes the next one from the first free
// cluster on, over the deleted one's clusters from its first; that one is
// deleted too. On a FAT32 volume of 4 KiB clusters (mkfs.vfat, mtools, with
// the volume's next-free hint cleared so that mtools allocates as a camera
// does; the later file's entry in a folder of its own), a sector inside the
// first file's length cannot be read: the deleted-entry scanner lists both
// files by their names and sizes, and where the later file's folder cluster
// fails too, the carver's copy of it. Where the failing sector is the first
// file's last, the carver's photo runs past it as a copy of the first file
// would if its end marker had lain there; the later photo's own end marker,
// past the first file's last cluster, tells it apart.
TEST(FailingCardArchives, AFileWrittenOverADeletedOnesClustersIsListedBesideIt) {
    for (const char* program : {"zip", "convert", "mkfs.vfat", "mcopy", "mdel", "mmd"})
        if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    auto photo = [&](const std::string& name, const std::string& seed, const std::string& size) {
        const ProgramResult made = runProgram(
            {"convert", "-seed", seed, "-size", size, "plasma:fractal", "-quality", "92", folder.file(name)});
        EXPECT_EQ(made.exitCode, 0) << made.out;
        return folder.file(name);
    };
    auto document = [&](const std::string& name, std::size_t mediaBytes, unsigned seed) {
        const std::string tree = folder.file(name + ".tree");
        std::filesystem::create_directories(tree + "/word/media");
        writeFile(tree + "/[Content_Types].xml", "<Types/>");
        writeFile(tree + "/word/document.xml", "<w:document>" + std::string(4000, 'w') + "</w:document>");
        writeFile(tree + "/word/media/image1.bin", noise(mediaBytes, seed));
        const ProgramResult made = runProgram(
            {"sh", "-c", "cd \"$0\" && zip -q -X -r \"$1\" '[Content_Types].xml' word", tree, folder.file(name)});
        EXPECT_EQ(made.exitCode, 0) << made.out;
        return folder.file(name);
    };
    const struct {
        const char* name;
        std::string first, later;
        const char *firstName, *laterName;
        /// The later file's folder (made first, so that its cluster comes
        /// before the files'), and whether its first sector fails too.
        const char* laterFolder;
        bool folderFails;
        /// Whether the failing sector of the first file's length is its last
        /// one rather than its middle one.
        bool lastSectorFails;
    } cases[] = {
        {"photos", photo("a.jpg", "51", "380x280"), photo("b.jpg", "52", "560x400"), "P1010000.JPG", "P1010001.JPG",
         "DCIM", false, false},
        {"documents", document("a.docx", 55'000, 61), document("b.docx", 145'000, 62), "draft.docx", "final.docx",
         "WORK", false, false},
        {"photos, the later one's folder unreadable", photo("c.jpg", "53", "380x280"),
         photo("d.jpg", "54", "560x400"), "P1010002.JPG", "P1010003.JPG", "DCIM", true, false},
        {"photos, the first one's last sector and the later one's folder unreadable", photo("e.jpg", "55", "380x280"),
         photo("f.jpg", "56", "560x400"), "P1010004.JPG", "P1010005.JPG", "DCIM", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = readFile(c.first), later = readFile(c.later);
        ASSERT_GT(later.size(), first.size() + 4 * KiB);
        const std::string image = folder.file("fat32.img");
        const OverwrittenVolume made = fat32WithALaterFileOverAFirst(
            image, {std::string("::/") + c.laterFolder}, c.first, std::string("::/") + c.firstName, c.later,
            std::string("::/") + c.laterFolder + "/" + c.laterName);
        const std::size_t at = made.laterAt;
        ASSERT_NE(at, std::string::npos) << "the later file is not in one piece on the volume";
        // A sector in the middle of the first file's length, or its last
        // one, the later file's bytes there.
        const std::size_t failingByte = c.lastSectorFails ? first.size() - 1 : first.size() / 2;
        const ProgramResult scan = scanFailingImage(shim, image, made.failingSectors(at + failingByte, c.folderFails));
        const nlohmann::json items = nlohmann::json::parse(scan.out, nullptr, false);
        ASSERT_TRUE(items.is_array()) << scan.out;
        auto listedAs = [&](std::size_t length, const std::string& nameEnd) {
            return std::any_of(items.begin(), items.end(), [&](const nlohmann::json& item) {
                const std::string name = item.value("displayName", std::string());
                return item.value("byteOffset", std::uint64_t{0}) == at &&
                       item.value("byteLength", std::int64_t{0}) == static_cast<std::int64_t>(length) &&
                       name.ends_with(nameEnd);
            });
        };
        // Deleted entries lose their first character.
        EXPECT_TRUE(listedAs(first.size(), std::string(c.firstName).substr(1))) << scan.out;
        EXPECT_TRUE(listedAs(later.size(), c.folderFails ? std::string(".jpg") : std::string(c.laterName).substr(1)))
            << scan.out;
    }
}

// A camera deletes a photo and writes the next one from the first free
// cluster on, over the deleted one's clusters from its first; that one is
// deleted too, and the sector that holds the smaller photo's last bytes fails
// (FAT32 of 4 KiB clusters made as above). Where the later photo is the
// smaller one, its entry takes the first one's slot and is the one item from
// that start: the carver's walk runs on through the failing sector into the
// larger photo's tail up to its end marker, and those bytes, which do not go
// on as the smaller photo's scan, make no item of their own. Where the later
// photo is the larger one (its entry in a folder whose sector fails too), its
// scan goes on past the smaller one's failing last sector, and the carver's
// copy of it is listed beside the first photo's entry. Smooth and detailed
// photos by ImageMagick, whose tables are made for each photo, and photos by
// cjpeg, whose standard tables are the same for both; progressive ones, ones
// with restart markers, and larger ones by more than a MiB, each pair in
// either order, a progressive photo over one only 700 bytes larger, and a
// photo that ends inside a larger progressive one's last scan. The sector
// fails alone or with the 4 KiB block around it.
TEST(FailingCardArchives, APhotoWrittenOverADeletedOneIsListedOnceWhereTheSmallerOnesLastSectorFails) {
    for (const char* program : {"convert", "cjpeg", "mkfs.vfat", "mcopy", "mdel", "mmd"})
        if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    // A plasma picture of `size`, smoothed or made detailed by `look`
    // (ImageMagick's options), written by ImageMagick or by cjpeg.
    auto photo = [&](const std::string& name, const std::string& seed, const std::string& size,
                     const std::string& look, bool byCjpeg) {
        const std::string made = folder.file(name);
        const std::string picture = "convert -seed " + seed + " -size " + size + " plasma:fractal " + look;
        const ProgramResult result = runProgram(
            {"sh", "-c",
             byCjpeg ? picture + " ppm:- | cjpeg -quality 85 > \"$0\"" : picture + " -quality 92 \"$0\"", made});
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(made);
    };
    // A detailed plasma picture of `size` written by `writer` (a shell
    // command that takes a PPM picture in and writes a JPEG out).
    auto written = [&](const std::string& name, const std::string& seed, const std::string& size,
                       const std::string& writer) {
        const std::string made = folder.file(name);
        const ProgramResult result = runProgram(
            {"sh", "-c",
             "convert -seed " + seed + " -size " + size + " plasma:fractal -attenuate 0.6 +noise Gaussian ppm:- | " +
                 writer + " > \"$0\"",
             made});
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(made);
    };
    const std::string smooth = "-blur 0x3", detailed = "-attenuate 0.6 +noise Gaussian";
    const std::string standard = "cjpeg -quality 85", progressive = "cjpeg -quality 85 -progressive",
                      restarts = "cjpeg -quality 85 -restart 1", fine = "cjpeg -quality 98";
    // Pairs of a smaller photo and a larger one, each written over the other.
    const struct {
        const char* name;
        std::string smaller, larger;
    } pairs[] = {
        {"a photo and one larger by more than a MiB", written("p1.jpg", "111", "300x220", standard),
         written("p2.jpg", "112", "1400x1000", fine)},
        {"a photo over a MiB and a larger one", written("p3.jpg", "113", "1400x1000", fine),
         written("p4.jpg", "114", "1900x1400", fine)},
        {"a progressive photo and a larger one", written("p5.jpg", "115", "300x220", progressive),
         written("p6.jpg", "116", "900x700", standard)},
        {"a photo and a larger progressive one", written("p7.jpg", "117", "300x220", standard),
         written("p8.jpg", "118", "900x700", progressive)},
        {"a progressive photo and a larger progressive one", written("p9.jpg", "119", "300x220", progressive),
         written("p10.jpg", "120", "900x700", progressive)},
        {"a photo with restart markers and a larger one without", written("p11.jpg", "121", "300x220", restarts),
         written("p12.jpg", "122", "1200x900", standard)},
    };
    struct Case {
        std::string name;
        std::string first, later;
        /// How much larger the larger photo is, at least: most rows run it
        /// on well past the 4 KiB block around the smaller one's last byte.
        std::size_t largerBy = 8 * KiB;
    };
    std::vector<Case> cases = {
        {"a smooth photo over a larger one", photo("1.jpg", "57", "560x400", smooth, false),
         photo("2.jpg", "58", "380x280", smooth, false)},
        {"a detailed photo over a larger one", photo("3.jpg", "59", "400x300", detailed, false),
         photo("4.jpg", "60", "280x210", detailed, false)},
        {"a photo with the standard tables over a larger one", photo("5.jpg", "61", "560x400", "", true),
         photo("6.jpg", "62", "480x360", smooth, true)},
        {"a smooth photo over a smaller one", photo("7.jpg", "63", "380x280", smooth, false),
         photo("8.jpg", "64", "560x400", smooth, false)},
        {"a detailed photo over a smaller one", photo("9.jpg", "65", "280x210", detailed, false),
         photo("10.jpg", "66", "400x300", detailed, false)},
        {"a photo with the standard tables over a smaller one", photo("11.jpg", "67", "480x360", smooth, true),
         photo("12.jpg", "68", "560x400", "", true)},
    };
    for (const auto& pair : pairs) {
        cases.push_back({std::string(pair.name) + ", the smaller over the larger", pair.larger, pair.smaller});
        cases.push_back({std::string(pair.name) + ", the larger over the smaller", pair.smaller, pair.larger});
    }
    // Photos made `size` bytes long by comments that wrjpgcom writes into
    // them (a comment segment holds at most 65,533 bytes).
    auto grownTo = [&](const std::string& name, const std::string& photo, std::size_t size) {
        std::string grown = photo;
        while (grown.size() < size) {
            const std::size_t room = size - grown.size();
            if (room < 5) break;
            const std::size_t take = room <= 60'004 ? room : std::min<std::size_t>(60'004, room - 5);
            writeFile(folder.file(name + ".comment"), std::string(take - 4, 'c'));
            writeFile(folder.file(name + ".in"), grown);
            const ProgramResult commented =
                runProgram({"sh", "-c", "wrjpgcom -cfile \"$0\" \"$1\" > \"$2\"", folder.file(name + ".comment"),
                            folder.file(name + ".in"), folder.file(name)});
            EXPECT_EQ(commented.exitCode, 0) << commented.out;
            if (commented.exitCode != 0) break;
            grown = readFile(folder.file(name));
        }
        EXPECT_EQ(grown.size(), size) << name;
        return grown;
    };
    if (haveProgram("wrjpgcom")) {
        // A progressive photo over one that ends 700 bytes after it, the
        // tail past the failing block the last bytes of its last refinement
        // scan, in which nearly any bits decode as some block's: the one
        // listed from that start is the later photo's entry.
        const std::string smaller = written("p13.jpg", "123", "300x220", progressive);
        cases.push_back({"a progressive photo over one larger by 700 bytes",
                         grownTo("p14.jpg", written("p15.jpg", "124", "260x200", progressive), smaller.size() + 700),
                         smaller, 512});
        // A photo that ends a third into the last scan of a larger
        // progressive one (cjpeg's, a refinement of the luminance's AC
        // coefficients): written over the smaller one, the larger one's blocks
        // left there need more correction bits than the smaller one's last
        // sector holds, so that its scan goes on past it.
        const std::string larger = written("p16.jpg", "125", "900x700", progressive);
        const std::size_t lastScan = larger.rfind("\xFF\xDA");
        ASSERT_NE(lastScan, std::string::npos);
        const std::size_t dataFrom = lastScan + 2 + static_cast<std::uint8_t>(larger[lastScan + 2]) * 256u +
                                     static_cast<std::uint8_t>(larger[lastScan + 3]);
        EXPECT_EQ(larger.substr(lastScan + 4, dataFrom - lastScan - 4), std::string("\x01\x01\x00\x01\x3F\x10", 6))
            << "the last scan is not a refinement of the luminance's AC coefficients";
        const std::string endingInside =
            grownTo("p17.jpg", written("p18.jpg", "126", "200x150", standard), dataFrom + (larger.size() - dataFrom) / 3);
        cases.push_back({"a photo ending inside a larger progressive one's last scan, the smaller over the larger",
                         larger, endingInside});
        cases.push_back({"a photo ending inside a larger progressive one's last scan, the larger over the smaller",
                         endingInside, larger});
    } else {
        std::cout << "[  SKIPPED ] the rows of photos made to a size need wrjpgcom\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool laterSmaller = c.later.size() < c.first.size();
        const std::size_t smaller = std::min(c.first.size(), c.later.size());
        ASSERT_GT(std::max(c.first.size(), c.later.size()), smaller + c.largerBy);
        writeFile(folder.file("first.jpg"), c.first);
        writeFile(folder.file("later.jpg"), c.later);
        const std::string image = folder.file("fat32.img");
        // The larger later photo's entry in a folder of its own, made first.
        const OverwrittenVolume made = fat32WithALaterFileOverAFirst(
            image, laterSmaller ? std::vector<std::string>{} : std::vector<std::string>{"::/DCIM"},
            folder.file("first.jpg"), "::/P1010000.JPG", folder.file("later.jpg"),
            laterSmaller ? "::/P1010001.JPG" : "::/DCIM/P1010001.JPG");
        const std::size_t at = made.laterAt;
        ASSERT_NE(at, std::string::npos) << "the later photo is not in one piece on the volume";
        for (const std::size_t failingBytes : {sectorBytes, 4 * KiB}) {
            SCOPED_TRACE(std::to_string(failingBytes) + "-byte blocks failing");
            const ProgramResult scan =
                scanFailingImage(shim, image, made.failingSectors(at + smaller - 1, !laterSmaller, failingBytes));
            const nlohmann::json items = nlohmann::json::parse(scan.out, nullptr, false);
            ASSERT_TRUE(items.is_array()) << scan.out;
            // What is listed from the later photo's start: its length and its
            // name's end (deleted entries lose their first character).
            std::multiset<std::pair<std::size_t, std::string>> listed;
            for (const nlohmann::json& item : items) {
                if (item.value("byteOffset", std::uint64_t{0}) != at) continue;
                const std::string name = item.value("displayName", std::string());
                const std::size_t kept = name.ends_with(".jpg") || name.size() < 11 ? 4 : 11;
                listed.emplace(item.value("byteLength", std::size_t{0}),
                               name.substr(name.size() - std::min(name.size(), kept)));
            }
            const std::multiset<std::pair<std::size_t, std::string>> wanted =
                laterSmaller ? std::multiset<std::pair<std::size_t, std::string>>{{c.later.size(), "1010001.JPG"}}
                             : std::multiset<std::pair<std::size_t, std::string>>{{c.first.size(), "1010000.JPG"},
                                                                                  {c.later.size(), ".jpg"}};
            EXPECT_EQ(listed, wanted) << scan.out;
        }
    }
}
