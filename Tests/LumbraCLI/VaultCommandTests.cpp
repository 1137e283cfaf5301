// `lumbra-cli vault` against a vault in a scratch data folder: its fixed
// lines, usage messages and statuses, the refused folders, and the command
// running in its own processes while another engine changes the same vault.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCLI/CliSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

using Outcome = lumbra::cli::testing::CliOutcome;

// Points the shared data folder at the scratch folder for the test's life.
class VaultHome {
public:
    VaultHome() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        setenv("XDG_DATA_HOME", (scratch.path() / "share").c_str(), 1);
    }
    ~VaultHome() {
        if (previous_) setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    fs::path vault() const { return scratch.path() / "share" / "Velloro" / "Lumbra" / "RecoveryVault"; }
    fs::path index() const { return vault() / "vault-index.json"; }
    fs::path folder(const std::string& name, int files) const {
        const fs::path folder = scratch.path() / "data" / name;
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) writeFile((folder / ("file" + std::to_string(i) + ".txt")).string(), name + std::to_string(i));
        return folder;
    }
    Outcome run(const std::vector<std::string>& arguments) const { return lumbra::cli::testing::invoke(arguments); }

    ScratchFolder scratch;

private:
    std::optional<std::string> previous_;
};

TEST(VaultCommand, StatusProtectAndSnapshotLines) {
    VaultHome home;
    const Outcome empty = home.run({"vault"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "Recovery Vault: 0 protected folder(s), 0 entry(ies), 0 deleted (restorable), 0 CoW clone(s)\n");
    EXPECT_TRUE(fs::is_directory(home.vault() / "blobs")) << "the command sets up the vault folders";

    const fs::path docs = home.folder("docs", 3);
    const Outcome protect = home.run({"vault", "protect", docs.string(), "--json"});
    EXPECT_EQ(protect.status, 0);
    EXPECT_EQ(protect.out, "Protected " + docs.string() + ": 3 cloned, 0 unchanged.\n");
    fs::remove(docs / "file0.txt");
    EXPECT_EQ(home.run({"vault", "SNAPSHOT"}).out, "Vault synced: 0 cloned, 2 unchanged.\n");
    EXPECT_EQ(home.run({"vault", "Status"}).out,
              "Recovery Vault: 1 protected folder(s), 3 entry(ies), 1 deleted (restorable), 0 CoW clone(s)\n");

    const Outcome json = home.run({"vault", "status", "--json"});
    EXPECT_EQ(json.status, 0);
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
    for (const Case& c : {Case{{"vault", "--json"}, vaultUsage}, Case{{"vault", "purge"}, vaultUsage},
                          Case{{"vault", "protect"}, "Usage: lumbra vault protect <folder>\n"},
                          Case{{"vault", "PROTECT", "--json"}, "Usage: lumbra vault protect <folder>\n"}}) {
        // "--json" in the folder's place is a folder that does not exist.
        const Outcome outcome = home.run(c.arguments);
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

    home.run({"vault", "protect", home.folder("kept", 1).string()});
    const std::string before = readFile(home.index().string());
    const fs::path file = home.folder("plain", 1) / "file0.txt";
    for (const std::string& refused : {std::string("/"), std::string(""), home.vault().string(), file.string(),
                                       (home.scratch.path() / "missing").string()}) {
        const Outcome outcome = home.run({"vault", "protect", refused});
        EXPECT_EQ(outcome.status, 1) << refused;
        EXPECT_EQ(outcome.out, "") << refused;
        EXPECT_EQ(outcome.err, "Error: Invalid path: " + refused + "\n");
        EXPECT_EQ(readFile(home.index().string()), before) << refused;
    }
}

TEST(VaultCommand, ConcurrentCommandsAndEngineLoseNothing) {
    VaultHome home;
    constexpr int folders = 8;
    std::vector<std::string> cliFolders, engineFolders;
    for (int i = 0; i < folders; ++i) {
        cliFolders.push_back(home.folder("cli" + std::to_string(i), 3).string());
        engineFolders.push_back(home.folder("engine" + std::to_string(i), 3).string());
    }
    std::string script = "set -e\n";
    for (const auto& folder : cliFolders) script += "\"$0\" vault protect '" + folder + "' >/dev/null\n";
    lumbra::testing::ProgramResult loop;
    std::thread commands([&] {
        loop = runProgram({"sh", "-c", script, std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"},
                          {{"XDG_DATA_HOME", (home.scratch.path() / "share").string()}});
    });
    {
        lumbra::RecoveryVaultEngine engine;  // loaded once, before most of the commands ran
        for (const auto& folder : engineFolders) {
            engine.addProtectedFolder(folder);
            engine.snapshotFolder(folder, 3000);
        }
    }
    commands.join();
    ASSERT_EQ(loop.exitCode, 0);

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
    EXPECT_EQ(captured.size(), static_cast<std::size_t>(2 * folders * 3));
    EXPECT_EQ(entries.size(), captured.size());
    std::set<std::string> onDisk;
    for (const auto& blob : fs::directory_iterator(home.vault() / "blobs")) onDisk.insert(blob.path().filename());
    EXPECT_EQ(onDisk, named) << "no blob is left unnamed";
}

}  // namespace
