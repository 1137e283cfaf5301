#pragma once
// The disk services' own URL scheme, "tessul": a link such as
// tessul://benchmark?path=/media/me/X asks a disk-utility front end to open
// one of its tools. Parsing performs nothing.

#include <optional>
#include <string>
#include <string_view>

namespace tessul {

struct DiskURLCommand {
    enum class Kind { inspectLocks, openBenchmark, openFlasher, ejectAll, openVaults, refresh };

    Kind kind = Kind::refresh;
    /// inspectLocks and openBenchmark: path; openFlasher: imagePath; none otherwise.
    std::optional<std::string> argument;

    static DiskURLCommand inspectLocks(std::optional<std::string> path) { return {Kind::inspectLocks, std::move(path)}; }
    static DiskURLCommand openBenchmark(std::optional<std::string> path) { return {Kind::openBenchmark, std::move(path)}; }
    static DiskURLCommand openFlasher(std::optional<std::string> imagePath) {
        return {Kind::openFlasher, std::move(imagePath)};
    }
    static DiskURLCommand ejectAll() { return {Kind::ejectAll, std::nullopt}; }
    static DiskURLCommand openVaults() { return {Kind::openVaults, std::nullopt}; }
    static DiskURLCommand refresh() { return {Kind::refresh, std::nullopt}; }

    /// Absent for text that is not a URL, a scheme other than "tessul" (any
    /// letter case) or an unknown host. Never throws.
    static std::optional<DiskURLCommand> parse(std::string_view url);

    friend bool operator==(const DiskURLCommand&, const DiskURLCommand&) = default;
};

}  // namespace tessul
