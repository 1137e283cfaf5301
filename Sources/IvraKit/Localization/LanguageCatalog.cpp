/*
 * Reads language files, merges them into one catalog per language and looks texts up in it. A load
 * walks the folders from lowest to highest priority, so later entries replace earlier ones, and
 * then builds a LoadedLanguageCatalog. That constructor compiles the templates and groups them by
 * the first or last characters of their source, so a lookup tries only a few of them. Custom packs
 * take a separate path that throws on bad input, where catalog loading skips the file.
 */
#include "IvraKit/Localization/LanguageCatalog.hpp"

#include <algorithm>
#include <cstdlib>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/Resources.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraLocalizationStore.hpp"
#include "LumbraBuildInfo.hpp"

namespace ivra {

namespace {

// A whole language's texts are well under 1 MiB, compressed or not.
constexpr std::uint64_t languagePackByteLimit = 16ULL * 1024 * 1024;

// The offsets must be in ascending order, as binary_search requires.
bool isBoundary(const std::vector<std::size_t>& boundaries, std::size_t offset) {
    return std::binary_search(boundaries.begin(), boundaries.end(), offset);
}

// The first occurrence of `needle` in text[from, to) that starts and ends on
// character boundaries (so "e" never matches the base of "é" written as e + accent).
std::optional<std::size_t> findWholeCharacters(std::string_view text, std::string_view needle, std::size_t from,
                                               std::size_t to, const std::vector<std::size_t>& boundaries) {
    // After a rejected hit the search moves on by one byte, not by the needle's length, so an
    // overlapping occurrence that does sit on boundaries is still found.
    for (std::size_t at = text.find(needle, from); at != std::string_view::npos && at + needle.size() <= to;
         at = text.find(needle, at + 1)) {
        if (isBoundary(boundaries, at) && isBoundary(boundaries, at + needle.size())) return at;
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> stringMap(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::string> map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // One value that is not a string rejects the whole object. Callers rely on this to tell a
        // flat map of texts from a pack, whose "strings" member is an object.
        if (!it.value().is_string()) return std::nullopt;
        map.emplace(it.key(), it.value().get<std::string>());
    }
    return map;
}

std::optional<json::Value> parseQuietly(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

bool hasLzfseExtension(const std::filesystem::path& file) {
    return asciiLowercased(file.extension().string()) == ".lzfse";
}

// LZFSE has no decoder on this system; such files always fail here, and the
// plain ".json" beside them is used instead.
std::optional<std::string> decompressLzfse(const std::string& /*compressed*/, std::string* error) {
    if (error) *error = "LZFSE decompression is not available on this system";
    return std::nullopt;
}

}  // namespace

// ---- IvraLocalizationPack

std::optional<IvraLocalizationPack> IvraLocalizationPack::fromJson(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    IvraLocalizationPack pack;
    auto member = [&](const char* key) -> const json::Value* {
        const auto it = value.find(key);
        // A JSON null counts as an absent key, so the field keeps its default instead of making
        // the document invalid.
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };
    // Each key is paired with a pointer to the field it fills, so the three text fields share one
    // type check.
    for (auto [key, field] : {std::pair{"code", &pack.code}, std::pair{"nativeName", &pack.nativeName},
                              std::pair{"englishName", &pack.englishName}}) {
        if (const json::Value* found = member(key)) {
            if (!found->is_string()) return std::nullopt;
            *field = found->get<std::string>();
        }
    }
    if (const json::Value* found = member("isRTL")) {
        if (!found->is_boolean()) return std::nullopt;
        pack.isRTL = found->get<bool>();
    }
    for (auto [key, field] : {std::pair{"strings", &pack.strings}, std::pair{"templates", &pack.templates}}) {
        if (const json::Value* found = member(key)) {
            auto map = stringMap(*found);
            if (!map) return std::nullopt;
            *field = std::move(*map);
        }
    }
    return pack;
}

json::Value IvraLocalizationPack::toJson() const {
    return json::Value{{"code", code},       {"nativeName", nativeName}, {"englishName", englishName},
                       {"isRTL", isRTL},     {"strings", strings},       {"templates", templates}};
}

// ---- CompiledTemplate

std::optional<CompiledTemplate> CompiledTemplate::compile(std::string_view source, std::string_view target) {
    if (target.empty()) return std::nullopt;
    CompiledTemplate compiled;
    std::size_t cursor = 0;
    for (std::size_t n = 0;; ++n) {
        // Placeholders must appear in the source in rising order, because each search starts after
        // the previous token. "Deleted {0} files" yields the literals "Deleted " and " files", and
        // the search for "{1}" ends the loop.
        const std::string token = "{" + std::to_string(n) + "}";
        const std::size_t found = source.find(token, cursor);
        if (found == std::string_view::npos) break;
        compiled.sourceLiterals_.emplace_back(source.substr(cursor, found - cursor));
        cursor = found + token.size();
    }
    if (compiled.sourceLiterals_.empty()) return std::nullopt;
    // The text after the last placeholder is added even when empty, so there is one literal more
    // than there are placeholders. apply() depends on this for its first and last literal.
    compiled.sourceLiterals_.emplace_back(source.substr(cursor));
    for (const auto& literal : compiled.sourceLiterals_) compiled.literalWeight_ += unicode::graphemeCount(literal);
    // A bare "{0}" has two empty literals and weight 0; it would match every text.
    if (compiled.literalWeight_ < 2) return std::nullopt;
    compiled.targetTemplate_ = std::string(target);
    return compiled;
}

std::optional<std::string> CompiledTemplate::apply(std::string_view text) const {
    const auto boundaries = unicode::graphemeBoundaries(text);
    // Cheap early exit: a text with fewer characters than the literals together cannot contain
    // them all.
    if (boundaries.size() - 1 < literalWeight_) return std::nullopt;
    const std::string& first = sourceLiterals_.front();
    const std::string& last = sourceLiterals_.back();
    // The boundary check stops a literal from ending inside a character, for instance just before
    // a combining accent.
    if (!first.empty() && !(text.substr(0, first.size()) == first && isBoundary(boundaries, first.size())))
        return std::nullopt;
    if (!last.empty() && !(text.size() >= last.size() && text.substr(text.size() - last.size()) == last &&
                           isBoundary(boundaries, text.size() - last.size())))
        return std::nullopt;
    const std::size_t regionStart = first.size();
    // Keeps the first and last literal from overlapping in the text, and keeps the unsigned
    // subtraction below from wrapping.
    if (text.size() < last.size() || text.size() - last.size() < regionStart) return std::nullopt;
    const std::size_t regionEnd = text.size() - last.size();

    std::vector<std::string_view> captures;
    std::size_t cursor = regionStart;
    // Middle literals are matched from left to right at their earliest position. With "{0} of {1}
    // files" and "3 of 10 files" the region is bytes 0 to 7, " of " is found at 1, "3" is captured
    // and the cursor moves to 5. What remains, bytes 5 to 7, becomes the capture "10".
    for (std::size_t i = 1; i + 1 < sourceLiterals_.size(); ++i) {
        const std::string& literal = sourceLiterals_[i];
        if (literal.empty()) return std::nullopt;  // adjacent placeholders cannot be told apart
        const auto found = findWholeCharacters(text, literal, cursor, regionEnd, boundaries);
        // A literal right at the cursor would leave an empty capture, and a placeholder has to
        // stand for at least one character.
        if (!found || *found == cursor) return std::nullopt;
        captures.push_back(text.substr(cursor, *found - cursor));
        cursor = *found + literal.size();
    }
    // The last placeholder must not be empty either.
    if (cursor >= regionEnd) return std::nullopt;
    captures.push_back(text.substr(cursor, regionEnd - cursor));

    // One pass over the target: text that came from a capture is never scanned
    // again, so a captured "{1}" stays as the user wrote it.
    std::string result;
    const std::string& target = targetTemplate_;
    for (std::size_t at = 0; at < target.size();) {
        if (target[at] == '{') {
            const std::size_t close = target.find('}', at + 1);
            if (close != std::string::npos && close > at + 1) {
                const std::string_view digits = std::string_view(target).substr(at + 1, close - at - 1);
                // Accepts "{0}" and "{12}" but not "{01}" or "{x}". The limit of nine digits keeps
                // the number within the range of std::stoul, so the conversion cannot throw.
                const bool canonical = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                                       (digits.size() == 1 || digits.front() != '0') && digits.size() <= 9;
                if (canonical) {
                    const std::size_t index = static_cast<std::size_t>(std::stoul(std::string(digits)));
                    // An index without a capture falls through and is copied as written: with two
                    // captures, "{5}" stays "{5}" in the result.
                    if (index < captures.size()) {
                        result.append(captures[index]);
                        at = close + 1;
                        continue;
                    }
                }
            }
        }
        // Copying byte by byte keeps multi-byte characters whole, since '{' and '}' never occur
        // inside a UTF-8 sequence.
        result.push_back(target[at]);
        ++at;
    }
    return result;
}

// ---- LoadedLanguageCatalog

LoadedLanguageCatalog::LoadedLanguageCatalog(std::unordered_map<std::string, std::string> strings,
                                             const std::map<std::string, std::string>& templates)
    : strings_(std::move(strings)) {
    for (const auto& [source, target] : templates) {
        auto compiled = CompiledTemplate::compile(source, target);
        // A template that does not compile is dropped alone; the others still load.
        if (!compiled) continue;
        const std::string& first = compiled->sourceLiterals().front();
        const std::string& last = compiled->sourceLiterals().back();
        // Templates are filed under up to three characters of their first literal, or of the last
        // one when the first is too short. If both have fewer than two characters, as in "{0} of
        // {1}", the template enters neither index and is never tried.
        if (unicode::graphemeCount(first) >= 2) {
            byPrefix_[unicode::graphemePrefix(first, 3)].push_back(std::move(*compiled));
        } else if (unicode::graphemeCount(last) >= 2) {
            bySuffix_[unicode::graphemeSuffix(last, 3)].push_back(std::move(*compiled));
        }
    }
    // Within a group the template with the most literal text goes first. "Deleted {0} files"
    // (weight 14) must be tried before "Deleted {0}" (weight 8), which would otherwise match the
    // same text and capture "3 files". The stable sort keeps equal weights in the map's source
    // order, so the result does not vary between runs.
    const auto heaviestFirst = [](const CompiledTemplate& a, const CompiledTemplate& b) {
        return a.literalWeight() > b.literalWeight();
    };
    for (auto* index : {&byPrefix_, &bySuffix_})
        for (auto& [affix, list] : *index) std::stable_sort(list.begin(), list.end(), heaviestFirst);
}

// One shared instance stands for every language without texts, so callers get a valid pointer and
// need no null check.
const std::shared_ptr<const LoadedLanguageCatalog>& LoadedLanguageCatalog::empty() {
    static const std::shared_ptr<const LoadedLanguageCatalog> catalog = std::make_shared<LoadedLanguageCatalog>();
    return catalog;
}

std::optional<std::string> LoadedLanguageCatalog::applyFirst(const TemplateIndex& index, const std::string& affix,
                                                             std::string_view text) {
    const auto it = index.find(affix);
    if (it == index.end()) return std::nullopt;
    for (const auto& candidate : it->second)
        if (auto translated = candidate.apply(text)) return translated;
    return std::nullopt;
}

std::optional<std::string> LoadedLanguageCatalog::lookup(std::optional<std::string_view> key,
                                                         std::string_view en) const {
    if (key && !strings_.empty()) {
        if (const auto it = strings_.find(std::string(*key)); it != strings_.end()) return it->second;
    }
    if (const auto it = strings_.find(std::string(en)); it != strings_.end()) return it->second;
    if (byPrefix_.empty() && bySuffix_.empty()) return std::nullopt;
    // A template needs two literal characters and at least one captured one, so a text of one or
    // two characters cannot match.
    if (unicode::graphemeCount(en) <= 2) return std::nullopt;
    if (!byPrefix_.empty()) {
        // The group for three characters holds longer first literals and is tried first. The group
        // for two holds templates whose first literal is exactly two characters long.
        for (std::size_t length : {3, 2})
            if (auto found = applyFirst(byPrefix_, unicode::graphemePrefix(en, length), en)) return found;
    }
    if (!bySuffix_.empty()) {
        // Same order for the suffix groups, reached only when no prefix template matched.
        for (std::size_t length : {3, 2})
            if (auto found = applyFirst(bySuffix_, unicode::graphemeSuffix(en, length), en)) return found;
    }
    return std::nullopt;
}

// ---- Files

namespace localization {

std::vector<std::filesystem::path> candidateDirectories(const std::vector<std::filesystem::path>& extraDirectories) {
    // The order built here is the priority order; loadCatalogFromDisk expects the strongest folder
    // first.
    std::vector<std::filesystem::path> directories(extraDirectories);
    directories.push_back(IvraLocalizationStore::customLanguagePacksDirectory());
    if (auto resources = resources::resourceDirectory()) directories.push_back(*resources / "Localizations");
    directories.push_back(IvraLocalizationStore::sharedSuiteLocalizationsDirectory());
    // The source tree's catalogs serve development only: a release build never
    // reads a folder whose path was fixed when it was compiled.
    bool developmentFolder = false;
#ifndef NDEBUG
    developmentFolder = true;
#endif
    // Only the exact value "1" switches the folder on; another value changes nothing, and in a
    // debug build it is on regardless.
    if (const char* optIn = std::getenv("LUMBRA_DEV_LOCALIZATIONS"); optIn != nullptr && std::string_view(optIn) == "1")
        developmentFolder = true;
    if (developmentFolder) {
        // The source tree's resources as configured, not this file's path: a
        // compiler cache or a relocated build can make __FILE__ relative.
        directories.push_back(std::filesystem::path(lumbra::buildinfo::sourceResourceDir) / "Localizations");
    }
    return directories;
}

std::shared_ptr<const LoadedLanguageCatalog> loadCatalogFromDisk(
    std::string_view code, const std::vector<std::filesystem::path>& directories) {
    std::unordered_map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;
    // Reverse iteration visits the weakest folder first, so a stronger folder overwrites single
    // entries and the rest of the weaker file stays in use.
    for (auto folder = directories.rbegin(); folder != directories.rend(); ++folder) {
        // At most one file per folder contributes: a usable one ends this loop through break,
        // while an unusable one moves on to the next suffix.
        for (const std::string suffix : {".json.lzfse", ".json"}) {
            const std::filesystem::path file = *folder / (std::string(code) + suffix);
            std::string data;
            std::error_code missing;
            // The error_code overload keeps exists() from throwing. A file that is missing,
            // unreadable or refused by the size limit is passed over in the same way.
            if (!std::filesystem::exists(file, missing) || !readWholeFile(file, languagePackByteLimit, data)) continue;
            if (hasLzfseExtension(file)) {
                auto plain = decompressLzfse(data, nullptr);
                if (!plain) continue;
                data = std::move(*plain);
            }
            const auto document = parseQuietly(data);
            if (!document) continue;
            // The test for content matters because fromJson accepts an object with none of the
            // known keys. A flat file such as {"Open": "Öffnen"} parses as an empty pack and has
            // to reach the stringMap branch below.
            if (auto pack = IvraLocalizationPack::fromJson(*document);
                pack && (!pack->strings.empty() || !pack->templates.empty())) {
                for (const auto& [source, translation] : pack->strings)
                    if (!translation.empty()) strings[source] = translation;
                for (const auto& [source, translation] : pack->templates)
                    if (!translation.empty()) templates[source] = translation;
                break;
            }
            if (auto flat = stringMap(*document)) {
                for (const auto& [source, translation] : *flat)
                    if (!translation.empty()) strings[source] = translation;
                break;
            }
        }
    }
    if (strings.empty() && templates.empty()) return LoadedLanguageCatalog::empty();
    return std::make_shared<const LoadedLanguageCatalog>(std::move(strings), templates);
}

std::map<std::string, std::string> readCustomPack(const std::filesystem::path& file) {
    using Kind = LocalizationPackError::Kind;
    std::string data, error;
    if (!readWholeFile(file, languagePackByteLimit, data, &error)) throw LocalizationPackError(Kind::read, error);
    if (hasLzfseExtension(file)) {
        auto plain = decompressLzfse(data, &error);
        if (!plain) throw LocalizationPackError(Kind::decompression, file.string() + ": " + error);
        data = std::move(*plain);
    }
    const auto document = parseQuietly(data);
    if (document) {
        // The flat form is tried first here. A pack whose "strings" member is an object fails
        // stringMap and goes on to fromJson, and only its exact texts are returned, not its
        // templates.
        if (auto flat = stringMap(*document)) return *flat;
        if (auto pack = IvraLocalizationPack::fromJson(*document)) return pack->strings;
    }
    throw LocalizationPackError(Kind::decoding,
                                file.string() + ": not a language pack (expected a JSON object of texts)");
}

}  // namespace localization

}  // namespace ivra
