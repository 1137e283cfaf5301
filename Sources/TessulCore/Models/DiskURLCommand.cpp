/*
 * Turns a tessul link into a command value. The lower-cased host picks the tool and its aliases,
 * and query values become the argument.
 */
#include "TessulCore/Models/DiskURLCommand.hpp"

#include <map>

#include "IvraKit/Foundation/UrlQuery.hpp"

namespace tessul {

namespace {

// Returns nothing for a missing name but keeps an empty value; the map's keys are lower-cased, so
// name must be too.
std::optional<std::string> valueOf(const std::map<std::string, std::string>& values, const char* name) {
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::optional<DiskURLCommand> DiskURLCommand::parse(std::string_view text) {
    const auto url = ivra::url::parseUrl(text);
    if (!url || !url->scheme || ivra::asciiLowercased(*url->scheme) != "tessul") return std::nullopt;
    const std::string host = ivra::asciiLowercased(url->host.value_or(""));
    const auto values = ivra::url::queryValuesByLowercasedName(*url);

    if (host == "eject-all" || host == "ejectall") return ejectAll();
    if (host == "locks" || host == "unlock") return inspectLocks(valueOf(values, "path"));
    if (host == "benchmark" || host == "speed") return openBenchmark(valueOf(values, "path"));
    if (host == "flash" || host == "flasher") {
        // The presence of image decides, and path is only the fallback: flash?path=/b&image=/a
        // gives /a.
        auto image = valueOf(values, "image");
        return openFlasher(image ? image : valueOf(values, "path"));
    }
    if (host == "vault" || host == "vaults") return openVaults();
    // A link with no host at all counts as refresh.
    if (host == "refresh" || host == "drives" || host.empty()) return refresh();
    return std::nullopt;
}

}  // namespace tessul
