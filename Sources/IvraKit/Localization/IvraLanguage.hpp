#pragma once
// The 37 interface languages, the user's stored choice (a user default shared
// by the app and the command-line tool) and its change notification.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

/// One interface language. Its persisted form is its code (`rawValue`).
class IvraLanguage {
public:
    enum Case : std::uint8_t {
        ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id, it,
        ja, ko, ms, nb, nl, pl, ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant,
    };
    static constexpr std::size_t caseCount = 37;

    constexpr IvraLanguage(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }

    /// Every case in declaration order. (The code, `rawValue()`, is also the identity.)
    static const std::array<IvraLanguage, caseCount>& allCases();
    /// All cases ascending by English name (localized, case-insensitive, stable).
    static const std::vector<IvraLanguage>& sortedCases();

    /// The case whose code equals `code` exactly (case-sensitive).
    static std::optional<IvraLanguage> fromRawValue(std::string_view code);
    std::string_view rawValue() const;
    std::string_view nativeName() const;
    std::string_view englishName() const;
    bool isRTL() const;
    /// pt-PT falls back to pt-BR and zh-Hant to zh-Hans; others have no parent.
    std::optional<IvraLanguage> fallbackParent() const;
    std::string shortCode() const;
    /// The locale identifier (the code), for ICU and the like.
    std::string locale() const { return std::string(rawValue()); }
    /// "English" for English; "Deutsch (German)" and so on otherwise.
    std::string displayName() const;

    /// Maps any locale tag ("en_US", "zh-Hant-TW", "iw-IL", " de ") to a case.
    static std::optional<IvraLanguage> match(std::string_view tag);
    /// The first tag that `match` accepts, else English.
    static IvraLanguage resolve(const std::vector<std::string>& tags);
    /// The system's preferred languages, most preferred first: the entries of
    /// $LANGUAGE, then the message locale ($LC_ALL, else $LC_MESSAGES, else
    /// $LANG), each without encoding and modifier. A "C" or "POSIX" message
    /// locale means English alone ($LANGUAGE is then ignored, as gettext does).
    static std::vector<std::string> systemPreferredLanguages();
    static IvraLanguage systemResolved();

    static constexpr std::string_view defaultsKey = "com.velloro.preferredLanguage";
    static constexpr std::string_view systemPreferenceCode = "system";

    /// The stored choice, trimmed; "system" when missing or blank.
    static std::string storedPreferenceCode();
    static bool isFollowingSystem();
    /// The language in force now, computed from the stored choice on every call.
    static IvraLanguage current();
    /// Stores the language (unless suppressed inside `applyFollowSystem`),
    /// preloads its catalog and posts the change notification.
    static void setCurrent(IvraLanguage language);
    /// Stores "system", preloads the system language and posts the change.
    static void setFollowSystem();
    /// `setFollowSystem()`, then runs `action` while `setCurrent` does not store.
    static void applyFollowSystem(const std::function<void()>& action);

    /// The code as a JSON string.
    json::Value toJson() const { return json::Value(std::string(rawValue())); }
    /// Lenient decoding of a stored language: never fails.
    static IvraLanguage fromJson(const json::Value& value);

    friend constexpr bool operator==(IvraLanguage a, IvraLanguage b) { return a.value_ == b.value_; }

private:
    Case value_;
};

/// Posted on the default notification center with the new `IvraLanguage` as object.
inline constexpr std::string_view ivraLanguageDidChangeNotification = "com.velloro.languageDidChange";

/// The user's choice: an explicit language or "follow the system".
class IvraLanguageSelection {
public:
    static IvraLanguageSelection system() { return IvraLanguageSelection(std::nullopt); }
    static IvraLanguageSelection explicitLanguage(IvraLanguage language) { return IvraLanguageSelection(language); }
    static IvraLanguageSelection current();

    bool isSystem() const { return !language_.has_value(); }
    std::optional<IvraLanguage> explicitValue() const { return language_; }
    IvraLanguage resolvedLanguage() const;

    friend bool operator==(const IvraLanguageSelection&, const IvraLanguageSelection&) = default;

private:
    explicit IvraLanguageSelection(std::optional<IvraLanguage> language) : language_(language) {}
    std::optional<IvraLanguage> language_;
};

}  // namespace ivra

template <>
struct std::hash<ivra::IvraLanguage> {
    std::size_t operator()(ivra::IvraLanguage language) const noexcept {
        return std::hash<std::string_view>()(language.rawValue());
    }
};

template <>
struct std::hash<ivra::IvraLanguageSelection> {
    std::size_t operator()(const ivra::IvraLanguageSelection& selection) const noexcept {
        if (selection.isSystem()) return 0;
        return 1 ^ (std::hash<ivra::IvraLanguage>()(*selection.explicitValue()) << 1);
    }
};
