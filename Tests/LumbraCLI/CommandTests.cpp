// The command-line tool end to end: fixed outputs and statuses, the demo, and
// scan, partitions, grep and clone on images made by real tools.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraCLI/CliSupport.hpp"
#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::referenceSha256;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

using lumbra::cli::testing::CliOutcome;
using lumbra::cli::testing::invoke;

// Path of the built program, for tests that must run it as a child process because they change its
// environment, its resource limits or the libraries loaded into it. Tests without such needs call
// invoke, which runs the command inside the test process.
std::string cliBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"; }

// Splits on newlines. A final newline adds no empty last element, so "a\n" and "a" both give one
// line, and empty text gives an empty vector; an empty line in the middle is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) found.push_back(line);
    return found;
}

// Points the private temporary folder at a folder of the test's, so a test can
// see what the demo leaves behind.
class ScopedRuntimeDir {
public:
    // The old value is copied into a string before setenv runs, since setenv may invalidate the
    // pointer that getenv returned. The variable belongs to the whole process, so it holds for
    // whatever runs while this object lives.
    explicit ScopedRuntimeDir(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~ScopedRuntimeDir() {
        // A variable that was unset before is removed again, not left as an empty string, which
        // other code could take for a value.
        if (previous_) setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }

private:
    // Empty when the variable was not set at all, which is different from being set to an empty
    // string.
    std::optional<std::string> previous_;
};

// Searches subfolders too and matches the marker anywhere in the name, so neither a random suffix
// nor a private folder around an image hides it.
std::vector<std::string> leftoverDemoImages(const std::filesystem::path& folder) {
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.path().filename().string().find("lumbra-cli-") != std::string::npos)
            left.push_back(entry.path().string());
    return left;
}

TEST(CommandUsage, MissingArgumentsGiveTheUsageLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;
    };
    // Each case lacks a required argument, so the expected result is the usage line and no file
    // needs to exist. The upper-case "SCAN" shows that command words ignore case. Options do not
    // count as positional arguments: "scan --json" still lacks its image, and "grep disk.img
    // --hex" has one of the two it needs.
    const std::vector<Case> cases = {
        {{"scan"}, "Usage: lumbra scan <image-or-folder> [--offset <bytes>] [--out <dir>] [--preserve-tree] [--json]"},
        {{"SCAN", "--json"},
         "Usage: lumbra scan <image-or-folder> [--offset <bytes>] [--out <dir>] [--preserve-tree] [--json]"},
        {{"partitions"}, "Usage: lumbra partitions <image-or-device> [--deep] [--json]"},
        {{"partitions", "--deep"}, "Usage: lumbra partitions <image-or-device> [--deep] [--json]"},
        {{"grep", "disk.img", "--hex"}, "Usage: lumbra grep <image-or-device> <text-or-hex> [--hex] [--exact] [--json]"},
        {{"clone", "disk.img"}, "Usage: lumbra clone <source> <output.img>"},
        {{"resume-clone"}, "Usage: lumbra resume-clone <image.lumbra.map.json>"},
        {{"resume-clone", "--json"}, "Usage: lumbra resume-clone <image.lumbra.map.json>"},
        {{"grant-ro-fd"}, "Usage: lumbra grant-ro-fd --device /dev/sdX --socket <path> [--unmount-disk sdX]"},
        // "--socket" is taken as the device's value, so no socket is seen.
        {{"grant-ro-fd", "--device", "--socket", "/tmp/s"},
         "Usage: lumbra grant-ro-fd --device /dev/sdX --socket <path> [--unmount-disk sdX]"},
    };
    for (const Case& c : cases) {
        const CliOutcome outcome = invoke(c.arguments);
        EXPECT_EQ(outcome.status, 2) << c.arguments[0];
        EXPECT_EQ(outcome.out, "") << c.arguments[0];
        // The comparison is exact, so any extra warning or a second line on the error stream fails
        // the case.
        EXPECT_EQ(outcome.err, c.usage + "\n") << c.arguments[0];
    }
}

