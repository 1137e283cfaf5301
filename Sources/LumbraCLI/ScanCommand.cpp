#include <filesystem>
#include <set>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCLI/ScanPipeline.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

namespace lumbra::cli {

namespace {

constexpr const char* scanUsage =
    "Usage: lumbra scan <image-or-folder> [--offset <bytes>] [--out <dir>] [--preserve-tree] [--json]";

std::string itemLine(const RecoverableFileItem& item) {
    return "  [" + std::string(rawValue(item.category)) + "] " + terminalSafe(item.displayName) + "  " +
           ivra::IvraByteFormatter::format(item.byteLength) + "  (" + std::string(rawValue(item.integrity)) + ")  " +
           terminalSafe(item.notes);
}

// A folder is scanned for what lies in and around it; an offset means nothing there.
std::vector<RecoverableFileItem> scanFolder(const std::string& folder) {
    const FolderScanOptions options{.includeDocumentVersions = true,
                                    .includeHiddenAndTempFiles = true,
                                    .includeTrashAndAutoSave = true,
                                    .includeEditorLocalHistory = true,
                                    .detectCorruptedMedia = true,
                                    .includeRegularFiles = false,
                                    .maxItems = 5000};
    const std::set<RescueFileCategory> everyCategory(allRescueFileCategories.begin(), allRescueFileCategories.end());
    return FolderRescueScanner().scanWithReport(folder, options, everyCategory).items;
}

}  // namespace

int runScan(const Arguments& arguments, const Console& console) {
    const auto source = arguments.positional();
    if (arguments.size() < 2 || !source) return console.usage(scanUsage);
    const OffsetOption offset = parseOffsetOption(arguments);
    if (offset.malformed) {
        console.warning("ignoring --offset '" + offset.text +
                        "': not a decimal byte count; scanning every partition from offset 0");
    }

    std::error_code error;
    const std::vector<RecoverableFileItem> items = std::filesystem::is_directory(*source, error)
                                                       ? scanFolder(*source)
                                                       : scanImageOrDevice(*source, offset.value);

    const auto out = arguments.valueAfterFirst("--out");
    if (out) {
        const bool isDevice = source->rfind("/dev/", 0) == 0;
        const RecoveryBatchResult result = FileCarvingEngine().recoverItems(
            items, *out, *source, std::nullopt, !isDevice, true, arguments.hasFlag("--preserve-tree"));
        console.line("Recovered " + std::to_string(result.recoveredCount) + " file(s) (" +
                     ivra::IvraByteFormatter::format(result.totalRecoveredBytes) + ") -> " +
                     terminalSafe(result.destinationDirectory));
        // A recovery with failed items is not a clean success: say which, and end with 1.
        for (const std::string& failure : result.errors) console.err << terminalSafe(failure) << '\n';
        return result.failedCount > 0 ? exitFailure : exitSuccess;
    }

    if (arguments.hasFlag("--json")) {
        ivra::json::Value list = ivra::json::Value::array();
        for (const auto& item : items) list.push_back(jsonWithShownSource(item));
        return console.json(list);
    }
    console.line("Found " + std::to_string(items.size()) + " recoverable item(s) in " + terminalSafe(*source) + ":");
    for (const auto& item : items) console.line(itemLine(item));
    return exitSuccess;
}

}  // namespace lumbra::cli
