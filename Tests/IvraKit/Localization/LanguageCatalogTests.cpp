/*
 * Follows a translation from the files on disk to the text shown. A CompiledTemplate matches a
 * sentence against literals and captures, and a LoadedLanguageCatalog tries exact entries before
 * such templates. The localization functions find and merge the files in folder order, and the
 * store adds overrides, caching and parent languages on top. ivraText() asks the shared store in
 * the current language, so the test that uses it must reload that store both before and after.
 */
#include <gtest/gtest.h>

#include "IvraKit/Foundation/Resources.hpp"
#include "IvraKit/Localization/IvraLocalizationStore.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/Localization/LanguageCatalog.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;

// Gives nullopt both when the source does not compile and when the text does not match; tests that
// must tell the two apart call compile() themselves.
std::optional<std::string> applyTemplate(const std::string& source, const std::string& target, const std::string& text) {
    const auto compiled = CompiledTemplate::compile(source, target);
    if (!compiled) return std::nullopt;
    return compiled->apply(text);
}

TEST(CompiledTemplate, WorkedExamples) {
    const auto deleted = CompiledTemplate::compile("Deleted {0} files", "{0} Dateien gel\u00F6scht");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->sourceLiterals(), (std::vector<std::string>{"Deleted ", " files"}));
    // The weight is the length of all source literals: 8 for "Deleted " plus 6 for " files".
    EXPECT_EQ(deleted->literalWeight(), 14u);
    EXPECT_EQ(deleted->apply("Deleted 12 files"), "12 Dateien gel\u00F6scht");
    // Both literals are present but nothing lies between them, and a capture may not be empty.
    EXPECT_EQ(deleted->apply("Deleted  files"), std::nullopt);

    const auto copied = CompiledTemplate::compile("Copied {0} to {1}", "Nach {1} kopiert: {0}");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->literalWeight(), 11u);
    EXPECT_EQ(copied->apply("Copied report.pdf to Backup"), "Nach Backup kopiert: report.pdf");
    // A capture ends at the first occurrence of the next literal, so {0} takes "a" and the last
    // placeholder takes all the rest, "b to c".
    EXPECT_EQ(copied->apply("Copied a to b to c"), "Nach b to c kopiert: a");
    EXPECT_EQ(copied->apply("Copied a to "), std::nullopt);
}

TEST(CompiledTemplate, UnusableSources) {
    // A source needs at least one placeholder and some literal text, since a bare {0} would match
    // any sentence; an empty translation is refused as well.
    EXPECT_FALSE(CompiledTemplate::compile("{0}", "x"));
    EXPECT_FALSE(CompiledTemplate::compile("No placeholder", "x"));
    EXPECT_FALSE(CompiledTemplate::compile("Deleted {0}", ""));
    const auto outOfOrder = CompiledTemplate::compile("{1} of {0}", "{0} von {1}");
    ASSERT_TRUE(outOfOrder);
    // Placeholders are recognised only in rising order from {0}. The {1} comes too early here, so
    // it stays part of the literal "{1} of " and only {0} is counted.
    EXPECT_EQ(outOfOrder->placeholderCount(), 1u);
    EXPECT_EQ(outOfOrder->sourceLiterals().front(), "{1} of ");
    // No literal separates the two placeholders, so nothing says where the first capture ends.
    EXPECT_EQ(applyTemplate("{0}{1} left", "{0}{1} \u00FCbrig", "ab left"), std::nullopt);
}

TEST(CompiledTemplate, CapturesAreNeverRewrittenByLaterPlaceholders) {
    // A file literally named "{1}" must come out as it is, not as the second capture.
    EXPECT_EQ(applyTemplate("Copied {0} to {1}", "{0} -> {1}", "Copied {1} to Backup"), "{1} -> Backup");
    // The second capture is the text "{0}". Replacing placeholders one after another could fill it
    // again and give "a <- a".
    EXPECT_EQ(applyTemplate("Copied {0} to {1}", "{1} <- {0}", "Copied a to {0}"), "{0} <- a");
    // A placeholder may be used twice, while {2}, which has no capture, and {01}, which is not a
    // valid spelling, are copied as they stand.
    EXPECT_EQ(applyTemplate("Saved {0}.", "{0} {0} {2} {01}", "Saved x."), "x x {2} {01}");
}

