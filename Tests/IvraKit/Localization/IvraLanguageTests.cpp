/*
 * Pins the language list, the matching of locale tags, and how the current language is found:
 * first the stored choice, then the locale variables, then English. Tests that touch the store or
 * the system language create a LanguageEnvironment first, because their result would otherwise
 * depend on the machine. Changing the language writes the defaults file and posts to the
 * process-wide notification centre, so the tests that observe it remove their observer before the
 * vector it captures goes out of scope.
 */
#include <gtest/gtest.h>

#include <any>

#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;

// A private defaults file and a controlled system language for one test.
class LanguageEnvironment {
public:
    // LANGUAGE, LC_ALL and LC_MESSAGES get no value, so LANG alone names the system language; a
    // value inherited from the shell could take precedence over it. Tests that pass no argument
    // run with German as the system language.
    explicit LanguageEnvironment(std::optional<std::string> lang = "de_DE.UTF-8")
        : config_("XDG_CONFIG_HOME", scratch_.path().string()),
          data_("XDG_DATA_HOME", (scratch_ / "data").string()),
          language_("LANGUAGE", std::nullopt),
          all_("LC_ALL", std::nullopt),
          messages_("LC_MESSAGES", std::nullopt),
          lang_("LANG", lang) {}

    // setString() answers with an error text that is empty on success. A failed ASSERT leaves only
    // this function, so the calling test still runs on.
    void store(const std::string& value) { ASSERT_EQ(DefaultsStore::standard().setString(IvraLanguage::defaultsKey, value), ""); }
    std::optional<std::string> stored() const { return DefaultsStore::standard().string(IvraLanguage::defaultsKey); }

private:
    // Must stay the first member: the variables below are initialised from its path, and members
    // are destroyed in reverse order, so the folder outlives the variables that point into it.
    ScratchFolder scratch_;
    ScopedEnvironment config_, data_, language_, all_, messages_, lang_;
};

TEST(IvraLanguage, HasThirtySevenCasesInOrderWithTheirCodes) {
    const auto& cases = IvraLanguage::allCases();
    ASSERT_EQ(cases.size(), 37u);
    EXPECT_EQ(cases.front().rawValue(), "ar");
    EXPECT_EQ(cases[25].rawValue(), "pt-BR");
    EXPECT_EQ(cases.back().rawValue(), "zh-Hant");
    for (auto language : cases) EXPECT_EQ(IvraLanguage::fromRawValue(language.rawValue()), language);
    // Only the exact code is accepted here; other spellings and regional tags are the business of
    // match().
    EXPECT_EQ(IvraLanguage::fromRawValue("PT-BR"), std::nullopt);
    EXPECT_EQ(IvraLanguage::fromRawValue("de-DE"), std::nullopt);
}

TEST(IvraLanguage, DerivedProperties) {
    EXPECT_EQ(IvraLanguage(IvraLanguage::en).displayName(), "English");
    EXPECT_EQ(IvraLanguage(IvraLanguage::de).displayName(), "Deutsch (German)");
    EXPECT_EQ(IvraLanguage(IvraLanguage::tr).displayName(), "T\u00FCrk\u00E7e (Turkish)");
    EXPECT_EQ(IvraLanguage(IvraLanguage::de).shortCode(), "DE");
    // The Brazilian and Simplified variants take the bare code, so their siblings need a region to
    // stay distinguishable: PT against PT-PT, ZH against ZH-TW.
    EXPECT_EQ(IvraLanguage(IvraLanguage::ptBR).shortCode(), "PT");
    EXPECT_EQ(IvraLanguage(IvraLanguage::ptPT).shortCode(), "PT-PT");
    EXPECT_EQ(IvraLanguage(IvraLanguage::zhHans).shortCode(), "ZH");
    EXPECT_EQ(IvraLanguage(IvraLanguage::zhHant).shortCode(), "ZH-TW");
    int rightToLeft = 0;
    // Each true adds one, so a language wrongly marked or left out changes the total of three.
    for (auto language : IvraLanguage::allCases()) rightToLeft += language.isRTL();
    EXPECT_EQ(rightToLeft, 3);
    EXPECT_TRUE(IvraLanguage(IvraLanguage::he).isRTL());
    EXPECT_EQ(IvraLanguage(IvraLanguage::ptPT).fallbackParent(), IvraLanguage::ptBR);
    EXPECT_EQ(IvraLanguage(IvraLanguage::zhHant).fallbackParent(), IvraLanguage::zhHans);
    // The chain from ptPT ends here, after one step, because ptBR has no parent of its own.
    EXPECT_EQ(IvraLanguage(IvraLanguage::ptBR).fallbackParent(), std::nullopt);
    EXPECT_EQ(IvraLanguage(IvraLanguage::zhHans).locale(), "zh-Hans");
}

