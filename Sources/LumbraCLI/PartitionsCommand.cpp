/*
 * Lists the partitions of an image or device, one tab-separated line or JSON object each, or
 * passes the source on to the deep hunt when asked.
 */
#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"

namespace lumbra::cli {

namespace {
constexpr const char* partitionsUsage = "Usage: lumbra partitions <image-or-device> [--deep] [--json]";
}

int runPartitions(const Arguments& arguments, const Console& console) {
    const auto source = arguments.positional();
    if (!source) return console.usage(partitionsUsage);
    if (arguments.hasFlag("--deep")) return runDeepPartitionHunt(*source, arguments, console);
    // The temporary OpenedSource lives until the end of this full statement, so it still exists
    // while the scanner uses its descriptor.
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(OpenedSource(*source).fd());
    if (arguments.hasFlag("--json")) {
        ivra::json::Value list = ivra::json::Value::array();
        for (const auto& slice : slices) list.push_back(toJson(slice));
        return console.json(list);
    }
    for (const auto& slice : slices) {
        // Lengths are unsigned 64-bit; capping at INT64_MAX first keeps a value such as 2^64 - 1
        // from turning negative in the cast.
        const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(slice.byteLength, INT64_MAX));
        console.line(slice.scheme + "\t" + terminalSafe(slice.name) + "\toffset=" + std::to_string(slice.byteOffset) +
                     "\tsize=" + ivra::IvraByteFormatter::format(size));
    }
    return exitSuccess;
}

}  // namespace lumbra::cli
