#include "LumbraCLI/ScanPipeline.hpp"

#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"
#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"
#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::cli {

std::vector<RecoverableFileItem> dropRepeatedItems(std::vector<RecoverableFileItem> items, int sourceFD) {
    std::vector<RecoverableFileItem> kept;
    kept.reserve(items.size());
    RepeatedItems listed(sourceFD, RawSourceReader::blockSize(sourceFD), DeletedEntryScanFrame::fingerprintBytes);
    for (auto& item : items) {
        if (listed.repeatsListed(item)) continue;
        listed.list(item);
        kept.push_back(std::move(item));
    }
    return kept;
}

ImageScan scanImageOrDevice(const std::string& source, std::optional<std::uint64_t> offset,
                            const std::function<bool()>& shouldCancel) {
    const OpenedSource opened(source);
    DeepScanPipeline::Options options;
    options.sourcePath = source;
    options.sourceFD = opened.fd();
    options.partitionOffset = offset;
    options.preservePartialOnCancel = false;
    // The scanners' own finds may repeat each other too; a listing shows each file once.
    DeepScanPipeline::Result scanned = DeepScanPipeline::runReportingReads(options, shouldCancel);
    return ImageScan{dropRepeatedItems(std::move(scanned.items), opened.fd()), scanned.readSummary};
}

}  // namespace lumbra::cli
