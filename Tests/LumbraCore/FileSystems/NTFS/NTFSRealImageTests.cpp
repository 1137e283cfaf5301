// Deleted files on volumes made by mkntfs and filled through ntfs-3g, checked
// against what The Sleuth Kit (fls -rdp, icat) recovers from the same image.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"
#include "LumbraCore/FileSystems/NTFS/NTFSTestVolume.hpp"

namespace lumbra {
namespace {

using namespace ntfstest;
namespace fs = std::filesystem;

// LUMBRA_TEST_DATA_DIR is a macro that the build has to define as a string.
const fs::path dataFolder = fs::path(LUMBRA_TEST_DATA_DIR) / "ntfs";

// One line of the reference list. The entry number stays text because it is compared as part of an
// item's notes.
struct ReferenceFile {
    std::string entry;
    std::int64_t size = 0;
    std::string sha256;
    std::string path;
};

// Expects the tab-separated columns entry, size, digest and path. A list that cannot be opened
// gives an empty result, which expectMatchesReference rejects; a line whose size is not a number
// makes std::stoll throw.
std::vector<ReferenceFile> readReference(const fs::path& tsv) {
    std::vector<ReferenceFile> files;
    std::ifstream in(tsv);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReferenceFile file;
        std::string size;
        std::getline(fields, file.entry, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, file.sha256, '\t');
        // Read up to the end of the line and not to a tab, so a path that contains a tab stays
        // whole.
        std::getline(fields, file.path);
        file.size = std::stoll(size);
        files.push_back(file);
    }
    return files;
}

std::string sha256Hex(const Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf adds.
    char cell[3];
    for (unsigned char byte : digest) {
        std::snprintf(cell, sizeof cell, "%02x", byte);
        hex += cell;
    }
    return hex;
}

// Returns the command's exit code, or -1 if it did not end normally, for instance by a signal.
// That value is neither 0 nor 77, so the callers take it as a failure.
int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside single quotes the shell takes all characters literally except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class NTFSRealImage : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumbra-ntfs-real-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Every file the reference recovers must be an item with the same path and
    // size whose recovered bytes have the same digest.
    void expectMatchesReference(const fs::path& image, const std::vector<ReferenceFile>& reference) {
        // With an empty list the loop below would check nothing and the test would pass.
        ASSERT_FALSE(reference.empty());
        const auto items = N::scanDeletedFiles(image.string(), std::nullopt, 0, 8192);
        // The pointers refer to elements of items, which must not be changed while the map is in
        // use. If two items share a path, the later one is kept.
        std::map<std::string, const RecoverableFileItem*> byPath;
        for (const auto& item : items)
            if (item.relativeOriginalPath) byPath[*item.relativeOriginalPath] = &item;
        // The comparison runs in one direction: an item that the reference does not list is not a
        // failure.
        for (const ReferenceFile& file : reference) {
            const auto found = byPath.find(file.path);
            ASSERT_NE(found, byPath.end()) << "no item for " << file.path << " (MFT entry " << file.entry << ")";
            const RecoverableFileItem& item = *found->second;
            EXPECT_EQ(item.byteLength, file.size) << file.path;
            EXPECT_EQ(sha256Hex(recoveredBytes(image.string(), item)), file.sha256) << file.path;
            EXPECT_EQ(item.integrity, RescueIntegrity::excellent) << file.path;
            // The " (" after the number makes it match as a whole, so entry 12 is not found in
            // #120.
            EXPECT_NE(item.notes.find("NTFS Deleted $MFT #" + file.entry + " ("), std::string::npos) << item.notes;
        }
    }

    fs::path folder_;
};

TEST_F(NTFSRealImage, StoredImageMatchesTheSleuthKit) {
    const fs::path image = folder_ / "ntfs-deleted.img";
    ASSERT_EQ(runCommand("xz -dc " + shellQuoted((dataFolder / "ntfs-deleted.img.xz").string()) + " > " +
                         shellQuoted(image.string())),
              0)
        << "xz is needed to unpack the stored image";
    const auto reference = readReference(dataFolder / "ntfs-deleted.tsk.tsv");
    expectMatchesReference(image, reference);

    // The stored image covers what the comparison is about.
    std::set<std::string> labels;
    for (const auto& item : N::scanDeletedFiles(image.string(), std::nullopt, 0, 8192)) {
        const auto open = item.notes.find(" (");
        labels.insert(item.notes.substr(open + 2, item.notes.find(" \u00B7") - open - 2));
    }
    EXPECT_TRUE(labels.count("Resident $MFT"));
    EXPECT_TRUE(labels.count("Cluster Data Run"));
    // The label goes on with the number of runs, so it is matched by its beginning; rfind with
    // position 0 tests just that.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](const std::string& label) { return label.rfind("Fragmented ", 0) == 0; }));
}

TEST_F(NTFSRealImage, FreshImagesMatchTheSleuthKit) {
    struct Variant {
        const char* description;
        const char* mkntfsArguments;
    };
    // 4096-byte sectors keep the 512-byte update-sequence stride of the records.
    for (const Variant& variant : {Variant{"512-byte sectors", ""}, Variant{"4096-byte sectors", "-s 4096"}}) {
        SCOPED_TRACE(variant.description);
        const fs::path image = folder_ / "fresh.img";
        const fs::path reference = folder_ / "fresh.tsv";
        // The paths are quoted, but the mkntfs arguments are not: the shell must split "-s 4096"
        // into two words and drop the empty variant.
        const int status = runCommand(shellQuoted((dataFolder / "make-ntfs-image.sh").string()) + " " +
                                      shellQuoted(image.string()) + " " + shellQuoted(reference.string()) + " " +
                                      variant.mkntfsArguments + " 2>/dev/null");
        // Exit code 77 stands for missing tools. The skip ends the whole test, including a variant
        // that has not run yet.
        if (status == 77) GTEST_SKIP() << "needs mkntfs, ntfs-3g with a usable /dev/fuse, and The Sleuth Kit";
        ASSERT_EQ(status, 0);
        expectMatchesReference(image, readReference(reference));
    }
}

}  // namespace
}  // namespace lumbra