TEST(IvraLanguage, SortedCasesFollowEnglishNames) {
    const auto& sorted = IvraLanguage::sortedCases();
    // Has to be an ASSERT: the iterator arithmetic below would run outside the vector if the list
    // were too short.
    ASSERT_EQ(sorted.size(), 37u);
    std::vector<std::string_view> names;
    for (auto language : sorted) names.push_back(language.englishName());
    const std::vector<std::string_view> head(names.begin(), names.begin() + 7);
    // This order differs from that of allCases(): zh-Hant is the last case there, but its English
    // name puts it sixth here.
    EXPECT_EQ(head, (std::vector<std::string_view>{"Arabic", "Azerbaijani", "Bulgarian", "Catalan", "Chinese (Simplified)",
                                                   "Chinese (Traditional)", "Croatian"}));
    const std::vector<std::string_view> tail(names.end() - 3, names.end());
    EXPECT_EQ(tail, (std::vector<std::string_view>{"Turkish", "Ukrainian", "Vietnamese"}));
}

TEST(IvraLanguage, MatchFollowsItsTable) {
    // Tags are trimmed, case is ignored, and "_" counts as "-". Chinese goes by script or region,
    // so HK and MO give zhHant and a bare zh gives zhHans. Portuguese is ptBR unless the region is
    // PT. The older codes iw and in lead to he and id, and both no and nn to nb. Empty parts are
    // skipped, which is why "--de" still matches.
    const std::vector<std::pair<const char*, std::optional<IvraLanguage>>> cases = {
        {"en-US", IvraLanguage::en},     {"en_GB", IvraLanguage::en},        {"zh-Hant-TW", IvraLanguage::zhHant},
        {"zh-HK", IvraLanguage::zhHant}, {"zh_MO", IvraLanguage::zhHant},    {"zh", IvraLanguage::zhHans},
        {"zh-CN", IvraLanguage::zhHans}, {"zh-Hans-SG", IvraLanguage::zhHans}, {"zh-hans", IvraLanguage::zhHans},
        {"pt", IvraLanguage::ptBR},      {"pt-AO", IvraLanguage::ptBR},      {"pt-PT", IvraLanguage::ptPT},
        {"PT-pt", IvraLanguage::ptPT},   {"pt-pt-x", IvraLanguage::ptPT},    {"no", IvraLanguage::nb},
        {"nn-NO", IvraLanguage::nb},     {"nb-NO", IvraLanguage::nb},        {"iw-IL", IvraLanguage::he},
        {"in-ID", IvraLanguage::id},     {"es-419", IvraLanguage::es},       {"  de \n", IvraLanguage::de},
        {"DE", IvraLanguage::de},        {"tr_TR", IvraLanguage::tr},        {"", std::nullopt},
        {"-", std::nullopt},             {"fil", std::nullopt},              {"   ", std::nullopt},
        {"C", std::nullopt},             {"--de", IvraLanguage::de},
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(IvraLanguage::match(tag), expected) << "'" << tag << "'";
    // The first tag that matches wins: "fil" and "xx" are passed over and "fr-CA" gives fr. With
    // no match at all the answer is English.
    EXPECT_EQ(IvraLanguage::resolve({"fil", "xx", "fr-CA"}), IvraLanguage::fr);
    EXPECT_EQ(IvraLanguage::resolve({"fil"}), IvraLanguage::en);
}

TEST(IvraLanguage, SystemLanguagesComeFromTheLocaleVariables) {
    LanguageEnvironment environment("de_DE.UTF-8@euro");
    // The codeset after "." and the modifier after "@" are both cut off.
    EXPECT_EQ(IvraLanguage::systemPreferredLanguages(), (std::vector<std::string>{"de_DE"}));
    {
        ScopedEnvironment language("LANGUAGE", "fil:pt_PT.UTF-8:fr");
        ScopedEnvironment messages("LC_MESSAGES", "ja_JP.UTF-8");
        // The LANGUAGE entries come first, in their order, followed by LC_MESSAGES. The de_DE in
        // LANG is absent because LC_MESSAGES takes its place. Since "fil" matches nothing, the
        // resolved language below is that of pt_PT.
        EXPECT_EQ(IvraLanguage::systemPreferredLanguages(), (std::vector<std::string>{"fil", "pt_PT", "fr", "ja_JP"}));
        EXPECT_EQ(IvraLanguage::systemResolved(), IvraLanguage::ptPT);
    }
    {
        ScopedEnvironment language("LANGUAGE", "fr");
        ScopedEnvironment all("LC_ALL", "C.UTF-8");
        // A C locale in LC_ALL switches the LANGUAGE list off, so neither its "fr" nor the German
        // LANG is used.
        EXPECT_EQ(IvraLanguage::systemResolved(), IvraLanguage::en);
    }
}

TEST(IvraLanguage, CurrentReadsTheStoredChoiceEveryTime) {
    LanguageEnvironment environment("fr_FR.UTF-8");
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "system");
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::fr);
    // The stored word is trimmed and compared without case, so this still means following the
    // system.
    environment.store("  SYSTEM \n");
    EXPECT_TRUE(IvraLanguage::isFollowingSystem());
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::fr);
    EXPECT_EQ(IvraLanguageSelection::current(), IvraLanguageSelection::system());
    environment.store("de-AT");
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::de);
    EXPECT_EQ(IvraLanguageSelection::current(), IvraLanguageSelection::explicitLanguage(IvraLanguage::de));
    // An unknown stored code falls back to the system's French, not straight to English.
    environment.store("klingon");
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::fr);
    // A blank value counts as no choice at all.
    environment.store("   ");
    EXPECT_EQ(IvraLanguage::storedPreferenceCode(), "system");
}

