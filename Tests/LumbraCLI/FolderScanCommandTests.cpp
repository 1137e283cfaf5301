// `scan <folder>`: the folder rescue scan through the command line, with the
// listing, JSON and recovery of the image scan, in a fixture home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"

namespace {

using lumbra::testing::FixtureHome;
using lumbra::testing::plant;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::setModified;

// Checks how `scan` treats a folder: what it lists as text and as JSON, what it copies with --out,
// and which arguments and destinations it turns down. Most tests call the command in this process
// through invoke, which hands back the status and both streams; those that pipe its JSON on,
// change the user or change the locale start the built binary. Both kinds work on the small tree
// SetUp plants anew for each test. Status 0 stands for a complete run, 1 for a partial, failed or
// blocked one, and 2 for an option that does not apply.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// No process is started, so the command runs with this process's user and environment; a test that
// has to change either starts cliBinary() instead.
Outcome invoke(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = lumbra::cli::runCommand(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::string cliBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"; }

// Of the five files planted here, three are expected in a listing. photo.jpg and
// node_modules/cache.tmp are there to be left out, so a scan that reports too much fails as surely
// as one that misses a file.
class FolderScanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A hundred zero bytes hold neither a JPEG start nor an end marker, which is what earns
        // the Partial grade and the repair hint in golden.
        plant(folder + "/broken.jpg", std::string(100, '\0'));
        plant(folder + "/raw/data.bak", "bak");
        plant(folder + "/.profile", "x");
        // Begins with FF D8 and ends with FF D9, so this photo is whole and golden has no line for
        // it.
        plant(folder + "/photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, 'j') + "\xFF\xD9");
        plant(folder + "/node_modules/cache.tmp", "not entered");
        // Fixed times keep the output repeatable: 1'600'000'200 comes back as 2020-09-13T12:30:00Z
        // in the JSON test. The times rise from broken.jpg over .profile to data.bak, which is not
        // the order golden expects.
        setModified(folder + "/broken.jpg", 1'600'000'000);
        setModified(folder + "/.profile", 1'600'000'100);
        setModified(folder + "/raw/data.bak", 1'600'000'200);
    }

    FixtureHome fixture;
    // Built from fixture, as golden is built from folder: members are initialised in the order
    // they are declared, so these three must keep it.
    std::string folder = fixture.root() + "/Shoot";
    // data.bak lies in raw, yet its line ends in "Shoot": the text names the scanned folder, not
    // the file's own.
    const std::vector<std::string> golden = {
        "Found 3 recoverable item(s) in " + folder + ":",
        "  [Photos] broken.jpg  100 B  (Partial)  Corrupted JPEG (missing SOI/EOI — repairable in Media Repair Lab)",
        "  [Other] data.bak  3 B  (Excellent)  Temporary / Backup file in Shoot",
        "  [Other] .profile  1 B  (Excellent)  Hidden file in Shoot",
    };
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) found.push_back(line);
    return found;
}

// The second round shows that the command word may be in capitals, that a trailing slash is
// accepted, and that --preserve-tree without --out changes nothing in the listing.
TEST_F(FolderScanCommand, ListsTheGoldenLines) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"scan", folder}, {"SCAN", folder + "/", "--preserve-tree"}}) {
        const Outcome outcome = invoke(arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        auto expected = golden;
        // The heading repeats the folder as it was typed, so the second round expects "Shoot/:"
        // there; the item lines stay the same.
        expected[0] = "Found 3 recoverable item(s) in " + arguments[1] + ":";
        EXPECT_EQ(lines(outcome.out), expected);
    }
}

TEST_F(FolderScanCommand, AnOffsetIsRefusedForAFolder) {
    const std::string out = fixture.root() + "/recovered";
    // The third tail gives --offset no value and the fourth adds a destination. Both must still
    // get the folder message, not a complaint about the value, and no destination may be made.
    for (const auto& tail : std::vector<std::vector<std::string>>{
             {"--offset", "4096"}, {"--offset", "0x10"}, {"--json", "--offset"}, {"--out", out, "--offset", "512"}}) {
        std::vector<std::string> arguments{"scan", folder};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        const Outcome outcome = invoke(arguments);
        EXPECT_EQ(outcome.status, 2) << tail[1];
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Error: --offset applies only to a disk image or device; " + folder +
                                   " is a folder and is scanned without it.\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(FolderScanCommand, NamesThatAreNotUtf8AreShownWithReplacementAndRecoveredByTheirRealName) {
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows:
    // unsplit, the "af" of "afts" would become part of it.
    const std::string oddFolder = "dr\xFF" "afts", oddName = "copy\xFE.bak";
    plant(folder + "/" + oddFolder + "/" + oddName, "odd");
    const Outcome listed = invoke({"scan", folder, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const auto items = ivra::json::parse(listed.out);
    // The three planted finds and the odd one; photo.jpg stays out here too.
    ASSERT_EQ(items.size(), 4u) << listed.out;
    std::vector<std::string> names, paths;
    for (const auto& item : items) {
        names.push_back(ivra::json::requireString(item, "displayName"));
        paths.push_back(ivra::json::requireString(item, "relativeOriginalPath"));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "copy\uFFFD.bak"), names.end()) << listed.out;
    EXPECT_NE(std::find(paths.begin(), paths.end(), "dr\uFFFDafts/copy\uFFFD.bak"), paths.end()) << listed.out;

    const std::string out = fixture.root() + "/recovered";
    const Outcome recovered = invoke({"scan", folder, "--out", out, "--preserve-tree"});
    // broken.jpg, which the scan graded Partial, makes the run partial (status 1).
    ASSERT_NE(recovered.out.find("; 1 partial"), std::string::npos) << recovered.out << recovered.err;
    // The copy is looked up by the raw bytes, so a tree written with U+FFFD in its names would
    // fail here although the listing shows them that way.
    EXPECT_EQ(readFile(out + "/OriginalTree/" + oddFolder + "/" + oddName), "odd");
}

TEST_F(FolderScanCommand, JsonParsesWithJq) {
    if (!lumbra::testing::haveProgram("jq")) GTEST_SKIP() << "jq is not installed (scripts/deps/rescue.txt)";
    const auto printed = runProgram({cliBinary(), "scan", folder, "--json"}, fixture.environment());
    ASSERT_EQ(printed.exitCode, 0);
    const std::string file = fixture.root() + "/items.json";
    lumbra::testing::writeFile(file, printed.out);
    // With -e, jq's exit status follows the result: a filter that yields false ends with 1, and so
    // does not pass merely because the JSON could be parsed.
    const auto checked = runProgram(
        {"jq", "-e",
         "length == 3 and .[0].integrity == \"Partial\" and .[0].sourceKind == \"autoSaveCache\" and "
         ".[1].relativeOriginalPath == \"raw/data.bak\" and .[1].modifiedAt == \"2020-09-13T12:30:00Z\" and "
         "all(.[]; has(\"sha256\") | not)",
         file});
    EXPECT_EQ(checked.exitCode, 0) << printed.out;
}

TEST_F(FolderScanCommand, RecoversBesideTheFolderButNeverIntoIt) {
    // A sibling whose name begins with the folder's is outside it.
    const std::string out = fixture.root() + "/Shoot-recovered";
    const Outcome recovered = invoke({"scan", folder, "--out", out});
    // Every byte of broken.jpg is copied, but the scan graded it Partial: it
    // is counted partial, named, and the run is not a complete one.
    EXPECT_EQ(recovered.status, 1) << recovered.err;
    // The 104 B are 100 + 3 + 1: the partial copy's bytes are in the total, while the file is
    // counted apart from the 2 recovered.
    EXPECT_EQ(recovered.out, "Recovered 2 file(s) (104 B) -> " + out + "; 1 partial\n");
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(recovered.err.rfind("broken.jpg: listed Partial by the scan", 0), 0u) << recovered.err;
    EXPECT_NE(lumbra::testing::readFile(out + "/Lumbra-Manifest.csv").find("\"broken.jpg\",\"Photos\",\"autoSaveCache\",100,\"Partial\""),
              std::string::npos);
    EXPECT_EQ(readFile(out + "/Other/data.bak"), "bak");
    EXPECT_EQ(readFile(out + "/Photos/broken.jpg"), std::string(100, '\0'));
    EXPECT_TRUE(std::filesystem::exists(out + "/Lumbra-Manifest.csv"));

    // Lies outside the folder but leads into it, so comparing the paths as text would let it
    // through. It is made after the first recovery.
    std::filesystem::create_directory_symlink(folder + "/raw", fixture.root() + "/into-raw");
    // The folder itself in two spellings, two paths below it that do not exist yet, a way in
    // through "..", and one through the link. The ".." path can be resolved because the recovery
    // above created Shoot-recovered.
    const std::vector<std::string> inside = {
        folder,
        folder + "/",
        folder + "/recovered",
        folder + "/raw/deeper/recovered",
        fixture.root() + "/Shoot-recovered/../Shoot/again",
        fixture.root() + "/into-raw/recovered",
    };
    for (const std::string& destination : inside) {
        SCOPED_TRACE(destination);
        const Outcome refused = invoke({"scan", folder, "--out", destination, "--json"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "Error: Recovery blocked: destination (" + destination +
                                   ") cannot be inside the scanned source (" + folder + ").\n");
    }
    // Where the refused destinations would have appeared once "..", and the link, are followed: a
    // refusal has to come before any folder is made.
    for (const char* created : {"/recovered", "/raw/deeper", "/again", "/raw/recovered"})
        EXPECT_FALSE(std::filesystem::exists(folder + created)) << created;
    EXPECT_EQ(readFile(folder + "/raw/data.bak"), "bak");
}

TEST_F(FolderScanCommand, AnOrdinaryUserGetsWhatItMayReadAndNoError) {
    if (!lumbra::testing::runningAsRoot() || !lumbra::testing::haveProgram("setpriv"))
        GTEST_SKIP() << "running as an ordinary user needs root and setpriv";
    namespace fs = std::filesystem;
    const auto readable = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
    // Others may pass through the fixture's root but not list it. User 65534 is neither owner nor
    // group here, so the bits for others decide what it reaches.
    fs::permissions(fixture.root(), fs::perms::owner_all | fs::perms::others_exec);
    for (const std::string& path : {folder, folder + "/raw"}) fs::permissions(path, readable);
    for (const std::string& path : {folder + "/broken.jpg", folder + "/.profile", folder + "/raw/data.bak"})
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // A .bak file would be listed if it could be reached. Only the owner may enter its folder, so
    // the scan has to pass over it and still end with 0.
    plant(folder + "/locked/secret.bak", "private");
    fs::permissions(folder + "/locked", fs::perms::owner_all);
    const auto result = runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cliBinary(),
                                    "scan", folder},
                                   fixture.environment());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(lines(result.out), golden);
}

TEST_F(FolderScanCommand, ADestinationThatFillsUpEndsWithStatusOneAndStillListsWhatWasWritten) {
    // A tmpfs with room for one copy's inode and the manifest's: the other
    // copies and the report cannot be created. Each run gets a fresh volume.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string point = fixture.root() + "/small";
    std::filesystem::create_directories(point);
    auto mountSmall = [&] {
        // The five inodes go to the volume's root, out, Photos, broken.jpg and the manifest, which
        // leaves none for the folder Other.
        return runProgram({"mount", "-t", "tmpfs", "-o", "size=8m,nr_inodes=5", "tmpfs", point}).exitCode == 0;
    };
    if (!mountSmall()) GTEST_SKIP() << "cannot mount a tmpfs";
    const std::string out = point + "/out";
    const Outcome english = invoke({"scan", folder, "--out", out});
    // Read before the unmount, which takes the tmpfs and everything on it away.
    const auto manifest = lines(readFile(out + "/Lumbra-Manifest.csv"));
    runProgram({"umount", point});
    ASSERT_TRUE(mountSmall());
    auto turkishEnvironment = fixture.environment();
    turkishEnvironment["LANG"] = "tr_TR.UTF-8";
    turkishEnvironment["LANGUAGE"] = "tr";
    turkishEnvironment["LC_ALL"] = "tr_TR.UTF-8";
    // Both streams, to read the records' failure too.
    const auto turkish =
        runProgram({"sh", "-c", "exec \"$@\" 2>&1", "sh", cliBinary(), "scan", folder, "--out", out}, turkishEnvironment);
    runProgram({"umount", point});

    // The manifest was made with the first copy and lists it; the other
    // copies and the report, due at the end, found no inode left.
    EXPECT_EQ(english.status, 1);
    // No file counts as recovered, yet 100 B were written: they belong to the partial broken.jpg.
    // The two failures are data.bak and .profile.
    EXPECT_EQ(lines(english.out),
              std::vector<std::string>{"Recovered 0 file(s) (100 B) -> " + out + "; 1 partial, 2 failed"});
    // The header and one row, so neither failed copy got into the manifest.
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[1].rfind("\"broken.jpg\",\"Photos\",", 0), 0u) << manifest[1];
    EXPECT_TRUE(manifest[1].ends_with(",\"" + out + "/Photos/broken.jpg\"")) << manifest[1];
    // The third entry is spelled out as a std::string because a braced list in a loop needs
    // elements of one type, and the other two are concatenated strings.
    for (const std::string& named : {"data.bak: cannot create folder " + out + "/Other: No space left on device\n",
                                     ".profile: cannot create folder " + out + "/Other: No space left on device\n",
                                     std::string("The audit report was not written (")})
        EXPECT_NE(english.err.find(named), std::string::npos) << english.err;
    // The cause has to come through as the lack of space it is, not as a general read or write
    // failure.
    EXPECT_EQ(english.err.find("Input/output error"), std::string::npos) << english.err;

    EXPECT_EQ(turkish.exitCode, 1);
    const auto said = lines(turkish.out);
    // The same counts as in the English run, since the second volume started out as empty as the
    // first.
    EXPECT_NE(std::find(said.begin(), said.end(), "0 dosya kurtarıldı (100 B) -> " + out + "; 1 kısmi, 2 başarısız"),
              said.end())
        << turkish.out;
    // The records' failure is worded in the language too, not the writer's English.
    EXPECT_NE(turkish.out.find("Denetim raporu yazılamadı (" + out), std::string::npos) << turkish.out;
    EXPECT_NE(turkish.out.find(": Aygıtta yer kalmadı)."), std::string::npos) << turkish.out;
}

}  // namespace
