// The snapshots command where nothing is listed; the listing itself is tested
// on a real Btrfs volume with the snapshot engine.

#include <gtest/gtest.h>

#include <sstream>

#include "LumbraCLI/Dispatcher.hpp"

namespace {

TEST(SnapshotsCommand, PrintsTheEmptyLineOrAnEmptyArrayWithStatusZero) {
    const std::string missing = "/nonexistent/lumbra-snapshots-test";
    std::ostringstream out, err;
    EXPECT_EQ(lumbra::cli::runCommand({"SNAPSHOTS", missing}, out, err), 0);
    EXPECT_EQ(out.str(), "No local Btrfs snapshots found on " + missing + ".\n");
    EXPECT_EQ(err.str(), "");

    std::ostringstream jsonOut;
    EXPECT_EQ(lumbra::cli::runCommand({"snapshots", "--json", missing}, jsonOut, err), 0);
    EXPECT_EQ(jsonOut.str(), "[]\n");
}

}  // namespace