TEST(IvraLanguage, ScopedEnglishInterfaceOverridesLocaleAndStoredChoice) {
    LanguageEnvironment environment("tr_TR.UTF-8");
    environment.store("tr");
    {
        testing::ScopedEnglishInterface english;
        EXPECT_EQ(IvraLanguage::current(), IvraLanguage::en);
    }
    // The override ends with its block, and the stored choice applies again.
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::tr);
}

TEST(IvraLanguage, CurrentIsEnglishWhenNothingMatches) {
    LanguageEnvironment environment("fil_PH.UTF-8");
    // Neither the stored code nor the system's "fil" names a supported language, which leaves only
    // the final English default.
    environment.store("xx");
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::en);
}

TEST(IvraLanguage, SetCurrentStoresAndPostsEveryTime) {
    LanguageEnvironment environment;
    std::vector<IvraLanguage> posted;
    auto& center = NotificationCenter::defaultCenter();
    const auto token = center.addObserver(ivraLanguageDidChangeNotification, [&](const std::any& object) {
        // The notification carries the language itself; any_cast throws if the object holds
        // another type.
        posted.push_back(std::any_cast<IvraLanguage>(object));
    });
    IvraLanguage::setCurrent(IvraLanguage::ja);
    IvraLanguage::setCurrent(IvraLanguage::ja);
    EXPECT_EQ(environment.stored(), "ja");
    EXPECT_EQ(IvraLanguage::current(), IvraLanguage::ja);
    IvraLanguage::setFollowSystem();
    EXPECT_EQ(environment.stored(), "system");
    center.removeObserver(token);
    // Setting ja twice posts twice, since an unchanged value is not filtered out. Following the
    // system posts the language it resolves to, here de from the default LANG.
    EXPECT_EQ(posted, (std::vector<IvraLanguage>{IvraLanguage::ja, IvraLanguage::ja, IvraLanguage::de}));
}

