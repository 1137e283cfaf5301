/*
 * Maps a URL of the app's scheme to a command: the host picks the kind, a query value gives the
 * argument, and nothing is opened or checked here.
 */
#include "LumbraCore/Services/RescueURLCommand.hpp"

#include <initializer_list>
#include <map>

#include "IvraKit/Foundation/UrlQuery.hpp"

namespace lumbra {

namespace {

// The order of `names` is the preference, not the order in the URL: scan?target=/a&path=/b gives
// /b. An empty value in the map counts as present, and a value with a NUL makes the search go on
// to the next name.
std::optional<std::string> firstPresent(const std::map<std::string, std::string>& values,
                                        std::initializer_list<const char*> names) {
    // A NUL byte cannot be part of a path: such a value names nothing.
    for (const char* name : names)
        if (auto it = values.find(name); it != values.end() && it->second.find('\0') == std::string::npos)
            return it->second;
    return std::nullopt;
}

}  // namespace

std::optional<RescueURLCommand> RescueURLCommand::parse(std::string_view text) {
    // Paths keep their bytes: a file name need not be UTF-8.
    const auto url = ivra::url::parseUrl(text, ivra::url::QueryValues::bytes);
    if (!url || !url->scheme || ivra::asciiLowercased(*url->scheme) != "lumbra") return std::nullopt;
    const std::string host = ivra::asciiLowercased(url->host.value_or(""));
    const auto values = ivra::url::queryValuesByLowercasedName(*url);

    if (host.empty() || host == "open") return open();
    // Without a usable path the scan command is still returned, with no argument.
    if (host == "scan" || host == "carve") return scan(firstPresent(values, {"path", "target"}));
    if (host == "snapshots" || host == "apfs") return snapshots(firstPresent(values, {"volume", "mount"}));
    if (host == "repair" || host == "fix") return repair(firstPresent(values, {"file", "path"}));
    if (host == "image" || host == "clone") return image(firstPresent(values, {"disk", "id"}));
    if (host == "scavenge" || host == "trash") return scavenge();
    return open();
}

}  // namespace lumbra
