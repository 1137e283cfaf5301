#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCLI/RecoverySummary.hpp"
#include "LumbraCLI/ScanPipeline.hpp"
#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCLI/StopSignals.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::cli {

namespace {

constexpr const char* scanUsage =
    "Usage: lumbra scan <image-or-folder> [--offset <bytes>] [--out <dir>] [--preserve-tree] [--json]";

std::string itemLine(const RecoverableFileItem& item) {
    return "  [" + std::string(rawValue(item.category)) + "] " + terminalSafe(item.displayName) + "  " +
           ivra::IvraByteFormatter::format(item.byteLength) + "  (" + std::string(rawValue(item.integrity)) + ")  " +
           terminalSafe(item.notes);
}

// A folder is scanned for what lies in and around it.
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

// Whether recovering into `destination` would write among the files of
// `folder`. The destination is taken as the recovery takes it (absolute, "."
// and ".." resolved by name); from its nearest existing folder up, every
// level is compared with the scanned folder by device and inode, so a
// symbolic link into the folder, or a bind mount of it, counts as inside it.
bool liesInsideFolder(const std::string& destination, const std::string& folder) {
    namespace fs = std::filesystem;
    struct stat scanned {};
    if (::stat(folder.c_str(), &scanned) != 0) return false;
    std::error_code error;
    fs::path at = RecoverySafetyGuard::standardizedPath(destination, error);
    while (!fs::exists(at, error) && at.has_relative_path()) at = at.parent_path();
    const fs::path resolved = fs::canonical(at, error);
    if (!error) at = resolved;
    for (;;) {
        struct stat level {};
        if (::stat(at.c_str(), &level) == 0 && level.st_dev == scanned.st_dev && level.st_ino == scanned.st_ino)
            return true;
        if (!at.has_relative_path()) return false;
        at = at.parent_path();
    }
}

// The source's size now, for a source that may have shrunk since the scan.
std::optional<std::uint64_t> sourceBytesNow(const std::string& source) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    const std::uint64_t bytes = RawSourceReader::measureByteSize(fd);
    ::close(fd);
    return bytes;
}

}  // namespace

int runScan(const Arguments& arguments, const Console& console) {
    const auto source = arguments.positional();
    if (arguments.size() < 2 || !source) return console.usage(scanUsage);
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(*source, error);
    const auto out = arguments.valueAfterFirst("--out");
    if (isFolder) {
        // A folder is read file by file: it has no partitions to start at.
        if (arguments.hasFlag("--offset"))
            return console.usage(ivra::ivraText(
                "Error: --offset applies only to a disk image or device; " + terminalSafe(*source) +
                    " is a folder and is scanned without it.",
                "Hata: --offset yalnızca disk imajı veya aygıt için geçerlidir; " + terminalSafe(*source) +
                    " bir klasör ve onsuz taranır."));
        // Recovered copies written among the files being rescued could take
        // the place of what is still to be read; refused before the scan.
        // (A blank destination is left to the recovery, which names it invalid.)
        if (out && out->find_first_not_of(" \t\n") != std::string::npos && liesInsideFolder(*out, *source))
            throw RecoverySafetyError::destinationInsideSourceDirectory(*source, *out);
    }

    const OffsetOption offset = parseOffsetOption(arguments);
    if (offset.malformed) {
        console.warning("ignoring --offset '" + offset.text +
                        "': not a decimal byte count; scanning every partition from offset 0");
    }

    // A stop signal while the files to copy are still being found ends the
    // command as one during the copies does, before anything is copied.
    std::optional<StopSignals> stop;
    if (out) stop.emplace();
    const std::function<bool()> stopAsked = out ? std::function<bool()>(&StopSignals::received) : nullptr;
    // An image or device is opened once for the scan and the copies after
    // it, with one record of its unreadable blocks: the copies ask none of
    // the blocks the scan met, nor the scan's readers one twice.
    std::optional<OpenedSource> opened;
    std::optional<RawSourceReader::KnownUnreadable> unreadable;
    ImageScan scanned;
    try {
        if (!isFolder) {
            opened.emplace(*source);
            unreadable.emplace(opened->fd(), stopAsked);
        }
        scanned = isFolder ? ImageScan{scanFolder(*source), {}}
                           : scanImageOrDevice(*source, opened->fd(), offset.value, stopAsked);
    } catch (const FileCarvingError&) {
        if (StopSignals::received()) return StopSignals::exitStatus();
        throw;
    }
    if (StopSignals::received()) return StopSignals::exitStatus();
    const std::vector<RecoverableFileItem>& items = scanned.items;
    // What could not be read is said after the results, on standard error; a
    // source that ended early makes the scan incomplete (status 1).
    auto readOutcome = [&](int status) {
        const SourceReadSummary& read = scanned.readSummary;
        if (read.bytesUnreadable > 0) console.warning(FileCarvingEngine::unreadableBytesMessage(read.bytesUnreadable));
        if (!read.sourceEndedEarly()) return status;
        console.error(FileCarvingEngine::sourceEndedMessage(*read.sourceBytesNow, read.sourceBytesAtStart));
        return exitFailure;
    };

    if (out) {
        const bool isDevice = source->rfind("/dev/", 0) == 0;
        const RecoveryBatchResult result =
            FileCarvingEngine().recoverItems(items, *out, *source,
                                             opened ? std::optional<int>(opened->fd()) : std::nullopt, !isDevice,
                                             true, arguments.hasFlag("--preserve-tree"), &StopSignals::received);
        // A source that ended while its files were copied ends the run as one
        // that ended while it was scanned does.
        SourceReadSummary& read = scanned.readSummary;
        if (!isFolder && !read.sourceEndedEarly() && read.sourceBytesAtStart > 0)
            if (const auto now = sourceBytesNow(*source); now && *now < read.sourceBytesAtStart)
                read.sourceBytesNow = now;
        const int status = readOutcome(printRecoveryOutcome(result, console));
        return StopSignals::received() ? StopSignals::exitStatus() : status;
    }

    if (arguments.hasFlag("--json")) {
        ivra::json::Value list = ivra::json::Value::array();
        for (const auto& item : items) list.push_back(jsonWithShownSource(item));
        return readOutcome(console.json(list));
    }
    console.line("Found " + std::to_string(items.size()) + " recoverable item(s) in " + terminalSafe(*source) + ":");
    for (const auto& item : items) console.line(itemLine(item));
    return readOutcome(exitSuccess);
}

}  // namespace lumbra::cli
