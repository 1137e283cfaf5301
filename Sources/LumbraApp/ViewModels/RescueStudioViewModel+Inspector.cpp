// The inspector of one found item: metadata, a thumbnail or a text preview,
// and a hex dump of its first bytes. The full preview reads more of the item
// and is published for the app's own preview window: recovered bytes never go
// to another program, and nothing is written to disk to show them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraApp/ViewModels/CarvedFullPreview.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::app {

namespace {

constexpr std::int64_t inspectionByteLimit = 4'194'304;
constexpr std::int64_t fullPreviewByteLimit = 33'554'432;
constexpr int thumbnailSize = 520;
constexpr std::size_t hexDumpBytes = 2048;
constexpr std::size_t textPreviewBytes = 4096;
constexpr std::array<std::string_view, 16> textExtensions{"pdf",  "rtf", "txt",  "md",  "json", "xml", "csv", "swift",
                                                          "py",   "js",  "ts",   "html", "css", "sql", "env", "log"};

struct InspectionResult {
    std::optional<CarvedFileMetadata> metadata;
    std::optional<std::vector<std::uint8_t>> image;
    std::optional<std::string> text;
    std::optional<std::string> hex;
};

std::string bulletList(const std::string& title, const std::vector<std::string>& names) {
    std::string text = title + " (" + std::to_string(names.size()) + "):\n";
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += '\n';
        text += "\u2022 " + names[index];
    }
    return text;
}

InspectionResult inspectBytes(const RecoverableFileItem& item, const std::vector<std::uint8_t>& data) {
    InspectionResult result;
    result.metadata = CarvedFileMetadataInspector::inspect(data, item.fileExtension);
    result.hex = RawSourceReader::formatHexDump(data, item.byteOffset, hexDumpBytes);
    const std::string extension = ivra::asciiLowercased(item.fileExtension);
    if (item.category == RescueFileCategory::photo || item.category == RescueFileCategory::rawPhoto ||
        extension == "pdf") {
        if (auto thumbnail =
                CarvedFileMetadataInspector::renderThumbnailPNGData(data, item.fileExtension, thumbnailSize)) {
            result.image = std::move(thumbnail);
            return result;
        }
        // A photo the renderer cannot decode has no image to show, and no text either.
        if (item.category == RescueFileCategory::photo) return result;
    }
    if (!result.metadata->archiveEntries.empty()) {
        result.text = bulletList("Archive Entries", result.metadata->archiveEntries);
    } else if (!result.metadata->sqliteTables.empty()) {
        result.text = bulletList("SQLite Tables", result.metadata->sqliteTables);
    } else if (std::find(textExtensions.begin(), textExtensions.end(), extension) != textExtensions.end()) {
        const std::size_t length = std::min(data.size(), textPreviewBytes);
        result.text = ivra::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), length));
    } else {
        result.text = result.hex;
    }
    return result;
}

}  // namespace

void RescueStudioViewModel::loadInspection(const RecoverableFileItem& item, std::int64_t byteLimit) {
    inspectedItem = item;
    inspectedMetadata = std::nullopt;
    inspectedPreviewImage = std::nullopt;
    inspectedPreviewText = std::nullopt;
    inspectedHexDump = std::nullopt;
    isLoadingPreview = true;
    const std::optional<int> descriptor = activeFD(item.sourcePath);
    // The read goes through the session's descriptor; a duplicate keeps it
    // valid even when the session is closed meanwhile, and like every
    // descriptor of ours it is closed on exec, so no tool started meanwhile inherits the device.
    const int duplicate = descriptor ? ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), engine = carvingEngine, item, byteLimit,
                                                  duplicate] {
        const auto data = engine.readPreviewData(
            item, duplicate >= 0 ? std::optional<int>(duplicate) : std::nullopt, byteLimit);
        if (duplicate >= 0) ::close(duplicate);
        InspectionResult result;
        if (data && !data->empty()) result = inspectBytes(item, *data);
        post([this, result = std::move(result), id = item.id] {
            // Another item was chosen, or the pane cleared, meanwhile.
            if (!inspectedItem->has_value() || (*inspectedItem)->id != id) return;
            isLoadingPreview = false;
            inspectedMetadata = result.metadata;
            inspectedPreviewImage = result.image;
            inspectedPreviewText = result.text;
            inspectedHexDump = result.hex;
        });
    });
}

void RescueStudioViewModel::inspectCarvedItem(const RecoverableFileItem& item) {
    loadInspection(item, inspectionByteLimit);
}

void RescueStudioViewModel::quickLookCarvedItem(const RecoverableFileItem& item) {
    // The pane keeps what it shows; the window gets the newest request only.
    const std::uint64_t request = ++fullPreviewRequest_;
    isLoadingFullPreview = true;
    const std::optional<int> descriptor = activeFD(item.sourcePath);
    const int duplicate = descriptor ? ::fcntl(*descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    runInBackground(TaskPriority::userInitiated,
                    [this, post = mainPoster(), engine = carvingEngine, item, duplicate, request] {
                        const auto data = engine.readPreviewData(
                            item, duplicate >= 0 ? std::optional<int>(duplicate) : std::nullopt, fullPreviewByteLimit);
                        if (duplicate >= 0) ::close(duplicate);
                        std::optional<CarvedFullPreview> preview;
                        if (data && !data->empty()) preview = makeCarvedFullPreview(item, *data);
                        post([this, preview = std::move(preview), request]() mutable {
                            // A newer request, or the window closed meanwhile.
                            if (request != fullPreviewRequest_) return;
                            isLoadingFullPreview = false;
                            if (!preview) {
                                showToast(text("Could not read preview bytes for Quick Look.",
                                               "Quick Look önizlemesi için dosya okunamadı."),
                                          true);
                                return;
                            }
                            fullPreviewItem = std::move(preview);
                        });
                    });
}

void RescueStudioViewModel::closeFullPreview() {
    ++fullPreviewRequest_;
    if (isLoadingFullPreview.get()) isLoadingFullPreview = false;
    if (fullPreviewItem->has_value()) fullPreviewItem = std::nullopt;
}

}  // namespace lumbra::app
