// The signature carver's scan: the range checked and the source measured;
// the window loop itself is CarvingWindowScan.

#include <algorithm>
#include <string>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/CarvingWindowScan.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

namespace lumbra {

std::string FileCarvingEngine::sourceEndedMessage(std::uint64_t bytesNow, std::uint64_t bytesBefore) {
    const std::string now = std::to_string(bytesNow);
    const std::string before = std::to_string(bytesBefore);
    return ivra::ivraText("The source ended early: the source is now " + now + " bytes; it was " + before + ".",
                          "Kaynak erken bitti: kaynak şimdi " + now + " bayt; önceden " + before + " bayttı.");
}

std::string FileCarvingEngine::unreadableBytesMessage(std::uint64_t bytesUnreadable) {
    const std::string count = std::to_string(bytesUnreadable);
    const std::string shown = ivra::IvraByteFormatter::format(
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytesUnreadable, INT64_MAX)));
    return ivra::ivraText(count + " bytes (" + shown + ") of the source could not be read.",
                          "Kaynağın " + count + " baytı (" + shown + ") okunamadı.");
}

std::vector<RecoverableFileItem> FileCarvingEngine::scan(const std::string& sourcePath, std::optional<int> sourceFD,
                                                         std::uint64_t startOffset,
                                                         std::optional<std::uint64_t> maxLength,
                                                         const std::set<RescueFileCategory>& enabledCategories,
                                                         bool deduplicateBySHA256, int sectorGridCount,
                                                         bool preservePartialOnCancel,
                                                         const ShouldCancel& shouldCancel,
                                                         const OnItemFound& onItemFound,
                                                         const OnProgress& onProgress) const {
    return scanReportingReads(sourcePath, sourceFD, startOffset, maxLength, enabledCategories, deduplicateBySHA256,
                              sectorGridCount, preservePartialOnCancel, shouldCancel, onItemFound, onProgress)
        .items;
}

FileCarvingEngine::ScanResult FileCarvingEngine::scanReportingReads(
    const std::string& sourcePath, std::optional<int> sourceFD, std::uint64_t startOffset,
    std::optional<std::uint64_t> maxLength, const std::set<RescueFileCategory>& enabledCategories,
    bool deduplicateBySHA256, int sectorGridCount, bool preservePartialOnCancel, const ShouldCancel& shouldCancel,
    const OnItemFound& onItemFound, const OnProgress& onProgress) const {
    const SourceDescriptor source(sourcePath, sourceFD);
    if (!source.isOpen()) throw FileCarvingError::cannotOpenSource(sourcePath, source.openErrno());
    carving::ScanRequest request;
    request.fd = source.get();
    request.blockSize = RawSourceReader::blockSize(request.fd);
    request.sourceBytes = RawSourceReader::measureByteSize(request.fd);
    if (request.sourceBytes == 0 || startOffset >= request.sourceBytes) throw FileCarvingError::emptySource(sourcePath);
    request.start = startOffset;
    request.end = request.sourceBytes;
    if (maxLength && *maxLength > 0 && *maxLength <= UINT64_MAX - startOffset &&
        startOffset + *maxLength < request.sourceBytes)
        request.end = startOffset + *maxLength;
    request.sourcePath = &sourcePath;
    request.enabledCategories = &enabledCategories;
    request.deduplicateBySHA256 = deduplicateBySHA256;
    request.sectorGridCount = sectorGridCount;
    request.preservePartialOnCancel = preservePartialOnCancel;
    request.checksInLine = contentChecksInLine;
    request.beforeEachCheck = beforeEachCheck;
    request.shouldCancel = &shouldCancel;
    request.onItemFound = &onItemFound;
    request.onProgress = &onProgress;
    return carving::WindowScan(std::move(request)).run();
}

}  // namespace lumbra