TEST(CommandUsage, GrantReadOnlyDescriptorEndsWithTheServerStatus) {
    // Not a device path: the server refuses it with status 2 (not the usage line).
    ScratchFolder folder;
    // Both a socket and a device are given, so the argument check passes and the server decides.
    // Neither of the two device values lies under /dev, so the outcome does not depend on which
    // one is used.
    const CliOutcome outcome =
        invoke({"grant-ro-fd", "--socket", folder.file("s"), "--device", "/etc/passwd", "--device", "/tmp/x"});
    EXPECT_EQ(outcome.status, 2);
    // Status 2 also stands for a usage error, so it is the empty error stream that tells the
    // server's refusal apart from a missing argument.
    EXPECT_EQ(outcome.err, "");
}

TEST(DemoCommand, PrintsFourVerificationLinesAndLeavesNoImage) {
    ScratchFolder folder;
    // Declared after the folder and so destroyed before it: the variable is restored while the
    // folder object still exists.
    const ScopedRuntimeDir runtime(folder.path());
    const CliOutcome outcome = invoke({"demo"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The whole output is compared, so the order of the lines counts and an additional line fails.
    // The lost volume's offset 0x200000 is 2 MiB.
    EXPECT_EQ(lines(outcome.out), (std::vector<std::string>{
                                      "Demo ExFAT verified: 2 slice(s) -> DJI_0042_Sunset.mp4",
                                      "Demo NTFS $MFT verified: Contracts/Deleted_NTFS_Invoice.pdf, Contracts/QuickNote.txt",
                                      "Demo Linux ext4 verified: backups/Server_Config.yaml",
                                      "Demo Lost Partition Hunter verified: NTFS [Lost / Deleted] @ 0x200000",
                                  }));
    EXPECT_TRUE(leftoverDemoImages(folder.path()).empty());
}

// The limit and the ignored signal must not reach the test process, so a shell sets both and then
// replaces itself with the tool, which inherits them through exec. The limit counts 512-byte
// units: 128 * 512 = 65536 bytes. The path after the script arrives as $0, so it needs no escaping
// inside the script.
TEST(DemoCommand, AFailingWriterGivesTheErrorLineAndLeavesNoImage) {
    if (!haveProgram("sh")) GTEST_SKIP() << "no sh to limit the file size";
    ScratchFolder folder;
    // A file-size limit of 64 KiB makes the image writers fail with EFBIG
    // (even as root); SIGXFSZ is ignored so the write reports the error.
    const ProgramResult result = runProgram(
        {"sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" demo 2>&1", cliBinary()},
        {{"XDG_RUNTIME_DIR", folder.path().string()}});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test. The same idiom is used in the tests below. Standard error was merged into the
    // output by the shell, which is why the error line is looked for here.
    EXPECT_EQ(result.out.rfind("Error: ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.find("verified"), std::string::npos);
    EXPECT_TRUE(leftoverDemoImages(folder.path()).empty());
}

TEST(LocaleIndependence, TurkishLocaleKeepsCommandWordsAndDecimalPoints) {
    ScratchFolder folder;
    const std::string image = folder.file("small.img");
    writeFile(image, std::string(1536, '\0'));
    // In Turkish the lower case of "I" is a dotless letter, so a locale-aware conversion of
    // VERSION or PARTITIONS would no longer match the command word, and the decimal separator is a
    // comma. The locale is passed to a child process so that the test's own stays as it was.
    const std::map<std::string, std::string> turkish = {{"LC_ALL", "tr_TR.UTF-8"}, {"LANG", "tr_TR.UTF-8"}};
    const ProgramResult version = runProgram({cliBinary(), "VERSION"}, turkish);
    EXPECT_EQ(version.out, "lumbra 1.4.8 (Velloro Data Recovery CLI)\n");
    const ProgramResult partitions = runProgram({cliBinary(), "PARTITIONS", image}, turkish);
    // 1536 bytes are 1536 / 1024 = 1.5 KB, a size chosen to need a decimal point. The image is all
    // zeros and holds no partition table, so one slice covers it from offset 0.
    EXPECT_EQ(partitions.out, "Superfloppy\tOffset 0\toffset=0\tsize=1.5 KB\n");
}

// ---- Real images -----------------------------------------------------------

bool haveTools(std::initializer_list<const char*> tools) {
    return std::all_of(tools.begin(), tools.end(), [](const char* tool) { return haveProgram(tool); });
}

// Builds a FAT32 volume with one live and one deleted file. Deleting on FAT marks the directory
// entry and frees the cluster chain but leaves the data, and the deletion comes last so that no
// later write can reuse those clusters. The steps use EXPECT because the ASSERT macros need a
// function returning void; after a failed step the path is still returned.
std::string makeFat32Image(const ScratchFolder& folder) {
    const std::string image = folder.file("fat32.img");
    const std::string keep = folder.file("keep.txt");
    const std::string gone = folder.file("gone.bin");
    std::string payload;
    // Numbered lines make each part of the content distinct. The total is 88890 bytes, so the file
    // spans many clusters and not just one.
    for (int i = 0; i < 3000; ++i) payload += "line " + std::to_string(i) + " of a deleted report\n";
    writeFile(keep, "still here\n");
    writeFile(gone, payload);
    // The size is given in units of 1024 bytes, about 39 MiB. FAT32 needs at least 65525 clusters,
    // which is about 32 MiB even with 512-byte clusters, so a much smaller image would not be a
    // proper FAT32 volume.
    EXPECT_EQ(runProgram({"mkfs.fat", "-F", "32", "-C", image, "40000"}).exitCode, 0);
    // Stops mtools from rejecting the image over its geometry checks, which a plain image file
    // need not satisfy.
    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    EXPECT_EQ(runProgram({"mmd", "-i", image, "::/Reports"}, quiet).exitCode, 0);
    EXPECT_EQ(runProgram({"mcopy", "-i", image, keep, "::/Reports/keep.txt"}, quiet).exitCode, 0);
    EXPECT_EQ(runProgram({"mcopy", "-i", image, gone, "::/Reports/Quarterly Report.txt"}, quiet).exitCode, 0);
    EXPECT_EQ(runProgram({"mdel", "-i", image, "::/Reports/Quarterly Report.txt"}, quiet).exitCode, 0);
    return image;
}

TEST(ScanCommand, ListsRecoversAndPrintsJsonForARealFat32Image) {
    if (!haveTools({"mkfs.fat", "mcopy", "mdel", "mmd", "sha256sum"})) GTEST_SKIP() << "dosfstools or mtools missing";
    ScratchFolder folder;
    const std::string image = makeFat32Image(folder);

    const CliOutcome listed = invoke({"scan", image});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("recoverable item(s) in " + image + ":"), std::string::npos);
    // The bracket before and the two spaces after the name make this match the complete name, not
    // part of a longer one.
    EXPECT_NE(listed.out.find("] Quarterly Report.txt  "), std::string::npos) << listed.out;

    const CliOutcome json = invoke({"scan", image, "--json"});
    ASSERT_EQ(json.status, 0);
    const auto items = nlohmann::json::parse(json.out);
    ASSERT_TRUE(items.is_array());
    const auto deleted = std::find_if(items.begin(), items.end(),
                                      [](const auto& item) { return item["displayName"] == "Quarterly Report.txt"; });
    // Has to stop the test here, because the checks below dereference the iterator.
    ASSERT_NE(deleted, items.end());
    for (const char* key : {"byteLength", "byteOffset", "category", "displayName", "fileExtension", "id", "integrity",
                            "notes", "sha256", "sourceKind", "sourcePath", "relativeOriginalPath"})
        EXPECT_TRUE(deleted->contains(key)) << key;
    // The folder is part of the path, so the deleted entry was tied back to its parent directory
    // and not just found by its content.
    EXPECT_EQ((*deleted)["relativeOriginalPath"], "Reports/Quarterly Report.txt");
    EXPECT_EQ((*deleted)["sourceKind"], "rawCarve");
    if (haveProgram("jq")) {
        writeFile(folder.file("scan.json"), json.out);
        // A second, independent parser reads the output. With -e the exit status follows the
        // result, so 0 means valid JSON and a list that is not empty.
        EXPECT_EQ(runProgram({"jq", "-e", "length > 0", folder.file("scan.json")}).exitCode, 0);
    }

    const std::string out = folder.file("recovered");
    const CliOutcome recovered = invoke({"scan", image, "--out", out, "--json"});
    ASSERT_EQ(recovered.status, 0) << recovered.err;
    // With --out the summary line comes first even though --json was given.
    EXPECT_EQ(recovered.out.rfind("Recovered ", 0), 0u);
    EXPECT_NE(recovered.out.find(") -> " + out), std::string::npos) << recovered.out;
    EXPECT_TRUE(std::filesystem::exists(out + "/Lumbra-Report.html"));
    const std::string manifest = readFile(out + "/Lumbra-Manifest.csv");
    ASSERT_FALSE(manifest.empty());
    // Every recovered file's digest is in the manifest, computed by sha256sum.
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        // Skips the tool's own report files, whose names start with "Lumbra-"; they are not
        // recovered items and the manifest is not expected to list them.
        if (!entry.is_regular_file() || name.rfind("Lumbra-", 0) == 0) continue;
        const auto digest = referenceSha256(entry.path().string());
        ASSERT_TRUE(digest);
        EXPECT_NE(manifest.find(*digest), std::string::npos) << name;
        ++checked;
    }
    // Without this an output folder with no recovered files would pass, since the loop would have
    // checked nothing.
    EXPECT_GT(checked, 0);
}

TEST(ScanCommand, ListsTheDeletedFilesOfARealExt4Image) {
    if (!haveTools({"mke2fs", "debugfs"})) GTEST_SKIP() << "e2fsprogs missing";
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "tree" / "etc");
    std::string config;
    // The 400 lines make 8290 bytes, just over two 4096-byte blocks, so the deleted file takes
    // three blocks.
    for (int i = 0; i < 400; ++i) config += "option_" + std::to_string(i) + " = enabled\n";
    writeFile(folder.file("tree/etc/server.conf"), config);
    writeFile(folder.file("tree/etc/keep.conf"), "keep\n");
    const std::string image = folder.file("ext4.img");
    // The -d option fills the file system from a folder while it is created, so the test needs
    // neither a mount nor root rights.
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", folder.file("tree"), image, "16M"})
                  .exitCode,
              0);
    ASSERT_EQ(runProgram({"debugfs", "-w", "-R", "rm /etc/server.conf", image}).exitCode, 0);
    const CliOutcome listed = invoke({"scan", image});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("] server.conf  "), std::string::npos) << listed.out;
}

