/*
 * Turns names into product identities and back through one slug table indexed by the enum value.
 * Exact lookup serves stored values, and JSON reading builds on it. Loose lookup first reduces a
 * name to a bare key, tries the former slugs and then hands the key to the exact lookup. Finding
 * the running app means trying its names in turn with the loose lookup until one is recognized.
 */
#include "IvraKit/Identity/IvraAppIdentity.hpp"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "IvraKit/Foundation/Unicode.hpp"

namespace ivra {

namespace {

// Indexed by `Case`, so the order must match the enum: `sarkon` has value 1 and its slug stands at
// index 1. Slugs are persisted through JSON, so changing one makes values already stored under it
// unreadable.
constexpr std::array<std::string_view, IvraAppIdentity::caseCount> slugs{
    "ostrel",   "sarkon",    "elvanti",  "quillane", "notavio",  "brevika",   "calendro", "tallomir", "scribelle",
    "vantora",  "mirolux",   "plennik",  "dorvessa", "kestrova", "faelbrook", "gridwell", "inkavar",  "tessaline",
    "pondrix",  "chartova",  "memolune", "ridgepad", "cardello", "fluvanta",  "sheafly",  "wordhaven", "orvinta",
    "fennick",  "tavelo",    "prismora", "camvello", "sondrel",  "viddara",   "pixolen",  "reelvane", "harmonet",
    "glintora", "framoss",   "echovale", "chromell", "podwyn",   "strobeck",  "mosaiva",  "tessul",   "pellix",
    "dravin",   "zantro",    "netharo",  "portavel", "cachemir", "fanwick",   "voltessa", "packrill", "shieldra",
    "keymora",  "routhel",   "bytenest", "cleanvar", "thermova", "pingrove",  "vaultane", "syncora",  "logmera",
    "diskalon", "wifarro",   "ampervale", "procyra", "tunnelix", "guardell",  "snapvik",  "clustrin", "lumbra",
    "dockmere", "firewell",  "bootrana", "uplinka",
};

// Former slugs that products were once published under.
constexpr std::array<std::pair<std::string_view, IvraAppIdentity::Case>, 5> legacyAliases{{
    {"sarkdock", IvraAppIdentity::sarkon},
    {"sarkontasks", IvraAppIdentity::sarkon},
    {"elvantiai", IvraAppIdentity::elvanti},
    {"tessuldisk", IvraAppIdentity::tessul},
    {"pellixram", IvraAppIdentity::pellix},
}};

// Empty components are skipped, so "a.b." gives "b". Text made only of dots, or empty text, comes
// back unchanged.
std::string_view lastNonEmptyComponent(std::string_view text) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
        if (end > start) last = text.substr(start, end - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return last.empty() ? text : last;
}

}  // namespace

const std::array<IvraAppIdentity, IvraAppIdentity::caseCount>& IvraAppIdentity::allCases() {
    static const std::array<IvraAppIdentity, caseCount> cases = []<std::size_t... index>(std::index_sequence<index...>) {
        // Relies on the enum values running from 0 without gaps; each index is cast straight to a
        // case.
        return std::array<IvraAppIdentity, caseCount>{IvraAppIdentity(static_cast<Case>(index))...};
    }(std::make_index_sequence<caseCount>());
    return cases;
}

std::optional<IvraAppIdentity> IvraAppIdentity::fromRawValue(std::string_view slug) {
    for (std::size_t index = 0; index < caseCount; ++index) {
        if (slugs[index] == slug) return IvraAppIdentity(static_cast<Case>(index));
    }
    return std::nullopt;
}

std::string_view IvraAppIdentity::rawValue() const { return slugs[value_]; }

std::optional<IvraAppIdentity> IvraAppIdentity::resolve(std::string_view name) {
    // "org.example.SarkDock" becomes "sarkdock", which the aliases map to `sarkon`. A key that
    // ends up empty matches neither table.
    const std::string key = unicode::alphanumericsOnly(unicode::lowercased(lastNonEmptyComponent(name)));
    for (const auto& [alias, identity] : legacyAliases) {
        if (alias == key) return IvraAppIdentity(identity);
    }
    return fromRawValue(key);
}

std::optional<IvraAppIdentity> IvraAppIdentity::resolveCurrent(const IvraBundleInfo& info) {
    for (const auto* candidate : {&info.bundleIdentifier, &info.displayName, &info.bundleName}) {
        if (!candidate->has_value()) continue;
        // A name that is present but not recognized does not end the search; the next one is
        // tried, and the process name comes last.
        if (const auto identity = resolve(**candidate)) return identity;
    }
    return resolve(info.processName);
}

std::optional<IvraAppIdentity> IvraAppIdentity::current() {
    // The other names stay absent, so only the process name is looked up.
    return resolveCurrent({.processName = program_invocation_short_name});
}

IvraAppIdentity IvraAppIdentity::fromJson(const json::Value& value) {
    if (!value.is_string()) throw json::JsonError("app identity: expected a string");
    const auto text = value.get<std::string>();
    // Aliases are not accepted here: "sarkdock" throws although `resolve` knows it.
    if (const auto identity = fromRawValue(text)) return *identity;
    throw json::JsonError("app identity: \"" + text + "\" is no product slug");
}

}  // namespace ivra
