#include "LumbraCLI/ScanPipeline.hpp"

#include <unordered_set>

#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"

namespace lumbra::cli {

std::vector<RecoverableFileItem> dropRepeatedDigests(std::vector<RecoverableFileItem> items) {
    std::vector<RecoverableFileItem> kept;
    kept.reserve(items.size());
    std::unordered_set<std::string> seen;
    for (auto& item : items) {
        if (item.sha256 && !seen.insert(*item.sha256).second) continue;
        kept.push_back(std::move(item));
    }
    return kept;
}

ImageScan scanImageOrDevice(const std::string& source, std::optional<std::uint64_t> offset) {
    const OpenedSource opened(source);
    DeepScanPipeline::Options options;
    options.sourcePath = source;
    options.sourceFD = opened.fd();
    options.partitionOffset = offset;
    options.preservePartialOnCancel = false;
    // The scanners' own finds may repeat each other too; a listing shows each file once.
    DeepScanPipeline::Result scanned = DeepScanPipeline::runReportingReads(options);
    return ImageScan{dropRepeatedDigests(std::move(scanned.items)), scanned.readSummary};
}

}  // namespace lumbra::cli
