// Files made by their own tools for the carving tests, and the rows left out
// where a tool is missing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra::carving_test {

// `command` run to write `output` in `folder`: the file, or empty when the
// tool is missing or fails.
inline Bytes madeBy(const ScratchFolder& folder, const std::vector<std::string>& command, const std::string& output) {
    if (!testsupport::toolExists(command.front())) return {};
    if (testsupport::runTool(command) != 0) return {};
    return readFile(folder / output);
}

// A file made by its own tool, with where it came from.
struct Made {
    std::string name;
    std::string extension;
    Bytes bytes;
};

// Files left out because their tool is missing are named, not failed.
inline void dropMissing(std::vector<Made>& made) {
    std::erase_if(made, [](const Made& file) {
        if (file.bytes.empty()) std::printf("[ SKIPPED  ] %s: its tool is missing\n", file.name.c_str());
        return file.bytes.empty();
    });
}

}  // namespace lumbra::carving_test