TEST(CompiledTemplate, CountsUserPerceivedCharacters) {
    // "é" written as e + combining accent is one character: the literal "Caf"
    // must not match the start of "Café" split inside that character.
    EXPECT_EQ(applyTemplate("Cafe{0}", "K{0}", "Cafe\u0301 noir"), std::nullopt);
    // The two emoji and their joiner form one character, so the literal matches as a whole and {0}
    // captures "hi".
    EXPECT_EQ(applyTemplate("{0} \U0001F468\u200D\U0001F469", "{0}!", "hi \U0001F468\u200D\U0001F469"), "hi!");
}

TEST(LoadedLanguageCatalog, LookupOrderAndIndexes) {
    // The first map holds exact entries, by key or by English text; the second holds templates.
    const LoadedLanguageCatalog catalog({{"key.title", "Titel"}, {"Open", "\u00D6ffnen"}, {"ab", "AB"}},
                                        {{"Deleted {0} files", "{0} Dateien gel\u00F6scht"},
                                         {"Deleted {0}", "{0} gel\u00F6scht"},
                                         {"{0} items found", "{0} Elemente gefunden"},
                                         {"{0}: {1}", "{0} = {1}"},
                                         {"Ab{0}", "never by suffix {0}"}});
    EXPECT_EQ(catalog.lookup("key.title", "Title"), "Titel");
    EXPECT_EQ(catalog.lookup(std::nullopt, "Open"), "\u00D6ffnen");
    // A key without an entry is no miss: the English text is looked up next.
    EXPECT_EQ(catalog.lookup("missing.key", "Open"), "\u00D6ffnen");
    // The heavier template is tried first under the shared prefix "Del".
    EXPECT_EQ(catalog.lookup(std::nullopt, "Deleted 12 files"), "12 Dateien gel\u00F6scht");
    // The template of weight 14 needs " files" at the end and fails, so the one of weight 8 gets
    // its turn.
    EXPECT_EQ(catalog.lookup(std::nullopt, "Deleted report"), "report gel\u00F6scht");
    // This template begins with its placeholder and has no leading literal to be found by, so its
    // ending has to lead to it.
    EXPECT_EQ(catalog.lookup(std::nullopt, "37 items found"), "37 Elemente gefunden");
    // The template "{0}: {1}" has a literal only in the middle, so neither its start nor its end
    // can be indexed.
    EXPECT_EQ(catalog.lookup(std::nullopt, "a: b"), std::nullopt);  // compiled, never indexed
    EXPECT_EQ(catalog.lookup(std::nullopt, "ab"), "AB");            // exact entries still work
    EXPECT_EQ(catalog.lookup(std::nullopt, "Ab"), std::nullopt);    // too short for a template
    EXPECT_EQ(catalog.lookup(std::nullopt, "Unknown"), std::nullopt);
}

class CatalogFolders : public ::testing::Test {
protected:
    // Declared before the paths below, whose initialisers use it.
    ScratchFolder scratch;
    std::filesystem::path high = scratch / "high";
    std::filesystem::path low = scratch / "low";
    // The order is the priority: the first folder wins.
    std::vector<std::filesystem::path> folders{high, low};
};

TEST_F(CatalogFolders, HigherFolderWinsAndEmptyTranslationsHideNothing) {
    // The two files also cover both accepted layouts, entries under "strings" and a flat map. The
    // empty "Close" in the higher folder must let the lower one through.
    scratch.write("low/de.json", R"({"strings":{"Open":"Oeffnen","Close":"Schliessen"}})");
    scratch.write("high/de.json", R"({"Open":"\u00D6ffnen","Close":""})");
    const auto catalog = localization::loadCatalogFromDisk("de", folders);
    EXPECT_EQ(catalog->lookup(std::nullopt, "Open"), "\u00D6ffnen");
    EXPECT_EQ(catalog->lookup(std::nullopt, "Close"), "Schliessen");
}

TEST_F(CatalogFolders, UndecodableCompressedFileFallsBackToPlainFileOfTheSameFolder) {
    scratch.write("high/de.json.lzfse", "bvx2 not really compressed");
    scratch.write("high/de.json", R"({"Open":"\u00D6ffnen"})");
    EXPECT_EQ(localization::loadCatalogFromDisk("de", folders)->lookup(std::nullopt, "Open"), "\u00D6ffnen");
}

