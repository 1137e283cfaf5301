#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <optional>

namespace lumbra::DeepScanPipeline {

namespace {

void append(std::vector<RecoverableFileItem>& all, std::vector<RecoverableFileItem> more) {
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<RecoverableFileItem> run(const Options& options, const ShouldCancel& shouldCancel,
                                     const OnItemFound& onItemFound, const OnProgress& onProgress) {
    return runReportingReads(options, shouldCancel, onItemFound, onProgress).items;
}

Result runReportingReads(const Options& options, const ShouldCancel& shouldCancel, const OnItemFound& onItemFound,
                         const OnProgress& onProgress) {
    const ShouldCancel cancelled = shouldCancel ? shouldCancel : DeletedEntryScanFrame::neverCancel;
    const OnItemFound found = onItemFound ? onItemFound : DeletedEntryScanFrame::ignoreItem;
    const std::string& source = options.sourcePath;
    const std::optional<std::uint64_t> offset = options.partitionOffset;
    // One descriptor and one record of unreadable blocks for the whole run:
    // a block the scanners met is not asked again by the carver or the
    // repeat check, and a stop request ends any read's retries.
    const SourceDescriptor reads(source, options.sourceFD);
    const std::optional<int> fd = reads.isOpen() ? std::optional<int>(reads.get()) : options.sourceFD;
    std::optional<RawSourceReader::KnownUnreadable> unreadable;
    if (reads.isOpen()) unreadable.emplace(reads.get(), cancelled);

    std::vector<RecoverableFileItem> final;
    if (options.scanFileSystems) {
        append(final, FATDeletedEntryScanner::scanDeletedFiles(source, fd, offset, fatClusterLimit, cancelled, found));
        append(final,
               ExFATDeletedEntryScanner::scanDeletedFiles(source, fd, offset, exfatClusterLimit, cancelled, found));
        append(final, NTFSDeletedEntryScanner::scanDeletedFiles(source, fd, offset, ntfsRecordLimit, cancelled, found));
        append(final,
               Ext4DeletedEntryScanner::scanDeletedFiles(source, fd, offset, ext4DirectoryLimit, cancelled, found));
    }

    const std::optional<std::uint64_t> length =
        options.maxLength && *options.maxLength > 0 ? options.maxLength : std::nullopt;
    auto carved = FileCarvingEngine().scanReportingReads(source, fd, offset.value_or(0), length,
                                                         options.enabledCategories, options.deduplicateBySHA256,
                                                         sectorGridCells, options.preservePartialOnCancel, cancelled,
                                                         found, onProgress);
    // A carved file that a scanner listed already is left out when it is
    // known to be that very file: the same bytes from the same start (whether
    // or not copies are kept), or, when they are not, the same fingerprint
    // and length and the same bytes past it. The scanners' fingerprints cover
    // the first MiB, the carver's the first 4 MiB.
    RepeatedItems listed(reads.get(), RawSourceReader::blockSize(reads.get()), DeletedEntryScanFrame::fingerprintBytes);
    for (const auto& item : final) listed.list(item);
    std::set<std::size_t> endsWalked;
    for (std::size_t k = 0; k < carved.items.size(); ++k) {
        RecoverableFileItem& item = carved.items[k];
        const bool walked = carved.endsWalked.contains(k);
        if (reads.isOpen() &&
            (options.deduplicateBySHA256 ? listed.repeatsListed(item, walked) : listed.liesOnListed(item, walked)))
            continue;
        listed.list(item);
        if (walked) endsWalked.insert(final.size());
        final.push_back(std::move(item));
    }
    return Result{std::move(final), carved.readSummary, std::move(endsWalked)};
}

}  // namespace lumbra::DeepScanPipeline
