// `lumbra-cli vault` against a vault in a scratch data folder: its fixed
// lines, usage messages and statuses, the refused folders, and the command
// running in its own processes while another engine changes the same vault.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCLI/CliSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Services/LoopVolume.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::testing::LoopVolume;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

using Outcome = lumbra::cli::testing::CliOutcome;

// Points the shared data folder at the scratch folder for the test's life.
class VaultHome {
public:
    VaultHome() {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not outlive a change to the variable.
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        setenv("XDG_DATA_HOME", (scratch.path() / "share").c_str(), 1);
    }
    // A variable that was unset is removed again, not left as an empty string. The body runs
    // before the members are destroyed, so the environment stops naming the scratch folder before
    // that folder's object goes.
    ~VaultHome() {
        if (previous_) setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    fs::path vault() const { return scratch.path() / "share" / "Velloro" / "Lumbra" / "RecoveryVault"; }
    fs::path index() const { return vault() / "vault-index.json"; }
    // The text of a file is the folder name followed by its index, so folder("docs", 3) writes
    // "docs0", "docs1" and "docs2", five bytes each. The byte totals expected from the status
    // command rest on this.
    fs::path folder(const std::string& name, int files) const {
        const fs::path folder = scratch.path() / "data" / name;
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) writeFile((folder / ("file" + std::to_string(i) + ".txt")).string(), name + std::to_string(i));
        return folder;
    }
    Outcome run(const std::vector<std::string>& arguments) const { return lumbra::cli::testing::invoke(arguments); }

    ScratchFolder scratch;

private:
    // Empty when the variable was not set before the test.
    std::optional<std::string> previous_;
};

TEST(VaultCommand, StatusProtectAndSnapshotLines) {
    VaultHome home;
    const Outcome empty = home.run({"vault"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "Recovery Vault: 0 protected folder(s), 0 entry(ies), 0 deleted (restorable), 0 CoW clone(s)\n");
    EXPECT_TRUE(fs::is_directory(home.vault() / "blobs")) << "the command sets up the vault folders";

    const fs::path docs = home.folder("docs", 3);
    // The flag is accepted after the folder, but protect still prints its plain line and not JSON.
    const Outcome protect = home.run({"vault", "protect", docs.string(), "--json"});
    EXPECT_EQ(protect.status, 0);
    EXPECT_EQ(protect.out, "Protected " + docs.string() + ": 3 cloned, 0 unchanged.\n");
    // Removing a source file does not remove its entry. The next snapshot sees two files, both
    // unchanged, while status still counts three entries and reports one of them as deleted.
    fs::remove(docs / "file0.txt");
    EXPECT_EQ(home.run({"vault", "SNAPSHOT"}).out, "Vault synced: 0 cloned, 2 unchanged.\n");
    EXPECT_EQ(home.run({"vault", "Status"}).out,
              "Recovery Vault: 1 protected folder(s), 3 entry(ies), 1 deleted (restorable), 0 CoW clone(s)\n");

    const Outcome json = home.run({"vault", "status", "--json"});
    EXPECT_EQ(json.status, 0);
    // Traced from the three five-byte files: 15 logical bytes in total, 2 entries still live after
    // file0.txt was removed, and 5 bytes retained for the deleted one.
    EXPECT_EQ(json.out,
              "{\n  \"apfsClonedCount\" : 0,\n  \"deletedEntriesCount\" : 1,\n  \"deletedRetainedBytes\" : 5,\n"
              "  \"liveProtectedCount\" : 2,\n  \"protectedFoldersCount\" : 1,\n  \"totalEntries\" : 3,\n"
              "  \"totalLogicalBytes\" : 15\n}\n");
}

TEST(VaultCommand, UsageMessagesAndRefusedFolders) {
    VaultHome home;
    const std::string vaultUsage = "Usage: lumbra vault <status|protect <folder>|snapshot> [--json]\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // A bare "vault" means status, but "vault --json" does not: the flag stands where the
    // sub-command belongs and gets the general usage text. A missing folder gets the narrower text
    // of protect.
    for (const Case& c : {Case{{"vault", "--json"}, vaultUsage}, Case{{"vault", "purge"}, vaultUsage},
                          Case{{"vault", "protect"}, "Usage: lumbra vault protect <folder>\n"},
                          Case{{"vault", "PROTECT", "--json"}, "Usage: lumbra vault protect <folder>\n"}}) {
        // "--json" in the folder's place is a folder that does not exist.
        const Outcome outcome = home.run(c.arguments);
        // Three arguments pick out PROTECT with --json. The flag has been taken as the folder, so
        // the command fails on a path with status 1 and not on its usage with status 2.
        if (c.arguments.size() == 3) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "Error: Invalid path: --json\n");
            continue;
        }
        EXPECT_EQ(outcome.status, 2) << c.arguments.back();
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_TRUE(fs::is_directory(home.vault() / "blobs")) << "made before the sub-command is checked";

    // One good folder is protected first, so that the index exists and has content that a refused
    // command could disturb.
    home.run({"vault", "protect", home.folder("kept", 1).string()});
    const std::string before = readFile(home.index().string());
    const fs::path file = home.folder("plain", 1) / "file0.txt";
    // The refused values are the root, an empty string, the vault itself, a regular file and a
    // missing folder. Protecting the vault would make it copy its own copies.
    for (const std::string& refused : {std::string("/"), std::string(""), home.vault().string(), file.string(),
                                       (home.scratch.path() / "missing").string()}) {
        const Outcome outcome = home.run({"vault", "protect", refused});
        EXPECT_EQ(outcome.status, 1) << refused;
        EXPECT_EQ(outcome.out, "") << refused;
        EXPECT_EQ(outcome.err, "Error: Invalid path: " + refused + "\n");
        // The index is compared byte for byte, so a refused folder may not even cause it to be
        // rewritten with other content.
        EXPECT_EQ(readFile(home.index().string()), before) << refused;
    }
}

