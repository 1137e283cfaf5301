/*
 * Maps locale tags to the supported languages and keeps the user's choice in the defaults store.
 * Reading the current language starts from the stored code; "system", a blank or an unmatched code
 * leads to the environment's locale variables, whose entries are matched in order with English as
 * the last resort. A change is stored first, then the catalog is preloaded, then the notification
 * is posted, so observers that read the choice see the new one. A process-wide depth counter can
 * switch off the storing step for a while.
 */
#include "IvraKit/Localization/IvraLanguage.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraLocalizationStore.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

struct LanguageInfo {
    std::string_view code;
    std::string_view nativeName;
    std::string_view englishName;
};

// Indexed by the enum value, so rows must follow the declaration order of `Case`. A missing row
// would still compile and leave empty strings at the end. The codes are the persisted form and are
// matched by `fromRawValue` and `match`.
constexpr std::array<LanguageInfo, IvraLanguage::caseCount> languageTable = {{
    {"ar", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "Arabic"},
    {"az", "Az\u0259rbaycanca", "Azerbaijani"},
    {"bg", "\u0411\u044A\u043B\u0433\u0430\u0440\u0441\u043A\u0438", "Bulgarian"},
    {"ca", "Catal\u00E0", "Catalan"},
    {"cs", "\u010Ce\u0161tina", "Czech"},
    {"da", "Dansk", "Danish"},
    {"de", "Deutsch", "German"},
    {"el", "\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC", "Greek"},
    {"en", "English", "English"},
    {"es", "Espa\u00F1ol", "Spanish"},
    {"fa", "\u0641\u0627\u0631\u0633\u06CC", "Persian"},
    {"fi", "Suomi", "Finnish"},
    {"fr", "Fran\u00E7ais", "French"},
    {"he", "\u05E2\u05D1\u05E8\u05D9\u05EA", "Hebrew"},
    {"hi", "\u0939\u093F\u0928\u094D\u0926\u0940", "Hindi"},
    {"hr", "Hrvatski", "Croatian"},
    {"hu", "Magyar", "Hungarian"},
    {"id", "Bahasa Indonesia", "Indonesian"},
    {"it", "Italiano", "Italian"},
    {"ja", "\u65E5\u672C\u8A9E", "Japanese"},
    {"ko", "\uD55C\uAD6D\uC5B4", "Korean"},
    {"ms", "Bahasa Melayu", "Malay"},
    {"nb", "Norsk Bokm\u00E5l", "Norwegian Bokm\u00E5l"},
    {"nl", "Nederlands", "Dutch"},
    {"pl", "Polski", "Polish"},
    {"pt-BR", "Portugu\u00EAs (Brasil)", "Portuguese (Brazil)"},
    {"pt-PT", "Portugu\u00EAs (Portugal)", "Portuguese (Portugal)"},
    {"ro", "Rom\u00E2n\u0103", "Romanian"},
    {"ru", "\u0420\u0443\u0441\u0441\u043A\u0438\u0439", "Russian"},
    {"sk", "Sloven\u010Dina", "Slovak"},
    {"sv", "Svenska", "Swedish"},
    {"th", "\u0E44\u0E17\u0E22", "Thai"},
    {"tr", "T\u00FCrk\u00E7e", "Turkish"},
    {"uk", "\u0423\u043A\u0440\u0430\u0457\u043D\u0441\u044C\u043A\u0430", "Ukrainian"},
    {"vi", "Ti\u1EBFng Vi\u1EC7t", "Vietnamese"},
    {"zh-Hans", "\u7B80\u4F53\u4E2D\u6587", "Chinese (Simplified)"},
    {"zh-Hant", "\u7E41\u9AD4\u4E2D\u6587", "Chinese (Traditional)"},
}};

const LanguageInfo& info(IvraLanguage language) { return languageTable[language.value()]; }

using platform::trimmed;

// Text shorter than the prefix gives false, since `substr` clamps the length.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "de_DE.UTF-8@euro" -> "de_DE".
std::string withoutEncodingAndModifier(std::string_view locale) {
    // Without an "@" or ".", `find` gives npos and `substr` keeps the whole text.
    locale = locale.substr(0, locale.find('@'));
    locale = locale.substr(0, locale.find('.'));
    return trimmed(locale);
}

// The stored choice is read on every use and guarded by no cache: the other
// program (app or command-line tool) may change it at any time.
struct PersistenceGuard {
    std::mutex lock;
    // Above zero, `setCurrent` does not write to the store. A counter rather than a flag, so that
    // nested `applyFollowSystem` calls end suppression only when the outermost one finishes.
    int suppressDepth = 0;
};

PersistenceGuard& persistenceGuard() {
    static PersistenceGuard guard;
    return guard;
}

void postChange(IvraLanguage language) {
    NotificationCenter::defaultCenter().post(ivraLanguageDidChangeNotification, language);
}

}  // namespace

