// The settings tab's rules as functions of state, checked without a display.

#include <gtest/gtest.h>

#include "LumbraApp/Views/Settings/RescueSettingsPresentation.hpp"
#include "LumbraCore/Models/RecoveryVaultRecords.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

using namespace lumbra;
using namespace lumbra::app;
using ivra::IvraLanguage;

namespace {

// Looks stored limits up in three option lists. The rows point at the lists, so a number is judged
// against its own list: 104'857'600 is "100 MB" for a single file, yet selects nothing in the
// cache list. Captions follow powers of 1024: 2 GB is 2 × 1024³ = 2'147'483'648 and 250 MB is 250
// × 1024² = 262'144'000.
TEST(SettingsRetentionPickers, EachCaptionStoresItsBinaryValueAndAStoredValueSelectsItsCaption) {
    struct Case {
        const std::vector<RetentionOption>* options;
        std::int64_t stored;
        // Empty when the stored value must select nothing.
        std::optional<std::string_view> caption;
    };
    const Case cases[] = {
        // "GB" and "MB" are binary units here, as the vault stores them.
        {&deletedCacheLimitOptions(), 2'147'483'648, "2 GB"},
        {&deletedCacheLimitOptions(), 10'737'418'240, "10 GB"},
        {&deletedCacheLimitOptions(), 26'843'545'600, "25 GB"},
        {&deletedCacheLimitOptions(), 53'687'091'200, "50 GB"},
        {&singleFileLimitOptions(), 104'857'600, "100 MB"},
        {&singleFileLimitOptions(), 262'144'000, "250 MB"},
        {&singleFileLimitOptions(), 1'073'741'824, "1 GB"},
        {&revisionsPerFileOptions(), 1, "1"},
        {&revisionsPerFileOptions(), 3, "3"},
        {&revisionsPerFileOptions(), 5, "5"},
        {&revisionsPerFileOptions(), 10, "10"},
        // Limits that are no option (the command-line tool's, decimal gigabytes): no selection.
        {&deletedCacheLimitOptions(), 10'000'000'000, std::nullopt},
        {&deletedCacheLimitOptions(), 104'857'600, std::nullopt},
        {&singleFileLimitOptions(), 250'000'000, std::nullopt},
        {&revisionsPerFileOptions(), 20, std::nullopt},
        {&revisionsPerFileOptions(), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto selected = selectedRetentionOption(*c.options, c.stored);
        // Fatal on a mismatch, because the lines below dereference both optionals; past this check
        // either both hold a value or neither does.
        ASSERT_EQ(selected.has_value(), c.caption.has_value());
        if (!selected) continue;
        // The lookup returns a position in the list, not the option itself, so caption and value
        // are both read back through it.
        EXPECT_EQ((*c.options)[*selected].caption, *c.caption);
        EXPECT_EQ((*c.options)[*selected].value, c.stored);
    }
    // The sizes match the rows with a caption above (4, 3 and 4), so an option added to a list
    // fails here until the table has a row for it.
    EXPECT_EQ(deletedCacheLimitOptions().size(), 4u);
    EXPECT_EQ(singleFileLimitOptions().size(), 3u);
    EXPECT_EQ(revisionsPerFileOptions().size(), 4u);
}

TEST(SettingsRetentionPickers, TheDefaultVaultConfigurationShowsTwoGigabytesTwoHundredFiftyMegabytesAndThree) {
    const RecoveryVaultConfig defaults;
    // Dereferencing the lookup relies on the default being one of the options; a new default in
    // RecoveryVaultConfig needs a matching option in the list.
    EXPECT_EQ(deletedCacheLimitOptions()[*selectedRetentionOption(deletedCacheLimitOptions(), defaults.maxVaultBytes)]
                  .caption,
              "2 GB");
    EXPECT_EQ(
        singleFileLimitOptions()[*selectedRetentionOption(singleFileLimitOptions(), defaults.maxSingleFileBytes)].caption,
        "250 MB");
    EXPECT_EQ(
        revisionsPerFileOptions()[*selectedRetentionOption(revisionsPerFileOptions(), defaults.maxRevisionsPerFile)]
            .caption,
        "3");
}

TEST(SettingsSignatureCatalog, TitleCountsTheCatalogAndChipsReadDotExtensionMiddleDotName) {
    const auto& signatures = FileSignatureCatalog::allSignatures();
    // The 49 is written out here while the size comes from the catalog, so adding or removing a
    // signature means changing both expected titles.
    EXPECT_EQ(signatureCatalogTitle(signatures.size(), IvraLanguage::en), "Built-In Forensic Signature Catalog (49 Formats)");
    EXPECT_EQ(signatureCatalogTitle(signatures.size(), IvraLanguage::tr), "Yerleşik Adli Dosya İmza Kataloğu (49 Format)");

    struct Case {
        const char* extension;
        const char* name;
        const char* chip;
    };
    // The chip puts the extension in capitals after a dot, then U+00B7 between spaces, then the
    // name unchanged. An empty extension leaves the dot standing alone.
    const Case cases[] = {
        {"jpg", "JPEG Image", ".JPG \u00B7 JPEG Image"},
        {"mp4", "MPEG-4 Video", ".MP4 \u00B7 MPEG-4 Video"},
        {"7z", "7-Zip Archive", ".7Z \u00B7 7-Zip Archive"},
        {"", "Unnamed", ". \u00B7 Unnamed"},
    };
    for (const auto& c : cases) {
        FileSignatureSpec spec;
        spec.fileExtension = c.extension;
        spec.displayName = c.name;
        EXPECT_EQ(signatureChipText(spec), c.chip);
    }
    // The catalog's own first entry, not only hand-made ones.
    const FileSignatureSpec& first = signatures.front();
    // Compares the end of the text with the entry's own name, so reordering the catalog does not
    // break the check.
    EXPECT_TRUE(signatureChipText(first).ends_with(" \u00B7 " + first.displayName));

    EXPECT_EQ(signatureCatalogChevron(false), "chevron.down");
    EXPECT_EQ(signatureCatalogChevron(true), "chevron.up");
}

TEST(SettingsCategories, TurkishLabelsInTurkishAndRawValuesInEveryOtherLanguage) {
    struct Case {
        RescueFileCategory category;
        const char* english;
        const char* turkish;
    };
    // German stands in for the languages without labels of their own: it must give the same
    // caption as English.
    const Case cases[] = {
        {RescueFileCategory::photo, "Photos", "Fotoğraflar"},
        {RescueFileCategory::rawPhoto, "RAW", "RAW Kamera"},
        {RescueFileCategory::video, "Videos", "Videolar"},
        {RescueFileCategory::audio, "Audio", "Sesler"},
        {RescueFileCategory::document, "Documents", "Belgeler"},
        {RescueFileCategory::archive, "Archives", "Arşivler"},
        {RescueFileCategory::database, "Databases", "Veritabanları"},
        {RescueFileCategory::other, "Other", "Diğer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsCategoryCaption(c.category, IvraLanguage::en), c.english);
        EXPECT_EQ(settingsCategoryCaption(c.category, IvraLanguage::de), c.english);
        EXPECT_EQ(settingsCategoryCaption(c.category, IvraLanguage::tr), c.turkish);
    }
}

TEST(SettingsCaptions, LinuxStandInsAreAdaptedInBothLanguagesAndTheRestIsVerbatim) {
    const auto en = rescueSettingsTexts(IvraLanguage::en);
    const auto tr = rescueSettingsTexts(IvraLanguage::tr);
    EXPECT_EQ(en.title, "Recovery Safety & Engine Settings");
    EXPECT_EQ(tr.title, "Kurtarma Güvenliği & Motor Ayarları");
    EXPECT_EQ(en.sameVolumeGuard, "Enforce Same-Volume Write Guard (Recommended)");
    EXPECT_EQ(tr.revisionsPerFile, "Dosya Başı Sürüm");
    // No Dock, Finder or APFS on Linux.
    EXPECT_EQ(en.hideTaskbarIcon, "Hide Taskbar Icon (Tray Mode)");
    EXPECT_EQ(tr.hideTaskbarIcon, "Görev Çubuğu İkonunu Gizle (Tepsi Modu)");
    EXPECT_EQ(en.showVault, "Show Vault in File Manager");
    EXPECT_EQ(tr.showVault, "Kasayı Dosya Yöneticisinde Aç");
    // Runs over three captions in two languages. The retention note has no expected text in this
    // test, so this search is its one check here.
    for (const auto* texts : {&en, &tr}) {
        for (const std::string* caption : {&texts->hideTaskbarIcon, &texts->showVault, &texts->retentionNote}) {
            EXPECT_EQ(caption->find("Dock"), std::string::npos) << *caption;
            EXPECT_EQ(caption->find("Finder"), std::string::npos) << *caption;
            EXPECT_EQ(caption->find("APFS"), std::string::npos) << *caption;
        }
    }
}

TEST(SettingsRetentionQuestion, NamesTheCopiesAndBytesThatWillGoInBothLanguages) {
    // A count of one takes "copy", a larger one "copies".
    const auto one = retentionPruneQuestion(1, 2048, IvraLanguage::en);
    EXPECT_EQ(one.message, "The new limit permanently deletes 1 retained copy (2.0 KB) from the Recovery Vault.");
    const auto many = retentionPruneQuestion(2, 1'572'864, IvraLanguage::en);
    // Sizes in the question are decimal, unlike the picker captions: 1'572'864 bytes read 1.6 MB,
    // where units of 1024 would give 1.5 MB.
    EXPECT_EQ(many.message, "The new limit permanently deletes 2 retained copies (1.6 MB) from the Recovery Vault.");
    EXPECT_EQ(many.confirm, "Delete & Apply Limit");
    EXPECT_EQ(many.keep, "Keep Current Limit");
    const auto turkish = retentionPruneQuestion(2, 1'572'864, IvraLanguage::tr);
    // The Turkish noun keeps one form for any count, and the size keeps its decimal point.
    EXPECT_EQ(turkish.message, "Yeni limit Kurtarma Kasası'ndan 2 saklanan kopyayı (1.6 MB) kalıcı olarak siler.");
    EXPECT_EQ(turkish.title, "Kurtarma Kasası Geçmişi Silinsin mi?");
}

}  // namespace