TEST_F(CatalogFolders, UnusableDocumentsContributeNothing) {
    // Here "strings" is a list instead of an object, so the whole file is passed over and the
    // lower folder supplies the entry.
    scratch.write("high/de.json", R"({"strings":["Open","\u00D6ffnen"]})");
    scratch.write("low/de.json", R"({"Open":"Oeffnen"})");
    scratch.write("high/fr.json", "not json");
    // A well-formed pack without entries ends up equal to no file at all, as for ja below.
    scratch.write("high/it.json", R"({"code":"it","strings":{},"templates":{}})");
    EXPECT_EQ(localization::loadCatalogFromDisk("de", folders)->lookup(std::nullopt, "Open"), "Oeffnen");
    EXPECT_EQ(localization::loadCatalogFromDisk("fr", folders), LoadedLanguageCatalog::empty());
    EXPECT_EQ(localization::loadCatalogFromDisk("it", folders), LoadedLanguageCatalog::empty());
    EXPECT_EQ(localization::loadCatalogFromDisk("ja", folders), LoadedLanguageCatalog::empty());
}

TEST_F(CatalogFolders, CustomPackReadingOrderAndErrors) {
    using Kind = LocalizationPackError::Kind;
    // Reading must throw a LocalizationPackError of the given kind. A normal return is reported by
    // ADD_FAILURE, and any other exception type leaves the lambda and fails the test.
    const auto expectKind = [](const std::filesystem::path& file, Kind kind) {
        try {
            localization::readCustomPack(file);
            ADD_FAILURE() << file << " was read";
        } catch (const LocalizationPackError& error) {
            EXPECT_EQ(error.kind(), kind) << file << ": " << error.what();
        }
    };
    // The empty value for "Close" is kept at this level; ignoring it is left to the store.
    EXPECT_EQ(localization::readCustomPack(scratch.write("flat.json", R"({"Open":"Auf","Close":""})")),
              (std::map<std::string, std::string>{{"Open", "Auf"}, {"Close", ""}}));
    // Only the strings of a full pack are returned, its templates are not.
    EXPECT_EQ(localization::readCustomPack(
                  scratch.write("pack.json", R"({"code":"de","strings":{"Open":"Auf"},"templates":{"A {0}":"B {0}"}})")),
              (std::map<std::string, std::string>{{"Open", "Auf"}}));
    expectKind(scratch.write("list.json", R"(["Open","Auf"])"), Kind::decoding);
    expectKind(scratch.write("bad.json", R"({"strings":5})"), Kind::decoding);
    // The extension is recognised in capitals too, so the error concerns decompression and not the
    // JSON.
    expectKind(scratch.write("pack.json.LZFSE", "anything"), Kind::decompression);
    expectKind(scratch / "absent.json", Kind::read);
}

TEST(LocalizationPack, DecodesOptionalKeysStrictlyAndRoundTrips) {
    const auto pack = IvraLocalizationPack::fromJson(json::parse(
        R"({"code":"de","nativeName":"Deutsch","englishName":"German","isRTL":false,"strings":{"a":"b"},"templates":{"x {0}":"y {0}"}})"));
    ASSERT_TRUE(pack);
    EXPECT_EQ(IvraLocalizationPack::fromJson(pack->toJson()), pack);
    // All six known keys were given and all six are written back.
    EXPECT_EQ(pack->toJson().size(), 6u);
    // A known key of the wrong type rejects the whole pack, while absent keys and unknown ones, as
    // in the last check, are accepted.
    EXPECT_FALSE(IvraLocalizationPack::fromJson(json::parse(R"({"isRTL":"no"})")));
    EXPECT_FALSE(IvraLocalizationPack::fromJson(json::parse(R"({"code":1})")));
    EXPECT_TRUE(IvraLocalizationPack::fromJson(json::parse(R"({"other":1})")));
}