TEST(VaultCommand, ConcurrentCommandsAndEngineLoseNothing) {
    VaultHome home;
    constexpr int folders = 8;
    // The two sets of folders do not overlap, so the right end state is simply their union,
    // whatever order the two sides ran in.
    std::vector<std::string> cliFolders, engineFolders;
    for (int i = 0; i < folders; ++i) {
        cliFolders.push_back(home.folder("cli" + std::to_string(i), 3).string());
        engineFolders.push_back(home.folder("engine" + std::to_string(i), 3).string());
    }
    // With "set -e" the first command that fails ends the script with its status, which the exit
    // code check after the join then sees.
    std::string script = "set -e\n";
    // In "sh -c script arg", the argument after the script becomes $0, here the path of
    // lumbra-cli. Each line starts a new process, so the commands share nothing with the engine
    // below but the files of the vault.
    for (const auto& folder : cliFolders) script += "\"$0\" vault protect '" + folder + "' >/dev/null\n";
    lumbra::testing::ProgramResult loop;
    // runProgram gives its result once the script has ended, so it runs on a second thread while
    // this one works the engine. The result is written there and may be read here only after the
    // join.
    std::thread commands([&] {
        loop = runProgram({"sh", "-c", script, std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"},
                          {{"XDG_DATA_HOME", (home.scratch.path() / "share").string()}});
    });
    {
        // What this engine holds in memory grows old as the commands write. If it saved that state
        // without taking in the index on disk, folders added by the commands would be lost.
        lumbra::RecoveryVaultEngine engine;  // loaded once, before most of the commands ran
        for (const auto& folder : engineFolders) {
            engine.addProtectedFolder(folder);
            engine.snapshotFolder(folder, 3000);
        }
    }
    commands.join();
    ASSERT_EQ(loop.exitCode, 0);

    // A new engine is opened after both sides are done, so the checks look at what reached the
    // disk and not at the memory of the engine that wrote it.
    const lumbra::RecoveryVaultEngine reader;
    const auto config = reader.currentConfig();
    std::set<std::string> protectedFolders(config.protectedFolders.begin(), config.protectedFolders.end());
    std::set<std::string> expectedFolders(cliFolders.begin(), cliFolders.end());
    expectedFolders.insert(engineFolders.begin(), engineFolders.end());
    EXPECT_EQ(protectedFolders, expectedFolders);

    const auto entries = reader.allEntries();
    std::set<std::string> captured, named;
    for (const auto& entry : entries) {
        captured.insert(entry.originalPath);
        named.insert(entry.vaultBlobName);
        EXPECT_TRUE(fs::exists(reader.blobURL(entry))) << entry.originalPath;
    }
    // Two groups of 8 folders with 3 files each give 48 different paths. The next check, that
    // there are as many entries as paths, shows that no file was recorded twice.
    EXPECT_EQ(captured.size(), static_cast<std::size_t>(2 * folders * 3));
    EXPECT_EQ(entries.size(), captured.size());
    // The loop above has shown that the copy of each entry exists. Comparing the two sets adds the
    // other direction: a file in blobs that no entry names would make them differ.
    std::set<std::string> onDisk;
    for (const auto& blob : fs::directory_iterator(home.vault() / "blobs")) onDisk.insert(blob.path().filename());
    EXPECT_EQ(onDisk, named) << "no blob is left unnamed";
}

TEST(VaultCommand, CaptureLinesNameWhatWasNotKept) {
    struct Case {
        const char* what;
        std::vector<std::string> badNames;  ///< files whose names are not UTF-8
        bool oneFileTooLarge;
        std::string expectedTail;  ///< after "<folder>/" in the first named line
        int status;
    };
    // The byte 0xFF does not occur in valid UTF-8, though Linux allows it in a file name. The
    // command prints it as the four characters \xFF, so its own output stays readable text.
    const std::string badName = "bad\xff.txt";
    // The status depends on the cause: names that are not UTF-8 give 1, while a file over the
    // limit is named in the output and leaves the status at 0.
    for (const Case& c :
         {Case{"a name that is not UTF-8", {badName}, false, "bad\\xFF.txt (name is not valid UTF-8)\n", 1},
          Case{"a file over the per-file limit", {}, true,
               "big.bin (over the per-file limit (1048577 bytes, limit 1048576))\n", 0},
          Case{"more than five", {"1\xff", "2\xff", "3\xff", "4\xff", "5\xff", "6\xff", "7\xff"}, false, "", 1}}) {
        SCOPED_TRACE(c.what);
        VaultHome home;
        const fs::path docs = home.folder("docs", 1);
        for (const std::string& name : c.badNames) writeFile((docs / name).string(), "x");
        // The limit is set through an engine, yet it is a separate command that reports it, so it
        // must have been stored in the vault. The file is one byte larger: 1,048,577 against
        // 1,048,576.
        if (c.oneFileTooLarge) {
            lumbra::RecoveryVaultEngine engine;
            engine.updateRetentionLimits(std::nullopt, 1'048'576, std::nullopt);
            writeFile((docs / "big.bin").string(), std::string(1'048'577, 'b'));
        }
        const std::size_t notKept = c.badNames.size() + (c.oneFileTooLarge ? 1 : 0);
        const Outcome protect = home.run({"vault", "protect", docs.string()});
        EXPECT_EQ(protect.status, c.status);
        // The one file cloned is file0.txt from the helper. Files that were not kept are counted
        // apart and do not stop the others from being captured.
        const std::string first = "Protected " + docs.string() + ": 1 cloned, 0 unchanged, " +
                                  std::to_string(notKept) + " not kept.\n";
        EXPECT_TRUE(protect.out.starts_with(first)) << protect.out;
        // The case with seven names has no expected tail, since the order in which a folder lists
        // its files is not fixed; its lines are counted below instead.
        if (!c.expectedTail.empty()) {
            EXPECT_EQ(protect.out, first + "  not kept: " + docs.string() + "/" + c.expectedTail);
        }
        // At most five files are named and the rest are summed up: with 7 not kept, five lines and
        // then "and 2 more".
        if (notKept > 5) {
            EXPECT_TRUE(protect.out.ends_with("  and 2 more not kept.\n")) << protect.out;
            std::size_t named = 0;
            for (std::size_t at = protect.out.find("  not kept: "); at != std::string::npos;
                 at = protect.out.find("  not kept: ", at + 1))
                ++named;
            EXPECT_EQ(named, 5u);
        }
        // The index still takes what comes later.
        writeFile((docs / "later.txt").string(), "later");
        // file0.txt is the one unchanged and later.txt the one cloned. The files left out the
        // first time are tried and counted again.
        const Outcome sync = home.run({"vault", "snapshot"});
        EXPECT_TRUE(sync.out.starts_with("Vault synced: 1 cloned, 1 unchanged, " + std::to_string(notKept) +
                                         " not kept.\n"))
            << sync.out;
        // Two entries, file0.txt and later.txt: a file that was not kept leaves no entry behind.
        EXPECT_EQ(lumbra::RecoveryVaultEngine().allEntries().size(), 2u);
    }
}

TEST(VaultCommand, AnUnreadableIndexIsSaidByEveryCommandUntilItIsMovedAway) {
    VaultHome home;
    const fs::path docs = home.folder("docs", 2);
    EXPECT_EQ(home.run({"vault", "protect", docs.string()}).status, 0);
    // The text is not valid JSON, so the index cannot be parsed, though the copies in blobs are
    // untouched.
    writeFile(home.index().string(), "{ damaged");

    // The first command to meet the damaged index moves it aside. It still prints its line, with
    // zeros because no entry could be read, and the status of 1 together with the warning tells
    // this from a vault that is really empty.
    const Outcome status = home.run({"vault", "status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out, "Recovery Vault: 0 protected folder(s), 0 entry(ies), 0 deleted (restorable), 0 CoW clone(s)\n");
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(home.vault()))
        if (item.path().filename().string().starts_with("vault-index.json.unreadable-")) aside.push_back(item.path());
    // Exactly one file must match, and the test has to stop here otherwise, because front() is
    // used from here on and needs an element.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(status.err.starts_with("Warning: The Recovery Vault index could not be read (")) << status.err;
    EXPECT_NE(status.err.find("it was set aside as " + aside.front().string()), std::string::npos) << status.err;
    EXPECT_EQ(readFile(aside.front().string()), "{ damaged");

    // These commands no longer meet a damaged index, yet they go on failing with 1 and naming the
    // same file. The warning therefore follows from the set-aside file being in the vault, not
    // from a new failure to read.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"vault", "status", "--json"}, std::vector<std::string>{"vault", "snapshot"},
          std::vector<std::string>{"vault", "protect", docs.string()}}) {
        const Outcome outcome = home.run(arguments);
        EXPECT_EQ(outcome.status, 1) << arguments[1];
        EXPECT_NE(outcome.err.find("set aside as " + aside.front().string()), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(readFile(aside.front().string()), "{ damaged") << "never overwritten";

    // Taking the set-aside file out of the vault is the step that ends the warning. Nothing else
    // is changed before the next command succeeds.
    fs::rename(aside.front(), home.scratch.path() / "kept-index.json");
    const Outcome settled = home.run({"vault", "status"});
    EXPECT_EQ(settled.status, 0);
    EXPECT_EQ(settled.err, "");
}

// A capture killed by SIGKILL leaves copies that no index names; the next
// capture removes them and nothing else.
TEST(VaultCommand, ACaptureKilledMidwayLeavesNoUnnamedCopyAfterTheNextOne) {
    VaultHome home;
    const fs::path big = home.scratch.path() / "data" / "big";
    fs::create_directories(big);
    // One file is 4 MiB and there are a hundred of them, so the capture has some 400 MiB to work
    // through and can be caught in the middle.
    const std::string chunk(4 << 20, 'k');
    for (int i = 0; i < 100; ++i) {
        std::string bytes = chunk;
        // The numbers 10000000 to 10000099 all have eight digits, so each replaces exactly eight
        // bytes and the file keeps its size.
        bytes.replace(0, 8, std::to_string(10'000'000 + i));  // no two alike
        writeFile((big / ("file" + std::to_string(i) + ".bin")).string(), bytes);
    }
    const std::string cli = std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli";
    const std::string share = (home.scratch.path() / "share").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("XDG_DATA_HOME", share.c_str(), 1);
        // The output of the child is sent to /dev/null so that it does not mix with the lines of
        // the test run.
        if (FILE* devNull = fopen("/dev/null", "w")) dup2(fileno(devNull), STDOUT_FILENO);
        execl(cli.c_str(), cli.c_str(), "vault", "protect", big.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the parent, and keeps the child from going on into the rest of
        // the test.
        _exit(127);
    }
    const auto copies = [&] {
        // The blobs folder does not exist until the child has made it. With an error code the
        // iterator then starts at its end and the count is 0, where the other constructor would
        // throw.
        std::error_code ignored;
        std::size_t count = 0;
        for (auto it = fs::directory_iterator(home.vault() / "blobs", ignored); it != fs::directory_iterator(); ++it)
            ++count;
        return count;
    };
    // A child that writes no copy would otherwise keep the loop below waiting without end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Killed as soon as the first copy lands: with 99 still to go, a busy machine that
    // delays this loop cannot let the capture finish first.
    while (copies() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(child, SIGKILL);
    int wait = 0;
    // The child is gone once waitpid returns, so the number of copies counted from here on no
    // longer changes under the test.
    waitpid(child, &wait, 0);
    // This also fails when the program could not be started, since the child then exits with 127
    // and is not ended by a signal.
    ASSERT_TRUE(WIFSIGNALED(wait)) << "the capture ended before it could be killed";
    const lumbra::RecoveryVaultEngine afterKill;
    // Counted after an engine has been opened on the vault: opening it leaves the copies where
    // they are, and it is the next capture that clears them.
    const std::size_t left = copies();
    EXPECT_GE(left, 1u);
    EXPECT_TRUE(afterKill.allEntries().empty()) << "the killed capture recorded nothing";
    std::cout << "[ INFO     ] " << left << " copies left by the killed capture\n";

    const Outcome next = home.run({"vault", "snapshot"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    // The snapshot is given no folder, so finding 100 files shows that the killed command had
    // saved the protected folder before it copied. None is unchanged, because no entry had been
    // recorded.
    EXPECT_EQ(next.out, "Vault synced: 100 cloned, 0 unchanged.\n");
    const lumbra::RecoveryVaultEngine reader;
    std::set<std::string> named;
    for (const auto& entry : reader.allEntries()) named.insert(entry.vaultBlobName);
    std::set<std::string> onDisk;
    for (const auto& blob : fs::directory_iterator(home.vault() / "blobs")) onDisk.insert(blob.path().filename());
    EXPECT_EQ(onDisk, named);
    EXPECT_EQ(named.size(), 100u);
}

// Twelve files of 6 MiB into a vault on a 64 MiB volume: the volume fills
// during the capture, and every file that did not fit is named.
TEST(VaultCommand, AVaultThatFillsItsDiskNamesEveryFileNotKept) {
    for (const std::string type : {"ext4", "btrfs"}) {
        SCOPED_TRACE(type);
        ScratchFolder scratch;
        // 64 MiB is below Btrfs's smallest volume unless data and metadata share groups.
        const LoopVolume volume(type, scratch.path(), 64ull << 20,
                                type == "btrfs" ? std::vector<std::string>{"-q", "-f", "-M"}
                                                : std::vector<std::string>{"-q", "-F"});
        // Only this file system is passed over when its volume cannot be made. GTEST_SKIP would
        // leave the whole test and drop the other one too.
        if (!volume.why().empty()) {
            std::cout << "[  SKIPPED ] " << type << ": " << volume.why() << "\n";
            continue;
        }
        VaultHome home;
        // This replaces the setting made by VaultHome, whose destructor still puts the first value
        // back. The vault now lies on the small volume while the source files stay in the scratch
        // folder, so the copies alone fill it. home.vault() does not name this vault.
        setenv("XDG_DATA_HOME", (volume.path() / "share").c_str(), 1);
        const fs::path docs = home.scratch.path() / "data" / "docs";
        fs::create_directories(docs);
        // Twelve files of 6 MiB are 72 MiB, more than the 64 MiB volume, so at least one cannot
        // fit. Each is filled with its own letter, from a to l.
        for (int i = 0; i < 12; ++i) {
            std::string bytes(6 << 20, static_cast<char>('a' + i));
            writeFile((docs / ("part" + std::to_string(i) + ".bin")).string(), bytes);
        }
        // Checks one capture and returns how many files the vault holds after it. The first
        // capture reports these as cloned and a later one as unchanged, so the flag chooses which
        // of the two numbers must be zero.
        const auto check = [&](const Outcome& outcome, const std::string& lead, bool first) -> int {
            EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
            int cloned = -1, unchanged = -1, notKept = -1;
            const std::string head = outcome.out.substr(0, outcome.out.find('\n'));
            if (!head.starts_with(lead) ||
                std::sscanf(head.c_str() + lead.size(), "%d cloned, %d unchanged, %d not kept.", &cloned, &unchanged,
                            &notKept) != 3) {
                // The failure is added by hand because the ASSERT macros return without a value,
                // which a lambda returning int does not allow. The result of -1 is no possible
                // count.
                ADD_FAILURE() << "unexpected line: " << head;
                return -1;
            }
            // Each of the twelve files must be accounted for, either kept or counted as not kept:
            // 9 cloned, for example, would need 3 not kept.
            EXPECT_EQ((first ? cloned : unchanged) + notKept, 12) << head;
            EXPECT_EQ(first ? unchanged : cloned, 0) << head;
            EXPECT_GE(notKept, 1) << head;
            std::size_t named = 0;
            for (std::size_t at = outcome.out.find("  not kept: "); at != std::string::npos;
                 at = outcome.out.find("  not kept: ", at + 1))
                ++named;
            EXPECT_EQ(named, std::min<std::size_t>(5, static_cast<std::size_t>(notKept)));
            if (notKept > 5) {
                EXPECT_NE(outcome.out.find("  and " + std::to_string(notKept - 5) + " more not kept."), std::string::npos);
            }
            std::cout << "[ INFO     ] " << type << ": " << head << "\n";
            return first ? cloned : unchanged;
        };
        const Outcome protect = home.run({"vault", "protect", docs.string()});
        const int kept = check(protect, "Protected " + docs.string() + ": ", true);
        EXPECT_NE(protect.out.find("(no space left for the vault's copy)"), std::string::npos) << protect.out;
        // The next capture, with no byte free, still names them.
        EXPECT_EQ(check(home.run({"vault", "snapshot"}), "Vault synced: ", false), kept);

        const fs::path vault = volume.path() / "share" / "Velloro" / "Lumbra" / "RecoveryVault";
        // The engine finds the vault on the volume because XDG_DATA_HOME still points there.
        const lumbra::RecoveryVaultEngine reader;
        std::set<std::string> named;
        for (const auto& entry : reader.allEntries()) {
            named.insert(entry.vaultBlobName);
            // Size and content are both compared with the source, so a copy cut short by the full
            // disk could not pass as an entry.
            EXPECT_EQ(fs::file_size(reader.blobURL(entry)), 6u << 20) << "no partial copy is listed";
            EXPECT_EQ(readFile(reader.blobURL(entry).string()), readFile(entry.originalPath));
        }
        std::set<std::string> onDisk;
        for (const auto& blob : fs::directory_iterator(vault / "blobs")) onDisk.insert(blob.path().filename());
        EXPECT_EQ(onDisk, named) << "no partial copy is left behind";
        EXPECT_EQ(named.size(), static_cast<std::size_t>(kept));
        // findmnt succeeds only if the volume is still mounted at this path. Otherwise the files
        // checked above could have been in the plain folder beneath it.
        EXPECT_TRUE(runProgram({"findmnt", "-n", volume.path().string()}).exitCode == 0);
    }
}

}  // namespace