const std::array<IvraLanguage, IvraLanguage::caseCount>& IvraLanguage::allCases() {
    static const auto cases = []<std::size_t... index>(std::index_sequence<index...>) {
        return std::array<IvraLanguage, caseCount>{IvraLanguage(static_cast<Case>(index))...};
    }(std::make_index_sequence<caseCount>());
    return cases;
}

const std::vector<IvraLanguage>& IvraLanguage::sortedCases() {
    // Sorted once at first use and then shared; the English names it sorts by are constants.
    static const auto sorted = [] {
        std::vector<IvraLanguage> cases(allCases().begin(), allCases().end());
        std::stable_sort(cases.begin(), cases.end(), [](IvraLanguage a, IvraLanguage b) {
            return unicode::compareLocalized(a.englishName(), b.englishName()) < 0;
        });
        return cases;
    }();
    return sorted;
}

std::optional<IvraLanguage> IvraLanguage::fromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (languageTable[i].code == code) return IvraLanguage(static_cast<Case>(i));
    return std::nullopt;
}

std::string_view IvraLanguage::rawValue() const { return info(*this).code; }
std::string_view IvraLanguage::nativeName() const { return info(*this).nativeName; }
std::string_view IvraLanguage::englishName() const { return info(*this).englishName; }

bool IvraLanguage::isRTL() const { return value_ == ar || value_ == fa || value_ == he; }

std::optional<IvraLanguage> IvraLanguage::fallbackParent() const {
    if (value_ == ptPT) return IvraLanguage(ptBR);
    if (value_ == zhHant) return IvraLanguage(zhHans);
    return std::nullopt;
}

std::string IvraLanguage::shortCode() const {
    switch (value_) {
        // These four need their own text because plain upper-casing would give "PT-BR", "ZH-HANS"
        // and so on; other codes simply become "DE" or "FR".
        case ptBR: return "PT";
        case ptPT: return "PT-PT";
        case zhHans: return "ZH";
        case zhHant: return "ZH-TW";
        default: {
            std::string code(rawValue());
            for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            return code;
        }
    }
}

std::string IvraLanguage::displayName() const {
    // Compared without regard to case, so a language whose two names agree is not shown twice.
    if (unicode::caseFolded(nativeName()) == unicode::caseFolded(englishName())) return std::string(nativeName());
    return std::string(nativeName()) + " (" + std::string(englishName()) + ")";
}

// Tries the full code first, then the families whose bare tag is not a code of its own or that
// have variants, and last the primary part alone. The order matters: "pt-PT" must be found before
// the Portuguese rule, and the last step would find no row for "zh", "pt" or "no".
std::optional<IvraLanguage> IvraLanguage::match(std::string_view rawTag) {
    std::string tag = trimmed(rawTag);
    // POSIX locales use underscores: "pt_BR" becomes "pt-BR" and then matches its row regardless
    // of case.
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty()) return std::nullopt;
    const std::string lower = asciiLowercased(tag);
    for (std::size_t i = 0; i < caseCount; ++i)
        if (asciiLowercased(languageTable[i].code) == lower) return IvraLanguage(static_cast<Case>(i));

    if (lower == "zh" || startsWith(lower, "zh-")) {
        // Script or region decides: "zh_TW" has become "zh-tw" and gives `zhHant`, while "zh" and
        // "zh-CN" carry no marker and give `zhHans`.
        for (std::string_view marker : {"hant", "-tw", "-hk", "-mo"})
            if (lower.find(marker) != std::string::npos) return IvraLanguage(zhHant);
        return IvraLanguage(zhHans);
    }
    // Portuguese without a Portugal region goes to Brazil: "pt" and "pt-AO" give `ptBR`.
    if (lower == "pt" || startsWith(lower, "pt-")) return IvraLanguage(startsWith(lower, "pt-pt") ? ptPT : ptBR);
    // The prefix must end in a hyphen, so a longer primary part that merely begins with "no" is
    // not taken for Norwegian.
    for (std::string_view norwegian : {"no", "nb", "nn"})
        if (lower == norwegian || startsWith(lower, std::string(norwegian) + "-")) return IvraLanguage(nb);

    std::string_view primary = lower;
    // Leading hyphens are skipped, so "_de" still yields "de".
    const auto firstPart = primary.find_first_not_of('-');
    if (firstPart == std::string_view::npos) return std::nullopt;  // only hyphens: no parts at all
    primary = primary.substr(firstPart);
    primary = primary.substr(0, primary.find('-'));
    // Older codes for Hebrew and Indonesian, which the table lists as "he" and "id".
    if (primary == "iw") return IvraLanguage(he);
    if (primary == "in") return IvraLanguage(id);
    // Region and script are dropped by now: "de-AT" is looked up as "de".
    for (std::size_t i = 0; i < caseCount; ++i)
        if (asciiLowercased(languageTable[i].code) == primary) return IvraLanguage(static_cast<Case>(i));
    return std::nullopt;
}

IvraLanguage IvraLanguage::resolve(const std::vector<std::string>& tags) {
    for (const auto& tag : tags)
        if (auto language = match(tag)) return *language;
    return IvraLanguage(en);
}

