// Archives on a failing card as lumbra-cli scans it: a streamed archive whose
// large member's data descriptor lies in a failing sector, read through a loop
// device over lumbra-test-faultfs (needs root, loop devices and FUSE), and a
// deleted document whose last sector fails on FAT32 and ext4 volumes made by
// their tools, read through the read-fault shim.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>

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
        const ProgramResult scan = runProgram({cliBinary(), "scan", image, "--json"},
                                              {{"LD_PRELOAD", shim},
                                               {"LUMBRA_EIO_PATH", image},
                                               {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"},
                                               {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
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
