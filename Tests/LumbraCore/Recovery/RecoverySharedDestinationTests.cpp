// A recovery run by root into a folder others may write (mode 1777, as a
// shared folder or a card often is): what another user leaves there under the
// names of a run's records adds nothing to the manifest, reveals nothing of
// root's folders, neither stops nor slows the run, and is not removed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "Support/ProcessReads.hpp"
#include "../Access/AccessTestSupport.hpp"
#include "../Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"

namespace lumbra {
namespace {

using namespace carving_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A note's text as a run writes it: each field its length in decimal, ":" and its bytes.
std::string noteText(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text += std::to_string(field.size()) + ":" + field;
    return text;
}

// A well-formed line start for `name`, as a run notes it.
std::string lineStartNaming(const std::string& name) {
    return RecoveryManifest::lineStart(name, RescueFileCategory::photo, RescueSourceKind::rawCarve, 5,
                                       RescueIntegrity::excellent, std::string(64, 'a'));
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Where a case works: the shared destination, the file the other user names
// in his notes (his own evil.txt) and a file of root's in a 0700 folder.
struct Scene {
    fs::path destination;
    ino_t evil = 0;
    ino_t secret = 0;
};

struct NoteCase {
    const char* id;
    // What the other user leaves in the destination.
    std::function<void(const Scene&)> other;
    // What root has there as well, made after the other user's files.
    std::function<void(const Scene&)> root = {};
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.id; }

const std::string manifestName = RecoveryManifest::fileName;

const NoteCase noteCases[] = {
    {"FormulaAndLineFeedInTheLine",
     [](const Scene& s) {
         put(s.destination / ".lumbra-row-00000000000000a1",
             noteText({std::to_string(s.evil), manifestName, "", "/root",
                       "=HYPERLINK(\"http://example.invalid/\",\"open\"),Photos,rawCarve,5,Excellent,aa,/root/"
                       "secret.jpg\nForged.jpg,Photos,rawCarve,999,Excellent," +
                           std::string(64, 'f') + ","}));
     }},
    {"InodesProbedInARootOnlyFolder",
     [](const Scene& s) {
         // The user cannot list LEAK; he guesses inode numbers around the file in it.
         for (int k = -64; k < 64; ++k) {
             char name[32];
             std::snprintf(name, sizeof name, ".lumbra-row-%016x", 0xc000 + k);
             put(s.destination / name, noteText({std::to_string(s.secret + k), manifestName, "LEAK",
                                                 (s.destination / "LEAK").string(), lineStartNaming("x.jpg")}));
         }
     }},
    {"InodeOfTwentyFiveDigits",
     [](const Scene& s) {
         put(s.destination / ".lumbra-row-00000000000000b1",
             noteText({"1234567890123456789012345", manifestName, "", s.destination.string(),
                       lineStartNaming("evil.txt")}));
     }},
    {"EightNotesNamingAHugeSparseFileAsTheManifest",
     [](const Scene& s) {
         const int big = open((s.destination / "big.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         if (big < 0 || ftruncate(big, off_t{4} << 30) != 0) throw std::runtime_error("cannot make big.bin");
         close(big);
         for (int k = 0; k < 8; ++k)
             put(s.destination / (".lumbra-row-00000000000000c" + std::to_string(k)),
                 noteText({std::to_string(s.evil), "big.bin", "", s.destination.string(),
                           lineStartNaming("evil.txt")}));
     }},
    {"ReportTemporaryWithAnEmptyNumber",
     [](const Scene& s) { put(s.destination / ".Lumbra-Report-.html.tmp-aaaaaa", "the user's bytes"); }},
    {"LookAlikeThatIsNoNote",
     [](const Scene& s) { put(s.destination / ".lumbra-row-0123456789abcdef", "anything at all"); }},
    {"LookAlikeOfRootsOwnThatIsNoNote", [](const Scene&) {},
     [](const Scene& s) { put(s.destination / ".lumbra-row-00000000000000d1", "no note of a run"); }},
    {"SecondNameOfAFileOfRootsHoldingANote", [](const Scene&) {},
     [](const Scene& s) {
         // A file of root's whose bytes another chose (a recovered copy, say),
         // linked under a note's name where links are not protected.
         const fs::path copy = s.destination.parent_path() / "copies/recovered.bin";
         fs::create_directories(copy.parent_path());
         put(copy, noteText({std::to_string(s.evil), manifestName, "", s.destination.string(),
                             lineStartNaming("evil.txt")}));
         fs::create_hard_link(copy, s.destination / ".lumbra-row-00000000000000e1");
     }},
};

class RecoverySharedDestination : public ::testing::TestWithParam<NoteCase> {};

// What a destination holds, to see that the run left each entry as it was:
// its type, and the size and (when small) the bytes of a regular file.
std::map<fs::path, std::string> entriesOf(const fs::path& folder) {
    std::map<fs::path, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = entry.symlink_status();
        std::string state = std::to_string(static_cast<int>(status.type()));
        if (status.type() == fs::file_type::regular) {
            const auto size = fs::file_size(entry.path());
            state += " " + std::to_string(size) + " " + (size <= (1 << 20) ? readText(entry.path()) : "");
        }
        entries[entry.path()] = state;
    }
    return entries;
}

TEST_P(RecoverySharedDestination, TheRunListsOnlyItsOwnRowAndLeavesTheOtherUsersFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the recovery as root and write as another user";
    const NoteCase& c = GetParam();
    ScratchFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
    const Bytes image = randomBytes(256 * 1024, 11);
    const fs::path source = folder / "card.img";
    writeFile(source, image);
    Scene scene{folder / "shared"};
    fs::create_directories(scene.destination);
    fs::permissions(scene.destination, fs::perms::all | fs::perms::sticky_bit);
    const fs::path leak = scene.destination / "LEAK";
    fs::create_directories(leak);
    fs::permissions(leak, fs::perms::owner_all);
    put(leak / "2027-layoffs-list.xlsx", "root's secret");
    struct stat secret {};
    ASSERT_EQ(::stat((leak / "2027-layoffs-list.xlsx").c_str(), &secret), 0);
    scene.secret = secret.st_ino;

    // The other user's files, beside which every case also finds a FIFO and a
    // symbolic link named like notes.
    const auto written = testsupport::runAsNobody([&]() -> std::string {
        Scene mine = scene;
        put(mine.destination / "evil.txt", "the user's own file");
        struct stat info {};
        if (::stat((mine.destination / "evil.txt").c_str(), &info) != 0) return "cannot make evil.txt";
        mine.evil = info.st_ino;
        if (::mkfifo((mine.destination / ".lumbra-row-00000000000000f1").c_str(), 0644) != 0) return "no FIFO";
        if (::symlink("evil.txt", (mine.destination / ".lumbra-row-00000000000000f2").c_str()) != 0)
            return "no symbolic link";
        c.other(mine);
        return "";
    });
    ASSERT_TRUE(written) << "cannot run as another user here";
    ASSERT_EQ(*written, "");
    struct stat evil {};
    ASSERT_EQ(::stat((scene.destination / "evil.txt").c_str(), &evil), 0);
    scene.evil = evil.st_ino;
    if (c.root) c.root(scene);
    const auto before = entriesOf(scene.destination);

    const std::uint64_t readBefore = ::testsupport::bytesReadByThisProcess();
    auto run = std::async(std::launch::async, [&] {
        return FileCarvingEngine().recoverItems(
            {rawCarvedItem(source, "a.jpg", 0, 4096, RescueFileCategory::photo)}, scene.destination.string(),
            source.string(), std::nullopt, true, true, false, {});
    });
    ASSERT_EQ(run.wait_for(300s), std::future_status::ready) << "the run was held";
    RecoveryBatchResult result;
    try {
        result = run.get();
    } catch (const std::exception& error) {
        FAIL() << "the run failed: " << error.what();
    }
    const std::uint64_t read = ::testsupport::bytesReadByThisProcess() - readBefore;

    EXPECT_EQ(result.recoveredCount, 1);
    EXPECT_TRUE(readFile(scene.destination / "Photos/a.jpg") == Bytes(image.begin(), image.begin() + 4096));
    // A run of one small item reads well under a megabyte; a note must not make it read more.
    EXPECT_LT(read, 64U << 20) << "bytes read by the run";
    ASSERT_TRUE(result.manifestPath);
    std::istringstream manifest(readText(*result.manifestPath));
    std::vector<std::string> lines;
    for (std::string line; std::getline(manifest, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), RecoveryManifest::headerLine);
    const std::string ownRowEnd = RecoveryManifest::destinationColumn((scene.destination / "Photos/a.jpg").string());
    EXPECT_TRUE(lines.size() == 2 && lines.back().starts_with("\"a.jpg\",") && lines.back().ends_with(ownRowEnd))
        << readText(*result.manifestPath);

    const auto after = entriesOf(scene.destination);
    for (const auto& [path, state] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            ADD_FAILURE() << path << " was removed";
        else
            EXPECT_EQ(now->second, state) << path << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Notes, RecoverySharedDestination, ::testing::ValuesIn(noteCases),
                         [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace lumbra
