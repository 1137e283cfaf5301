#include "LumbraCLI/ScanPipeline.hpp"

#include <set>
#include <unordered_set>

#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"

namespace lumbra::cli {

namespace {

// The same limits the app uses for a deep scan.
constexpr int fatClusterLimit = 2048;
constexpr int exfatClusterLimit = 2048;
constexpr int ntfsRecordLimit = 8192;
constexpr int ext4DirectoryLimit = 512;
constexpr int sectorGridCells = 128;

void append(std::vector<RecoverableFileItem>& all, std::vector<RecoverableFileItem> more) {
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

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

std::vector<RecoverableFileItem> scanImageOrDevice(const std::string& source, std::optional<std::uint64_t> offset) {
    const OpenedSource opened(source);
    const int fd = opened.fd();
    std::vector<RecoverableFileItem> all;
    append(all, FATDeletedEntryScanner::scanDeletedFiles(source, fd, offset, fatClusterLimit));
    append(all, ExFATDeletedEntryScanner::scanDeletedFiles(source, fd, offset, exfatClusterLimit));
    append(all, NTFSDeletedEntryScanner::scanDeletedFiles(source, fd, offset, ntfsRecordLimit));
    append(all, Ext4DeletedEntryScanner::scanDeletedFiles(source, fd, offset, ext4DirectoryLimit));
    const std::set<RescueFileCategory> allCategories(allRescueFileCategories.begin(), allRescueFileCategories.end());
    append(all, FileCarvingEngine().scan(source, fd, offset.value_or(0), std::nullopt, allCategories, true,
                                         sectorGridCells, false));
    return dropRepeatedDigests(std::move(all));
}

}  // namespace lumbra::cli