TEST(LocalizationFolders, DevelopmentFolderOnlyWhenAskedForInReleaseBuilds) {
    // The development folder is the source tree's Resources/Localizations and,
    // when present, always the last (lowest-priority) entry.
    const auto devFolder = std::filesystem::path(LUMBRA_TEST_DATA_DIR).parent_path().parent_path() / "Resources" / "Localizations";
    std::vector<std::filesystem::path> withOptIn, without;
    {
        ScopedEnvironment optIn("LUMBRA_DEV_LOCALIZATIONS", "1");
        withOptIn = localization::candidateDirectories({});
    }
    {
        ScopedEnvironment noOptIn("LUMBRA_DEV_LOCALIZATIONS", std::nullopt);
        without = localization::candidateDirectories({});
    }
    // back() on an empty vector is undefined, so the test has to stop here if the list is empty.
    ASSERT_FALSE(withOptIn.empty());
    EXPECT_EQ(withOptIn.back(), devFolder);
#ifdef NDEBUG
    // In a release build the variable adds exactly one entry, the last, and leaves the order of
    // the others alone.
    EXPECT_EQ(without.size() + 1, withOptIn.size());
    EXPECT_EQ(std::vector<std::filesystem::path>(withOptIn.begin(), withOptIn.end() - 1), without);
#else
    // Without NDEBUG the folder is listed with or without the variable.
    EXPECT_EQ(without, withOptIn);
#endif
    const auto list = localization::candidateDirectories({"/extra/one", "/extra/two"});
    ASSERT_GE(list.size(), 4u);
    // Folders passed by the caller come first, in the order given, ahead of even the user's custom
    // packs.
    EXPECT_EQ(list[0], "/extra/one");
    EXPECT_EQ(list[1], "/extra/two");
    EXPECT_EQ(list[2], IvraLocalizationStore::customLanguagePacksDirectory());
}

TEST(KitResourceBundle, MissingBundleIsNotFoundRatherThanFatal) {
    // The build tree ships no such bundle; asking for it must simply answer "none".
    EXPECT_EQ(resources::kitResourceBundle(), std::nullopt);
}

// ---- The store and ivraText

class LocalizationStoreTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Data and config folders both point into the scratch folder, so a stored language or an
    // installed catalog of the user cannot influence the results. scratch has to be declared
    // first, since its path is used here.
    ScopedEnvironment data{"XDG_DATA_HOME", (scratch / "data").string()};
    ScopedEnvironment config{"XDG_CONFIG_HOME", (scratch / "config").string()};
    std::filesystem::path catalogs = scratch / "catalogs";

    void SetUp() override {
        scratch.write("catalogs/de.json",
                      R"({"strings":{"Open":"\u00D6ffnen","en-only":"x"},"templates":{"Deleted {0} files":"{0} Dateien gel\u00F6scht"}})");
        scratch.write("catalogs/pt-BR.json", R"({"Open":"Abrir","Save":"Salvar"})");
        // The raw string needs its own delimiter j because the text contains )" right after PT,
        // which would end a plain R"( literal.
        scratch.write("catalogs/pt-PT.json", R"j({"Open":"Abrir (PT)"})j");
        scratch.write("catalogs/zh-Hans.json", R"({"Open":"\u6253\u5F00"})");
        // English and Turkish come from the pair passed in the call. These two files hold a wrong
        // text that would show up if their catalogs were consulted.
        scratch.write("catalogs/en.json", R"({"Open":"WRONG"})");
        scratch.write("catalogs/tr.json", R"({"Open":"WRONG"})");
    }
};

TEST_F(LocalizationStoreTest, ResolvesPairsCatalogsAndParents) {
    IvraLocalizationStore store({catalogs});
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "A\u00E7", IvraLanguage::en), "Open");
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "A\u00E7", IvraLanguage::tr), "A\u00E7");
    // With an empty Turkish text the English one is used.
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::tr), "Open");
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "A\u00E7", IvraLanguage::de), "\u00D6ffnen");
    EXPECT_EQ(store.resolve(std::nullopt, "Deleted 3 files", "3 dosya silindi", IvraLanguage::de), "3 Dateien gel\u00F6scht");
    // A German catalog without the entry falls back to English, not to the Turkish text.
    EXPECT_EQ(store.resolve(std::nullopt, "Close", "Kapat", IvraLanguage::de), "Close");
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::ptPT), "Abrir (PT)");
    // pt-PT has its own "Open" but no "Save", so the parent pt-BR supplies it. zh-Hant, checked
    // next, has no file at all and takes everything from zh-Hans.
    EXPECT_EQ(store.resolve(std::nullopt, "Save", "", IvraLanguage::ptPT), "Salvar");
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::zhHant), "\u6253\u5F00");
    // The key is found although the text "Title" has no entry.
    EXPECT_EQ(store.string("en-only", "Title", "Ba\u015Fl\u0131k", IvraLanguage::de), "x");
}

