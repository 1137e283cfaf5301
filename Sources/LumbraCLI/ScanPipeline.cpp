#include "LumbraCLI/ScanPipeline.hpp"

#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"
#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"
#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::cli {

std::vector<RecoverableFileItem> dropRepeatedItems(std::vector<RecoverableFileItem> items, int sourceFD,
                                                   const std::set<std::size_t>& endsWalked) {
    std::vector<RecoverableFileItem> kept;
    kept.reserve(items.size());
    RepeatedItems listed(sourceFD, RawSourceReader::blockSize(sourceFD), DeletedEntryScanFrame::fingerprintBytes);
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (listed.repeatsListed(items[k], endsWalked.contains(k))) continue;
        listed.list(items[k]);
        kept.push_back(std::move(items[k]));
    }
    return kept;
}

ImageScan scanImageOrDevice(const std::string& source, std::optional<std::uint64_t> offset,
                            const std::function<bool()>& shouldCancel) {
    const OpenedSource opened(source);
    return scanImageOrDevice(source, opened.fd(), offset, shouldCancel);
}

ImageScan scanImageOrDevice(const std::string& source, int sourceFD, std::optional<std::uint64_t> offset,
                            const std::function<bool()>& shouldCancel) {
    DeepScanPipeline::Options options;
    options.sourcePath = source;
    options.sourceFD = sourceFD;
    options.partitionOffset = offset;
    options.preservePartialOnCancel = false;
    // The scan and its repeat check below share one record of the source's
    // unreadable blocks, each asked of the source once.
    const RawSourceReader::KnownUnreadable unreadable(sourceFD, shouldCancel);
    // The scanners' own finds may repeat each other too; a listing shows each file once.
    DeepScanPipeline::Result scanned = DeepScanPipeline::runReportingReads(options, shouldCancel);
    return ImageScan{dropRepeatedItems(std::move(scanned.items), sourceFD, scanned.endsWalked), scanned.readSummary};
}

}  // namespace lumbra::cli
