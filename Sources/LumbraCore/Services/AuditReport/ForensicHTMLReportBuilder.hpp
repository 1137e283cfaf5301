#pragma once
// "Lumbra-Report.html": the self-contained audit page a recovery run leaves
// beside the copied files (no script, no network, embedded style sheet).

#include <cstdint>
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

namespace ForensicHTMLReportBuilder {

/// The whole page. Reads the clock for the generation time; never fails.
std::string build(const std::string& sourcePath, const std::string& destinationDirectory,
                  const std::vector<ForensicAuditRow>& rows, std::int64_t recoveredCount, std::int64_t skippedCount,
                  std::int64_t failedCount, std::int64_t totalBytes);

/// "&", "<", ">", double and single quotes as entities, ampersands first.
std::string htmlEscape(std::string_view text);

}  // namespace ForensicHTMLReportBuilder

}  // namespace lumbra