TEST(ScanCommand, MissingSourceEndsWithTheCarversErrorAndMalformedOffsetWarns) {
    // The offset in hexadecimal form is not accepted and only causes a warning; the scan goes on
    // and then fails on the missing source. That failure gives status 1, where a usage error would
    // give 2.
    const CliOutcome outcome = invoke({"scan", "/nonexistent/disk.img", "--offset", "0x10"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("Warning: ignoring --offset '0x10'"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Error: Cannot open source for read-only scan (/nonexistent/disk.img)"),
              std::string::npos)
        << outcome.err;
}

// Our slices after the whole-source one must be exactly sfdisk's table.
void expectSlicesMatchSfdisk(const std::string& image) {
    // Compares slice i + 1 with table entry i, so the order must agree as well as the numbers.
    // sfdisk counts 512-byte sectors: a start of 2048 becomes byte 1048576 and a size of 8192
    // becomes 4194304 bytes.
    const ProgramResult reference = runProgram({"sfdisk", "-J", image});
    ASSERT_EQ(reference.exitCode, 0);
    const auto table = nlohmann::json::parse(reference.out)["partitiontable"]["partitions"];
    const CliOutcome json = invoke({"partitions", image, "--json"});
    ASSERT_EQ(json.status, 0);
    const auto slices = nlohmann::json::parse(json.out);
    // Checked before the loop, which indexes slices by the table's length. The extra one is the
    // whole-source slice.
    ASSERT_EQ(slices.size(), table.size() + 1) << json.out;
    EXPECT_EQ(slices[0]["id"], "raw-0");
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(slices[i + 1]["byteOffset"].get<std::uint64_t>(), table[i]["start"].get<std::uint64_t>() * 512);
        EXPECT_EQ(slices[i + 1]["byteLength"].get<std::uint64_t>(), table[i]["size"].get<std::uint64_t>() * 512);
    }
}

TEST(PartitionsCommand, AgreesWithSfdiskAndTheDeepHuntFindsALostVolume) {
    if (!haveTools({"sfdisk", "sgdisk", "mkfs.fat"})) GTEST_SKIP() << "fdisk, gdisk or dosfstools missing";
    ScratchFolder folder;
    const std::string image = folder.file("mbr.img");
    writeFile(image, std::string(16 * 1024 * 1024, '\0'));
    // The first partition ends at sector 10240 and the second starts at 12288, so there is a gap
    // between them that must not show up as a slice.
    writeFile(folder.file("layout"), "label: dos\nstart=2048, size=8192, type=c\nstart=12288, size=16384, type=83\n");
    ASSERT_EQ(runProgram({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", image, folder.file("layout")}).exitCode, 0);
    expectSlicesMatchSfdisk(image);

    const std::string gpt = folder.file("gpt.img");
    writeFile(gpt, std::string(32 * 1024 * 1024, '\0'));
    // Entry 3 is created before entry 2 but lies after it on the disk, at sector 20480 against
    // 10240, so slices listed in order of creation would not match. Entry 1 ends exactly where
    // entry 2 begins.
    ASSERT_EQ(runProgram({"sgdisk", "-n", "1:2048:+4M", "-c", "1:EFI", "-n", "3:20480:+6M", "-n", "2:10240:+2M", gpt})
                  .exitCode,
              0);
    expectSlicesMatchSfdisk(gpt);

    // A FAT32 volume at 1 MiB whose table entry was wiped is "Lost / Deleted".
    const std::string lost = folder.file("lost.img");
    writeFile(lost, std::string(64 * 1024 * 1024, '\0'));
    // mkfs.fat takes this offset in 512-byte sectors: 2048 * 512 = 1048576, the byte offset
    // expected below. No partition table is written, so the volume has to be found from its own
    // contents.
    ASSERT_EQ(runProgram({"mkfs.fat", "-F", "32", "--offset", "2048", lost, "40000"}).exitCode, 0);
    const CliOutcome deep = invoke({"partitions", lost, "--deep"});
    ASSERT_EQ(deep.status, 0);
    EXPECT_NE(deep.out.find("[Lost / Deleted] FAT32\t"), std::string::npos) << deep.out;
    // The tabs on both sides make the whole number match, not the start of a longer one.
    EXPECT_NE(deep.out.find("\toffset=1048576\t"), std::string::npos) << deep.out;
}

TEST(GrepCommand, OffsetsEqualGnuGrep) {
    if (!haveProgram("grep")) GTEST_SKIP() << "grep missing";
    ScratchFolder folder;
    const std::string image = folder.file("text.img");
    // The filler is neither text nor a newline, so it cannot form a match by itself.
    std::string bytes(6 * 1024 * 1024, '\x01');
    // The places are chosen for a reader that works in blocks: 4096 is aligned, 4194302 starts two
    // bytes before the 4 MiB mark so the word crosses it, and 5000001 is an odd offset. The word
    // replaces six bytes with six, so the image keeps its size.
    for (std::size_t offset : {4096UL, 4194302UL, 5000001UL}) bytes.replace(offset, 6, "Needle");
    writeFile(image, bytes);
    // -o with -b prints the byte offset of each match instead of each line, while -U and -a keep
    // the image from being treated as a binary file that merely "matches".
    const ProgramResult reference = runProgram({"grep", "-obUa", "Needle", image});
    std::vector<std::string> expected;
    for (const auto& line : lines(reference.out)) {
        char hex[32];
        // Turns grep's "4194302:Needle" into "  0x3FFFFE" and a tab, the start of the tool's line
        // for that match. The widest 64-bit value needs 22 bytes with the terminator, so the
        // buffer is large enough.
        std::snprintf(hex, sizeof hex, "  0x%llX\t", std::stoull(line.substr(0, line.find(':'))));
        expected.push_back(hex);
    }
    // The search word is in lower case while the image holds "Needle": case is ignored unless
    // --exact is given, which is why the same word finds nothing further down.
    const CliOutcome found = invoke({"grep", image, "needle"});
    ASSERT_EQ(found.status, 0) << found.err;
    const auto printed = lines(found.out);
    ASSERT_EQ(printed.size(), expected.size() + 1) << found.out;
    EXPECT_EQ(printed[0], "Found 3 raw sector match(es):");
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(printed[i + 1].rfind(expected[i], 0), 0u);
    EXPECT_EQ(invoke({"grep", image, "needle", "--exact"}).out, "No raw sector matches found for 'needle'.\n");
    // 4E 65 65 are the bytes of "Nee"; spaces between the pairs are accepted.
    EXPECT_EQ(invoke({"grep", image, "4E 65 65", "--hex"}).status, 0);
    const CliOutcome bad = invoke({"grep", image, "XYZ", "--hex"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("Error: Invalid hex byte pattern 'XYZ'.", 0), 0u) << bad.err;
}

TEST(CloneCommand, RefusesToCloneOntoItsSourceAndLeavesItUntouched) {
    ScratchFolder folder;
    const std::string image = folder.file("x.img");
    writeFile(image, std::string(8192, 'x'));
    std::filesystem::create_symlink(image, folder.file("link.img"));
    // The second output has a different path but leads to the same file, so comparing path strings
    // would not be enough to refuse it.
    for (const std::string& output : {image, folder.file("link.img")}) {
        const CliOutcome outcome = invoke({"clone", image, output});
        EXPECT_EQ(outcome.status, 1) << output;
        EXPECT_EQ(outcome.err.rfind("Error: ", 0), 0u);
        // Checked after each attempt: opening the output for writing with truncation would already
        // have emptied the source, even if the clone then failed.
        EXPECT_EQ(readFile(image), std::string(8192, 'x'));
    }
}

// A map with no bad ranges left is printed as it stands, its share as "%.2f":
// correctly rounded, so a share that is exactly halfway in binary rounds to even.
TEST(CloneCommand, ResumePrintsTheRescuedShareRoundedLikePrintf) {
    struct Case {
        std::uint64_t total, rescued;
        std::string share;
    };
    // In the first case rounding halves upwards would give 15.63. An empty source, 0 of 0 bytes,
    // counts as fully rescued, so the division by zero must not reach the output.
    const std::vector<Case> cases = {
        {4194304, 655360, "15.62"},  // exactly 15.625
        {1000000, 150, "0.01"},      // 0.015 is a little below halfway as a double
        {3, 2, "66.67"},
        {8, 1, "12.50"},
        {0, 0, "100.00"},
    };
    ScratchFolder folder;
    for (const auto& testCase : cases) {
        lumbra::ForensicImageMap map;
        map.sourcePath = folder.file("source.img");
        map.outputImagePath = folder.file("copy.img");
        map.totalBytes = testCase.total;
        map.rescuedBytes = testCase.rescued;
        // What was not rescued stayed unreadable, every retry made and the image hashed: nothing is left to do.
        if (testCase.total > testCase.rescued) map.badRanges = {{testCase.rescued, testCase.total - testCase.rescued}};
        map.badBytes = testCase.total - testCase.rescued;
        map.retriedBefore = testCase.total;
        map.sha256 = std::string(64, 'a');
        const std::string mapPath = map.outputImagePath + std::string(lumbra::forensicMapSuffix);
        // Only the map is written. Neither the source nor the image exists, so status 0 shows that
        // a finished map is reported without needing either of them.
        writeFile(mapPath, lumbra::encodeForensicImageMap(map));
        const CliOutcome outcome = invoke({"resume-clone", mapPath});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "Resumed " + testCase.share + "% (" + std::to_string(testCase.rescued) + " / " +
                                   std::to_string(testCase.total) + " bytes, " + std::to_string(map.badRanges.size()) +
                                   " bad blocks left) SHA-256=" + *map.sha256 + "\n");
    }
}

// Run by root, resume-clone refuses a stopped clone's map that another user
// owns, and one of an earlier version that does not tell which source it
// read: each says why and how to go on, and nothing is read into the image.
TEST(CloneCommand, RootsResumeOfAMapItCannotTrustSaysWhyAndReadsNothing) {
    // Changing a file's owner and resuming as root both need uid 0, so other users skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a map to another user";
    struct Case {
        const char* name;
        bool otherUsers;
        const char* said;
    };
    // The maps built below record no identity of their source in either case. The first must still
    // produce the ownership message, so a foreign owner is reported even when the other reason to
    // refuse applies too.
    const Case cases[] = {
        {"another user's map", true, "belongs to uid 4242, not to root (uid 0). A map says which bytes are missing, "
                                     "never whose rights read them. Resume it as its owner, or clone afresh."},
        {"a map of an earlier version", false,
         "as root: the map was written by an earlier version that did not record which device or file it cloned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        lumbra::ForensicImageMap map;
        map.sourcePath = folder.file("source.img");
        map.outputImagePath = folder.file("copy.img");
        map.totalBytes = 8192;
        // The whole image is still pending, so a resume that was not refused would have work to do
        // and would copy the source.
        map.pendingRanges = {{0, 8192}};
        writeFile(map.sourcePath, std::string(8192, 's'));
        writeFile(map.outputImagePath, std::string(8192, '\0'));
        const std::string mapPath = map.outputImagePath + std::string(lumbra::forensicMapSuffix);
        writeFile(mapPath, lumbra::encodeForensicImageMap(map));
        if (c.otherUsers) {
            ASSERT_EQ(::chown(mapPath.c_str(), 4242, 4242), 0);
        }
        const CliOutcome outcome = invoke({"resume-clone", mapPath});
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_NE(outcome.err.find("Cannot resume " + mapPath), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        // The source holds 's' bytes and the image zeros, so a single copied byte shows. Comparing
        // inside EXPECT_TRUE avoids printing both 8 KiB strings on failure.
        EXPECT_TRUE(readFile(map.outputImagePath) == std::string(8192, '\0')) << "the source was read into the image";
    }
}

// A map is outside input: one that claims a huge size is refused from its
// size, naming the file, before anything is allocated for it.
TEST(CloneCommand, AHugeMapIsRefusedByNameWithoutReadingOrReservingIt) {
    ScratchFolder folder;
    // Both sizes are also awkward when cut to 32 bits: 1 TiB becomes 0, and 3 GiB becomes negative
    // as a signed number, so either could slip under an upper limit.
    for (const std::uint64_t size : {1ULL << 40, 3ULL << 30}) {
        SCOPED_TRACE(size);
        const std::string mapPath = folder.file("copy-" + std::to_string(size) + ".img.lumbra.map.json");
        writeFile(mapPath, "{");
        std::filesystem::resize_file(mapPath, size);  // sparse: no disk space taken
        std::vector<std::string> command = {cliBinary(), "resume-clone", mapPath};
#if !defined(__SANITIZE_ADDRESS__)
        // With 1 GiB of address space, reserving or reading the file's size fails.
        if (haveProgram("prlimit")) command.insert(command.begin(), {"prlimit", "--as=1073741824"});
#endif
        std::string line = "exec";
        // Single quotes keep the shell from interpreting the paths, which therefore must not
        // contain a single quote themselves.
        for (const std::string& part : command) line += " '" + part + "'";
        const ProgramResult refused = runProgram({"sh", "-c", line + " 2>&1"});
        EXPECT_EQ(refused.exitCode, 1);
        // Standard error is merged into the output, so the exact comparison also shows that
        // nothing else was printed.
        EXPECT_EQ(refused.out, "Error: The forensic map file is larger than 64 MiB and was not read: " + mapPath + "\n");
    }
}

TEST(CloneCommand, ClonesAFaultyImageAndResumeFinishesIt) {
    if (!haveTools({"cc", "sha256sum"})) GTEST_SKIP() << "no C compiler for the read-fault shim";
    ScratchFolder folder;
    const std::string library = folder.file("eio_shim.so");
    ASSERT_EQ(runProgram({"cc", "-shared", "-fPIC", "-O2", "-o", library,
                          std::string(LUMBRA_TEST_DATA_DIR) + "/raw/eio_shim.c", "-ldl"})
                  .exitCode,
              0);
    const std::string source = folder.file("failing.img");
    std::string bytes;
    // The second term shifts the pattern by one for each 4096-byte block. Without it all blocks
    // would be identical, and a block written to the wrong place would leave the digest unchanged.
    for (int i = 0; i < 4 * 1024 * 1024; ++i) bytes.push_back(static_cast<char>(i * 7 + (i >> 12)));
    writeFile(source, bytes);
    const std::string image = folder.file("clone.img");
    // The shim has to be preloaded when the program starts, hence the child process. Its ranges
    // are offset and length: 4096 bytes fail at 1 MiB and 8192 bytes at 3 MiB, 12288 in all, which
    // leaves 4194304 - 12288 = 4182016 rescued bytes, or 99.71%. The sanitizer options let a
    // sanitized build start with another library loaded ahead of its runtime.
    const ProgramResult cloned = runProgram(
        {cliBinary(), "clone", source, image},
        {{"LD_PRELOAD", library},
         {"LUMBRA_EIO_PATH", source},
         {"LUMBRA_EIO_RANGES", "1048576:4096,3145728:8192"},
         {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    // Unreadable blocks do not make the clone fail; they are counted in the output and kept in the
    // map for a later resume.
    EXPECT_EQ(cloned.exitCode, 0);
    // Adjacent bad blocks are one range of the map: the 8 KiB fault is one.
    EXPECT_EQ(cloned.out, "Cloned 99.71% (4182016 / 4194304 bytes, 2 bad blocks) SHA-256=" +
                              referenceSha256(image).value_or("?") + "\n");
    // Runs without the shim, so the bad ranges can now be read. The digest is compared with that
    // of the source, which shows that the missing blocks were put in their right places. If the
    // reference digest cannot be computed, the "?" makes the comparison fail.
    const ProgramResult resumed = runProgram({cliBinary(), "resume-clone", image + ".lumbra.map.json"});
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_EQ(resumed.out, "Resumed 100.00% (4194304 / 4194304 bytes, 0 bad blocks left) SHA-256=" +
                               referenceSha256(source).value_or("?") + "\n");
}

}  // namespace
