// The root helper's installed path is configured once: the code that starts
// it and the polkit policy that authorizes it must name the same file, below
// the configured install prefix.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LumbraBuildInfo.hpp"

namespace {

TEST(InstallPaths, ThePolicyNamesTheHelperWhereTheBuildInstallsIt) {
    const std::string helper = lumbra::buildinfo::helperInstallPath;
    EXPECT_EQ(helper.rfind(std::string(lumbra::buildinfo::installPrefix) + "/", 0), 0u) << helper;
    EXPECT_TRUE(helper.ends_with("/lumbra/lumbra-open-helper")) << helper;

    const auto policy = std::filesystem::path(LUMBRA_BINARY_DIR) / "generated" / "polkit" /
                        "org.velloro.lumbra.open-helper.policy";
    std::ifstream file(policy);
    ASSERT_TRUE(file) << policy;
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + helper + "</annotate>"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find('@'), std::string::npos) << "a placeholder was left unfilled";
}

}  // namespace
