#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/TestSupport.hpp"

namespace {

using ivra::IvraBinaryLocator;

class BinaryLocatorTest : public testing::Test {
protected:
    std::filesystem::path makeFile(const std::filesystem::path& relative, unsigned mode) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), mode);
        return path;
    }

    ivra::testing::ScratchFolder scratch_;
    const std::filesystem::path root_ = scratch_.path();
};

TEST_F(BinaryLocatorTest, SearchesBundleThenExtraFoldersAndSkipsNonExecutables) {
    makeFile("bundle/bin/tool", 0644);  // not executable: skipped
    const auto bundled = makeFile("bundle/tool", 0755);
    const auto extra = makeFile("extra/tool", 0755);
    EXPECT_EQ(IvraBinaryLocator::locate("tool", root_ / "bundle", {root_ / "extra"}), bundled);
    EXPECT_EQ(IvraBinaryLocator::locate("tool", std::nullopt, {root_ / "missing", root_ / "extra"}), extra);
    // A folder named like the tool is not an executable file.
    std::filesystem::create_directories(root_ / "dir" / "tool");
    EXPECT_EQ(IvraBinaryLocator::locate("tool", std::nullopt, {root_ / "dir", root_ / "extra"}), extra);
}

TEST_F(BinaryLocatorTest, SystemFoldersComeBeforePathAndNamesMustBePlain) {
    const auto onPath = makeFile("path/sh", 0755);
    makeFile("path/ivra-only-on-path", 0755);
    {
        ivra::testing::ScopedEnvironment path("PATH", "::" + (root_ / "path").string());
        EXPECT_NE(IvraBinaryLocator::locate("sh", std::nullopt), onPath);
        EXPECT_EQ(IvraBinaryLocator::locate("ivra-only-on-path", std::nullopt), root_ / "path" / "ivra-only-on-path");
    }

    for (const char* name : {"", ".", "..", "/bin/sh", "../sh", "bin/sh"}) {
        EXPECT_EQ(IvraBinaryLocator::locate(name, root_, {"/"}), std::nullopt) << name;
    }
    EXPECT_EQ(IvraBinaryLocator::locate("ivra-no-such-tool"), std::nullopt);
}

}  // namespace