std::vector<std::string> IvraLanguage::systemPreferredLanguages() {
    auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    std::string messageLocale;
    // An empty variable counts as unset, so the search goes on to the next name.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messageLocale = variable(name);
        if (!messageLocale.empty()) break;
    }
    const std::string messageLanguage = withoutEncodingAndModifier(messageLocale);
    // Checked after the encoding is cut off, so "C.UTF-8" counts too. With no locale set at all
    // the text is empty and $LANGUAGE is still read.
    if (messageLanguage == "C" || messageLanguage == "POSIX") return {"en"};

    std::vector<std::string> languages;
    const std::string list = variable("LANGUAGE");
    for (std::size_t start = 0; start <= list.size();) {
        // Clamping npos to the list's size makes the last entry end there, and `start` then passes
        // the size and ends the loop. "de:en_GB" with LANG "fr_FR.UTF-8" gives "de", "en_GB",
        // "fr_FR".
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string entry = withoutEncodingAndModifier(std::string_view(list).substr(start, end - start));
        if (!entry.empty()) languages.push_back(std::move(entry));
        start = end + 1;
    }
    if (!messageLanguage.empty()) languages.push_back(messageLanguage);
    return languages;
}

IvraLanguage IvraLanguage::systemResolved() { return resolve(systemPreferredLanguages()); }

std::string IvraLanguage::storedPreferenceCode() {
    const auto stored = DefaultsStore::standard().string(defaultsKey);
    std::string code = stored ? trimmed(*stored) : std::string();
    return code.empty() ? std::string(systemPreferenceCode) : code;
}

bool IvraLanguage::isFollowingSystem() { return asciiLowercased(storedPreferenceCode()) == systemPreferenceCode; }

IvraLanguage IvraLanguage::current() {
    const std::string stored = storedPreferenceCode();
    // "System" in any case means following the system. A stored code that `match` rejects falls
    // through to the system language too, but stays in the store.
    if (asciiLowercased(stored) != systemPreferenceCode) {
        if (auto language = match(stored)) return *language;
    }
    return systemResolved();
}

void IvraLanguage::setCurrent(IvraLanguage language) {
    int suppressDepth;
    {
        PersistenceGuard& guard = persistenceGuard();
        // Held only to read the depth. The mutex is not recursive, so holding it during the calls
        // below would deadlock if they led back here.
        std::lock_guard lock(guard.lock);
        suppressDepth = guard.suppressDepth;
    }
    // Suppression skips only the write; the catalog is still preloaded and the change still
    // posted. The depth is shared by all threads, so it also affects calls made elsewhere
    // meanwhile.
    if (suppressDepth < 1) DefaultsStore::standard().setString(defaultsKey, language.rawValue());
    IvraLocalizationStore::shared().preloadIfNeeded(language);
    postChange(language);
}

void IvraLanguage::setFollowSystem() {
    // Written directly, without asking the suppression depth, so following the system can be
    // stored even inside `applyFollowSystem`.
    DefaultsStore::standard().setString(defaultsKey, systemPreferenceCode);
    const IvraLanguage language = systemResolved();
    IvraLocalizationStore::shared().preloadIfNeeded(language);
    postChange(language);
}

void IvraLanguage::applyFollowSystem(const std::function<void()>& action) {
    setFollowSystem();
    PersistenceGuard& guard = persistenceGuard();
    {
        // Released before the action runs, because `setCurrent` inside the action takes the same
        // lock.
        std::lock_guard lock(guard.lock);
        ++guard.suppressDepth;
    }
    // Lower the depth again even when the action throws.
    struct Restore {
        PersistenceGuard& guard;
        ~Restore() {
            std::lock_guard lock(guard.lock);
            guard.suppressDepth = std::max(0, guard.suppressDepth - 1);
        }
    } restore{guard};
    // An empty function is allowed; then only the switch to the system language takes place.
    if (action) action();
}

IvraLanguage IvraLanguage::fromJson(const json::Value& value) {
    const std::string text = value.is_string() ? trimmed(value.get_ref<const std::string&>()) : std::string();
    // Anything but a string has become empty text by now, so null, numbers, blanks and "system"
    // all give the system language.
    if (text.empty() || asciiLowercased(text) == systemPreferenceCode) return systemResolved();
    if (auto exact = fromRawValue(text)) return *exact;
    if (auto matched = match(text)) return *matched;
    return systemResolved();
}

IvraLanguageSelection IvraLanguageSelection::current() {
    // Only "system" or a blank choice counts as following the system. A stored code that matches
    // no language gives an explicit selection holding the system's current language.
    if (asciiLowercased(IvraLanguage::storedPreferenceCode()) == IvraLanguage::systemPreferenceCode) return system();
    return explicitLanguage(IvraLanguage::current());
}

IvraLanguage IvraLanguageSelection::resolvedLanguage() const {
    // A system selection is resolved on each call, so its result follows the environment, while an
    // explicit one is fixed.
    return language_ ? *language_ : IvraLanguage::systemResolved();
}

}  // namespace ivra
