#pragma once
// "Lumbra-Report.html": the self-contained audit page a recovery run leaves
// beside the copied files (no script, no network, embedded style sheet). The
// page is an English document (`lang="en"`) whatever the interface language:
// every heading is English, and so are the texts runs hand it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

/// One copied file as the audit report shows it.
struct ForensicAuditRow {
    std::string displayName;
    std::string originalPath;  ///< the original relative path, or the item's notes
    RescueFileCategory category = RescueFileCategory::other;
    RescueIntegrity integrity = RescueIntegrity::excellent;
    std::int64_t writtenBytes = 0;
    std::string sha256;  ///< lower-case hex of the copy; may be empty
    std::string destinationPath;
};

/// One recovery run as its part of the report shows it.
struct ForensicRunSummary {
    std::string sourcePath;
    std::string destinationDirectory;
    std::vector<ForensicAuditRow> rows;
    std::int64_t recoveredCount = 0;
    std::int64_t partialCount = 0;
    std::int64_t skippedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t totalBytes = 0;
    /// The items not recovered in full, each as "name: what went wrong", in English.
    std::vector<std::string> problems;
};

namespace ForensicHTMLReportBuilder {

/// The whole page for one run. Reads the clock for the generation time; never fails.
std::string build(const std::string& sourcePath, const std::string& destinationDirectory,
                  const std::vector<ForensicAuditRow>& rows, std::int64_t recoveredCount, std::int64_t skippedCount,
                  std::int64_t failedCount, std::int64_t totalBytes);

/// One run's part of the page, from `<section class="run">` to its `</section>`:
/// generation time, source, output, the counts (partial ones named), the
/// items not recovered in full, and the table of copies.
std::string runSection(const ForensicRunSummary& run);

/// The page around the given run sections, earliest first.
std::string page(const std::vector<std::string>& sections);

/// The run sections of a page this builder wrote, in order; nullopt when
/// `page` is not such a page (so a later run cannot add its section to it).
/// Data on the page is escaped, so no name can open or close a section.
std::optional<std::vector<std::string>> runSections(std::string_view page);

/// "&", "<", ">", double and single quotes as entities, ampersands first.
std::string htmlEscape(std::string_view text);

}  // namespace ForensicHTMLReportBuilder

}  // namespace lumbra
