// The command-line tool and the engines stay free of Qt: only the kit's UI library links it.

#include <gtest/gtest.h>

#include <filesystem>

#include "IvraKit/System/ProcessRunner.hpp"

namespace ivra::ui {
namespace {

TEST(QtFreeCommandLineTool, LumbraCliLoadsNoQtLibrary) {
    const std::filesystem::path cli = LUMBRA_BINARY_DIR "/lumbra-cli";
    ASSERT_TRUE(std::filesystem::exists(cli)) << cli;
    const IvraProcessResult result = IvraProcessRunner::run("/usr/bin/ldd", {cli.string()}, std::nullopt, std::nullopt, true);
    ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    const std::string libraries = result.stdoutString();
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;  // ldd did list the libraries
    EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libGL"), std::string::npos) << libraries;
}

}  // namespace
}  // namespace ivra::ui
