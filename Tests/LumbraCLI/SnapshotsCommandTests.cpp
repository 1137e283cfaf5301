// The snapshots command where nothing is listed; the listing itself is tested
// on a real Btrfs volume with the snapshot engine.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "LumbraCLI/Dispatcher.hpp"

namespace {

TEST(SnapshotsCommand, AFolderWithoutSnapshotsPrintsTheEmptyLineOrAnEmptyArray) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    std::ostringstream out, err;
    // The command name is given in capitals here and in small letters below, so the two calls also
    // pin that its case does not matter.
    EXPECT_EQ(lumbra::cli::runCommand({"SNAPSHOTS", folder}, out, err), 0);
    EXPECT_EQ(out.str(), "No local Btrfs snapshots found on " + folder + ".\n");
    EXPECT_EQ(err.str(), "");

    std::ostringstream jsonOut;
    EXPECT_EQ(lumbra::cli::runCommand({"snapshots", "--json", folder}, jsonOut, err), 0);
    EXPECT_EQ(jsonOut.str(), "[]\n");
}

TEST(SnapshotsCommand, APathThatDoesNotExistIsAnInvalidPath) {
    // The second path runs through /proc/self/status, which is a file, so its lookup fails in
    // another way (not a directory) than a plain missing name; both must end in the same message.
    for (const std::string& missing : {std::string("/nonexistent/lumbra-snapshots-test"), std::string("/proc/self/status/x")}) {
        // With --json, a bad path still leaves the output empty: an "[]" there would read as a
        // folder without snapshots.
        for (const bool json : {false, true}) {
            std::ostringstream out, err;
            std::vector<std::string> arguments{"snapshots", missing};
            if (json) arguments.push_back("--json");
            EXPECT_EQ(lumbra::cli::runCommand(arguments, out, err), 1) << missing;
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), "Error: Invalid path: " + missing + "\n");
        }
    }
}

}  // namespace
