#pragma once
// The settings tab's rules as plain functions of state and language: its
// captions, the category captions, the retention pickers' options and which
// one a stored limit selects, the signature catalog's title and chips, and the
// question asked before a lowered limit deletes vault copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::app {

struct RescueSettingsTexts {
    std::string title;
    std::string sameVolumeGuard;
    std::string deduplicate;
    std::string hideTaskbarIcon;
    std::string categoriesHeading;
    std::string retentionTitle;
    std::string retentionNote;
    std::string showVault;
    std::string deletedCacheLimit;
    std::string singleFileLimit;
    std::string revisionsPerFile;
};
RescueSettingsTexts rescueSettingsTexts(ivra::IvraLanguage language);

/// The Turkish label in Turkish, the category's raw value in every other language.
std::string settingsCategoryCaption(RescueFileCategory category, ivra::IvraLanguage language);

/// A picker entry. The captions are fixed texts: "GB" and "MB" name values
/// counted in GiB and MiB, as the vault has always stored them.
struct RetentionOption {
    std::string_view caption;
    std::int64_t value;
};
const std::vector<RetentionOption>& deletedCacheLimitOptions();
const std::vector<RetentionOption>& singleFileLimitOptions();
const std::vector<RetentionOption>& revisionsPerFileOptions();
/// The option showing `stored`; none when the stored limit is not one of them
/// (set by the command-line tool or an older configuration).
std::optional<std::size_t> selectedRetentionOption(const std::vector<RetentionOption>& options, std::int64_t stored);

/// "Built-In Forensic Signature Catalog (49 Formats)".
std::string signatureCatalogTitle(std::size_t count, ivra::IvraLanguage language);
/// ".JPG · JPEG Image": the extension in upper case, a middle dot, the display name.
std::string signatureChipText(const FileSignatureSpec& spec);
/// The header's chevron.
std::string_view signatureCatalogChevron(bool expanded);

struct RetentionPruneQuestion {
    std::string title;
    std::string message;
    std::string confirm;
    std::string keep;
};
/// Asked before a lowered limit deletes `copies` vault copies of `bytes` bytes.
RetentionPruneQuestion retentionPruneQuestion(int copies, std::int64_t bytes, ivra::IvraLanguage language);

}  // namespace lumbra::app
