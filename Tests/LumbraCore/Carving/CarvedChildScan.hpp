#pragma once
// A carving scan run in a child of the test program, its reads failing where
// the read-fault shim is told: the child (CarvedBadBlockChild, in
// CarvedBadBlockTests.cpp) prints one line per item found, read back here.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra::carving_test {

/// The variable that names the child's source; without it the child skips.
inline constexpr const char* carvedChildSourceVariable = "LUMBRA_CARVED_BAD_BLOCK_SOURCE";
/// Set (to anything): the child runs every content check where it is met.
inline constexpr const char* carvedChildChecksInLineVariable = "LUMBRA_CARVED_CHECKS_IN_LINE";

struct CarvedLine {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string integrity;
    std::string sha256;
};

inline std::vector<CarvedLine> carvedLines(const std::string& output) {
    std::vector<CarvedLine> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ITEM ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        CarvedLine item;
        fields >> item.offset >> item.length >> item.integrity >> item.sha256;
        found.push_back(item);
    }
    return found;
}

/// The items a scan of `source` finds with the shim at `shim` preloaded and
/// `environment` saying which reads fail; the child's output in `output`.
inline std::vector<CarvedLine> scanInChild(const std::string& shim, const std::string& source,
                                           std::map<std::string, std::string> environment,
                                           std::string* output = nullptr) {
    environment["LD_PRELOAD"] = shim;
    environment["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    environment[carvedChildSourceVariable] = source;
    const auto result = lumbra::testing::runProgram(
        {lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests", "--gtest_filter=CarvedBadBlockChild.*"},
        environment);
    if (output) *output = result.out;
    return carvedLines(result.out);
}

}  // namespace lumbra::carving_test
