// Each root helper's installed path is configured once: the code that starts
// it and the polkit policy that authorizes it must name the same file, below
// the configured install prefix.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LumbraBuildInfo.hpp"

namespace {

TEST(InstallPaths, EachPolicyNamesItsHelperWhereTheBuildInstallsIt) {
    struct Case {
        std::string helper;
        const char* fileName;
        const char* policy;
    };
    const Case cases[] = {
        {lumbra::buildinfo::helperInstallPath, "lumbra-open-helper", "org.velloro.lumbra.open-helper.policy"},
        {lumbra::buildinfo::snapshotHelperInstallPath, "lumbra-snapshot-helper",
         "org.velloro.lumbra.snapshot-helper.policy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        EXPECT_EQ(c.helper.rfind(std::string(lumbra::buildinfo::installPrefix) + "/", 0), 0u) << c.helper;
        EXPECT_TRUE(c.helper.ends_with(std::string("/lumbra/") + c.fileName)) << c.helper;

        const auto policy = std::filesystem::path(LUMBRA_BINARY_DIR) / "generated" / "polkit" / c.policy;
        std::ifstream file(policy);
        ASSERT_TRUE(file) << policy;
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_NE(text.str().find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + c.helper + "</annotate>"),
                  std::string::npos)
            << text.str();
        EXPECT_EQ(text.str().find('@'), std::string::npos) << "a placeholder was left unfilled";
    }
}

}  // namespace