TEST_F(LocalizationStoreTest, OverridesApplyToEveryLanguageAndEmptyOnesAreIgnored) {
    IvraLocalizationStore store({catalogs});
    store.loadJSONPack(scratch.write("pack.json", R"({"Open":"Launch","Save":""})"));
    for (auto language : {IvraLanguage::en, IvraLanguage::tr, IvraLanguage::de})
        EXPECT_EQ(store.resolve(std::nullopt, "Open", "A\u00E7", language), "Launch");
    // The empty override for "Save" is skipped, so the pair's Turkish text is still used.
    EXPECT_EQ(store.resolve(std::nullopt, "Save", "Kaydet", IvraLanguage::tr), "Kaydet");
    // A failed pack keeps the overrides in force.
    EXPECT_THROW(store.loadJSONPack(scratch.write("bad.json", "[1]")), LocalizationPackError);
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "A\u00E7", IvraLanguage::en), "Launch");
    store.clearCustomPack();
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "A\u00E7", IvraLanguage::en), "Open");
}

TEST_F(LocalizationStoreTest, CatalogsAreCachedUntilReloadOrNewFolder) {
    IvraLocalizationStore store({catalogs});
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::de), "\u00D6ffnen");
    scratch.write("catalogs/de.json", R"({"Open":"Auf"})");
    // The file has changed, but the catalog loaded by the first call is still in use.
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::de), "\u00D6ffnen");
    store.reloadCatalogs();
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::de), "Auf");
    scratch.write("newer/de.json", R"({"Open":"Neu"})");
    // Registering a folder drops the cached catalogs and puts the new folder ahead of the one
    // given to the constructor.
    store.registerSearchDirectory(scratch / "newer");
    EXPECT_EQ(store.resolve(std::nullopt, "Open", "", IvraLanguage::de), "Neu");
}

TEST_F(LocalizationStoreTest, SharedSuiteFolderAndIvraTextInTheCurrentLanguage) {
    // The shared store finds catalogs in Application Support/Velloro/Localizations.
    scratch.write("data/Velloro/Localizations/de.json", R"({"templates":{"Found {0} files":"{0} Dateien gefunden"}})");
    scratch.write("data/Velloro/Localizations/Custom/de.json", R"j({"Open":"\u00D6ffnen (eigene)"})j");
    // The shared store lives as long as the process and may hold catalogs loaded before the data
    // folder was redirected.
    IvraLocalizationStore::shared().reloadCatalogs();
    ScopedEnvironment language("LANG", "de_DE.UTF-8");
    ScopedEnvironment all("LC_ALL", std::nullopt);
    ScopedEnvironment languageList("LANGUAGE", std::nullopt);
    // The template comes from the suite folder and the "Open" below from its Custom subfolder, so
    // both files are merged into one German catalog.
    EXPECT_EQ(ivraText("Found 7 files", "7 dosya bulundu"), "7 Dateien gefunden");
    EXPECT_EQ(ivraText("Open", "A\u00E7"), "\u00D6ffnen (eigene)");
    // From here the stored choice outranks the German LANG; it is written to the scratch config
    // folder.
    IvraLanguage::setCurrent(IvraLanguage::tr);
    EXPECT_EQ(ivraText("Found 7 files", "7 dosya bulundu"), "7 dosya bulundu");
    // A language passed in the call wins over the current one.
    EXPECT_EQ(ivraText("Found 7 files", "7 dosya bulundu", std::nullopt, IvraLanguage::en), "Found 7 files");
    // Drops what was loaded from this test's folder, so later users of the shared store do not see
    // it.
    IvraLocalizationStore::shared().reloadCatalogs();
}

}  // namespace
}  // namespace ivra