TEST(IvraLanguage, ApplyFollowSystemKeepsSystemStoredWhileItsActionRuns) {
    LanguageEnvironment environment("fr_FR.UTF-8");
    environment.store("ja");
    std::vector<IvraLanguage> posted;
    auto& center = NotificationCenter::defaultCenter();
    const auto token = center.addObserver(ivraLanguageDidChangeNotification, [&](const std::any& object) {
        posted.push_back(std::any_cast<IvraLanguage>(object));
    });
    // The system language fr is posted before the action runs. The setCurrent() inside it still
    // posts de, but must not replace the stored "system".
    IvraLanguage::applyFollowSystem([] { IvraLanguage::setCurrent(IvraLanguage::de); });
    EXPECT_EQ(environment.stored(), "system");
    EXPECT_EQ(posted, (std::vector<IvraLanguage>{IvraLanguage::fr, IvraLanguage::de}));
    // The suppression ends with the action, even when it throws.
    EXPECT_THROW(IvraLanguage::applyFollowSystem([] { throw std::runtime_error("host failed"); }), std::runtime_error);
    // Were the suppression still active after the exception, this choice would be posted but not
    // stored.
    IvraLanguage::setCurrent(IvraLanguage::it);
    EXPECT_EQ(environment.stored(), "it");
    center.removeObserver(token);
}

TEST(IvraLanguage, DecodingIsLenient) {
    LanguageEnvironment environment("ko_KR.UTF-8");
    EXPECT_EQ(IvraLanguage::fromJson(json::Value("pt-PT")), IvraLanguage::ptPT);
    // A string that is no exact code still goes through tag matching, so zh_TW is accepted.
    EXPECT_EQ(IvraLanguage::fromJson(json::Value("zh_TW")), IvraLanguage::zhHant);
    EXPECT_EQ(IvraLanguage::fromJson(json::Value(" System ")), IvraLanguage::ko);
    // A value that is not a string, or that matches nothing, gives the current language instead of
    // an error; nothing is stored here, so that is the system's Korean.
    EXPECT_EQ(IvraLanguage::fromJson(json::Value(42)), IvraLanguage::ko);
    EXPECT_EQ(IvraLanguage::fromJson(json::Value("nonsense")), IvraLanguage::ko);
    EXPECT_EQ(IvraLanguage(IvraLanguage::zhHans).toJson(), json::Value("zh-Hans"));
}

TEST(IvraLanguageSelection, EqualityAndResolution) {
    LanguageEnvironment environment("sv_SE.UTF-8");
    EXPECT_EQ(IvraLanguageSelection::system(), IvraLanguageSelection::system());
    // Both resolve to Swedish in this environment, yet following the system and choosing its
    // language stay different selections.
    EXPECT_NE(IvraLanguageSelection::system(), IvraLanguageSelection::explicitLanguage(IvraLanguage::sv));
    EXPECT_EQ(IvraLanguageSelection::system().resolvedLanguage(), IvraLanguage::sv);
    EXPECT_EQ(IvraLanguageSelection::explicitLanguage(IvraLanguage::de).resolvedLanguage(), IvraLanguage::de);
    // std::hash does not promise different values for unequal objects in general; this pins it for
    // one pair.
    EXPECT_NE(std::hash<IvraLanguageSelection>()(IvraLanguageSelection::system()),
              std::hash<IvraLanguageSelection>()(IvraLanguageSelection::explicitLanguage(IvraLanguage::en)));
}

}  // namespace
}  // namespace ivra
