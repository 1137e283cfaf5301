#pragma once
// Fixtures of the carved-file metadata tests, made by real tools
// (Tests/Data/metadata/make-fixtures.sh) into a private scratch folder, and
// the reference tools' answers to compare with.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra::metadata_test {

using Bytes = std::vector<std::uint8_t>;

/// The named fixture groups, made once for the test that holds this.
class MetadataFixtures {
public:
    MetadataFixtures(std::initializer_list<std::string> groups, std::initializer_list<std::string> tools) {
        for (const auto& tool : tools) {
            if (!testing::haveProgram(tool)) {
                missing_ = "needs " + tool + " (bash scripts/install-deps.sh metadata)";
                return;
            }
        }
        if (folder_.path().empty()) {
            missing_ = "no scratch folder";
            return;
        }
        std::vector<std::string> arguments = {"bash", std::string(LUMBRA_TEST_DATA_DIR) + "/metadata/make-fixtures.sh",
                                              folder_.path().string()};
        arguments.insert(arguments.end(), groups.begin(), groups.end());
        made_ = testing::runProgram(arguments).exitCode == 0;
    }

    /// Why the fixtures cannot be made here; empty when they can.
    const std::string& missingTool() const { return missing_; }
    bool made() const { return made_; }
    std::string path(const std::string& name) const { return folder_.file(name); }
    Bytes bytes(const std::string& name) const {
        const std::string text = testing::readFile(path(name));
        return Bytes(text.begin(), text.end());
    }
    std::filesystem::path folder() const { return folder_.path(); }

private:
    testing::ScratchFolder folder_;
    std::string missing_;
    bool made_ = false;
};

#define LUMBRA_REQUIRE_FIXTURES(fixtures)                                     \
    do {                                                                      \
        if (!(fixtures).missingTool().empty()) GTEST_SKIP() << (fixtures).missingTool(); \
        ASSERT_TRUE((fixtures).made()) << "make-fixtures.sh failed";         \
    } while (false)

/// The tool's standard output split into lines (without their line feeds).
inline std::vector<std::string> outputLines(const std::vector<std::string>& arguments) {
    const auto result = testing::runProgram(arguments);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        if (end == std::string::npos) end = result.out.size();
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// Writes PNG bytes into the folder and asks ImageMagick's identify for
/// "<width>x<height>"; empty when identify cannot read them.
inline std::string identifiedSize(const std::filesystem::path& folder, const std::string& name, const Bytes& png) {
    const std::string file = (folder / name).string();
    testing::writeFile(file, std::string(png.begin(), png.end()));
    const auto lines = outputLines({"identify", "-format", "%wx%h", file});
    return lines.empty() ? std::string() : lines.front();
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace lumbra::metadata_test
