/*
 * Reads a volume's $MFT in batches of records and turns those of deleted files into recoverable
 * items. The first loop parses each record, storing directories in a map and deleted files that
 * have data as candidates. Paths and items are built only after that loop, because a folder's
 * record may come later in the $MFT than the records of its files. The public function hands the
 * single-volume scan to the shared frame as a callback, and the frame supplies the descriptor and
 * the volume's offset.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"

#include <string_view>

#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDirectoryPaths.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSFileRecord.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

namespace {

namespace Frame = DeletedEntryScanFrame;

// A deleted file kept until the pass has ended. It must not depend on the batch buffer, which is
// refilled by the next read.
struct Candidate {
    std::uint64_t recordIndex = 0;
    ParsedMFTFileName fn;
    ParsedMFTData data;
};

// An empty list and a lone sparse run both get the single-run label; three extents give
// "Fragmented 3 Data Runs".
std::string runLabel(const ParsedMFTData& data) {
    if (data.isResident) return "Resident $MFT";
    if (data.extents.size() < 2) return "Cluster Data Run";
    return "Fragmented " + std::to_string(data.extents.size()) + " Data Runs";
}

Frame::FoundEntry foundEntryOf(const Candidate& candidate, const DirectoryMap& directoryMap) {
    Frame::FoundEntry entry;
    entry.name = candidate.fn.name;
    const std::string path = reconstructRelativePath(candidate.fn.name, candidate.fn.parentRecordIndex, directoryMap);
    entry.relativePath = path;
    entry.modifiedAt = candidate.fn.modifiedAt;
    entry.byteOffset = candidate.data.dataOffsetInSource;
    // A negative length becomes 0, which also keeps the unsigned cast below from turning it into a
    // huge value that would hide a shortened file.
    entry.byteLength = std::max<std::int64_t>(0, candidate.data.byteLength);
    // One stored run is read from byteOffset alone; a lone sparse run must stay
    // an extent, or the file would be read from the start of the source.
    const auto& extents = candidate.data.extents;
    if (extents.size() >= 2 || (extents.size() == 1 && extents.front().isSparse)) entry.extents = extents;
    // A run list that stops short of the stated size, or resident bytes a torn
    // write left unverified, cannot give back the whole file as it was.
    const bool shortened = static_cast<std::uint64_t>(entry.byteLength) < candidate.data.declaredByteLength;
    // A byteLength of 8,192 against a declared 10,000 gives partial; equal sizes with no torn
    // bytes give excellent.
    entry.integrity = (shortened || candidate.data.hasTornBytes) ? RescueIntegrity::partial : RescueIntegrity::excellent;
    entry.notes = "NTFS Deleted $MFT #" + std::to_string(candidate.recordIndex) + " (" + runLabel(candidate.data) +
                  " \u00B7 " + path + ")";
    return entry;
}

// Gives an empty list when the boot sector cannot be read or parsed, or no whole record fits at
// the $MFT's start. Cancellation is polled before each batch, record and item; if it still holds
// after the pass, no item is built from the candidates gathered.
std::vector<RecoverableFileItem> scanSinglePartition(int fd, const std::string& sourcePath,
                                                     std::uint64_t partitionOffset, int maxMFTRecords,
                                                     const Frame::ShouldCancel& shouldCancel,
                                                     const Frame::OnItemFound& onItemFound) {
    const int blockSize = RawSourceReader::blockSize(fd);
    const std::uint64_t totalBytes = RawSourceReader::measureByteSize(fd);
    const auto bootSector = Frame::readBootSector(fd, partitionOffset, blockSize, totalBytes);
    if (!bootSector) return {};
    const auto vbr = parseVBR(*bootSector);
    if (!vbr) return {};
    const auto mftOffsetInVolume = vbr->mftByteOffset();
    const auto recordSize = static_cast<std::uint64_t>(vbr->mftRecordSize);
    std::uint64_t mftOffset = 0;
    // The order of these tests matters: mftOffset must be known not to exceed totalBytes before
    // the subtraction, which would otherwise wrap.
    if (!mftOffsetInVolume || __builtin_add_overflow(partitionOffset, *mftOffsetInVolume, &mftOffset) ||
        mftOffset > totalBytes || totalBytes - mftOffset < recordSize)
        return {};

    DataAttributeContext context;
    context.geometry = {partitionOffset, static_cast<std::uint64_t>(vbr->clusterSizeBytes()), totalBytes};
    // Batches hold whole records, so none straddles two reads: 262,144 / 1,024 gives 256.
    const std::uint64_t recordsPerBatch =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(mftBatchBytes) / recordSize);
    // A limit of zero or below examines no records; it does not mean unlimited.
    const std::uint64_t recordLimit = maxMFTRecords > 0 ? static_cast<std::uint64_t>(maxMFTRecords) : 0;

    DirectoryMap directoryMap;
    std::vector<Candidate> candidates;
    std::vector<std::uint8_t> batch;
    // Declared outside the batch loop so that a stretch of non-records crossing a batch border is
    // still counted as one.
    int consecutiveNonRecords = 0;
    bool passEnded = false;
    std::uint64_t nextRecord = 0;
    while (!passEnded && nextRecord < recordLimit && !shouldCancel()) {
        // nextRecord < recordLimit <= INT_MAX and recordSize <= 16384: no overflow.
        const std::uint64_t batchOffset = mftOffset + nextRecord * recordSize;
        if (batchOffset > totalBytes) break;
        const std::uint64_t recordsLeftInSource = (totalBytes - batchOffset) / recordSize;
        const std::uint64_t recordCount =
            std::min({recordLimit - nextRecord, recordsPerBatch, recordsLeftInSource});
        if (recordCount == 0) break;
        batch.assign(static_cast<std::size_t>(recordCount * recordSize), 0);
        // A failed batch is read again around its bad blocks: the records in
        // them are lost, the pass goes on with the ones that read.
        const RawSourceReader::RangeRead got = RawSourceReader::readAroundBadBlocks(
            fd, batch.data(), static_cast<std::int64_t>(batch.size()), batchOffset, blockSize, totalBytes);
        // Without one whole record nextRecord would not advance, and the loop would ask for the
        // same batch again.
        if (got.bytesPlaced < static_cast<std::int64_t>(recordSize)) break;
        const std::uint64_t recordsReceived = static_cast<std::uint64_t>(got.bytesPlaced) / recordSize;

        for (std::uint64_t slot = 0; slot < recordsReceived; ++slot) {
            if (shouldCancel()) {
                passEnded = true;
                break;
            }
            // An unreadable slot neither adds to nor resets the count of non-records, since its
            // contents are unknown.
            if (RawSourceReader::overlapsUnreadable(got, batchOffset + slot * recordSize, recordSize)) continue;
            std::span<std::uint8_t> record(batch.data() + slot * recordSize, static_cast<std::size_t>(recordSize));
            if (!hasFileRecordSignature(record)) {
                if (++consecutiveNonRecords >= maximumConsecutiveNonRecords) {
                    passEnded = true;
                    break;
                }
                continue;
            }
            consecutiveNonRecords = 0;
            // Must be set for each record before parsing, as data inside the record is located in
            // the source from this offset.
            context.recordAbsoluteOffset = batchOffset + slot * recordSize;
            auto parsed = parseFileRecord(record, context);
            if (!parsed || !parsed->fileName) continue;
            const std::string& name = parsed->fileName->name;
            // NTFS names its own metadata files with a leading '$'. A folder skipped here is
            // absent from the map, so paths below it begin just under it.
            if (name.empty() || name.front() == '$') continue;
            // Skipped slots count too, so the index matches the parent references that are looked
            // up in the map.
            const std::uint64_t recordIndex = nextRecord + slot;
            // Directories are kept whether in use or not, so a deleted folder still lends its name
            // to the paths below it.
            if (parsed->isDirectory) {
                directoryMap[recordIndex] = DirectoryEntry{name, parsed->fileName->parentRecordIndex};
                continue;
            }
            if (parsed->isInUse || !parsed->data) continue;
            // `name` refers into the file name moved from here, so neither it nor `parsed` may be
            // used after this line.
            candidates.push_back(Candidate{recordIndex, std::move(*parsed->fileName), std::move(*parsed->data)});
        }
        // Advances by what was received, not what was asked for, so a short read is continued
        // where it stopped.
        nextRecord += recordsReceived;
    }

    std::vector<RecoverableFileItem> items;
    for (const Candidate& candidate : candidates) {
        if (shouldCancel()) break;
        items.push_back(Frame::makeItem(foundEntryOf(candidate, directoryMap), sourcePath, fd, blockSize));
        onItemFound(items.back());
    }
    return items;
}

}  // namespace

std::vector<RecoverableFileItem> scanDeletedFiles(const std::string& sourcePath, std::optional<int> sourceFD,
                                                  std::optional<std::uint64_t> partitionOffset, int maxMFTRecords,
                                                  const Frame::ShouldCancel& shouldCancel,
                                                  const Frame::OnItemFound& onItemFound) {
    // The lambda uses the callbacks the frame passes in, not the outer ones, so whatever the frame
    // adds to them takes effect.
    return Frame::scanVolumes(sourcePath, sourceFD, partitionOffset, shouldCancel, onItemFound,
                              [&](int fd, std::uint64_t offset, const Frame::ShouldCancel& cancel,
                                  const Frame::OnItemFound& found) {
                                  return scanSinglePartition(fd, sourcePath, offset, maxMFTRecords, cancel, found);
                              });
}

}  // namespace lumbra::NTFSDeletedEntryScanner
