#pragma once
// The "lumbra" URL scheme: links and other programs ask the app to open a
// tool, e.g. lumbra://scan?path=/home/me/card.img. Parsing performs nothing.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

struct RescueURLCommand {
    enum class Kind { scan, snapshots, repair, image, open, scavenge };

    Kind kind = Kind::open;
    /// scan: path; snapshots: volume; repair: filePath; image: diskID; none for open and scavenge.
    std::optional<std::string> argument;

    static RescueURLCommand scan(std::optional<std::string> path) { return {Kind::scan, std::move(path)}; }
    static RescueURLCommand snapshots(std::optional<std::string> volume) { return {Kind::snapshots, std::move(volume)}; }
    static RescueURLCommand repair(std::optional<std::string> filePath) { return {Kind::repair, std::move(filePath)}; }
    static RescueURLCommand image(std::optional<std::string> diskID) { return {Kind::image, std::move(diskID)}; }
    static RescueURLCommand open() { return {Kind::open, std::nullopt}; }
    static RescueURLCommand scavenge() { return {Kind::scavenge, std::nullopt}; }

    /// Absent only for text that is not a URL or whose scheme is not "lumbra"
    /// (any letter case). An unknown host opens the studio. Never throws.
    static std::optional<RescueURLCommand> parse(std::string_view url);

    friend bool operator==(const RescueURLCommand&, const RescueURLCommand&) = default;
};

}  // namespace lumbra
