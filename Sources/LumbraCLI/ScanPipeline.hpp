#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::cli {

/// The scan of an image or a device: the FAT32, exFAT, NTFS and ext4
/// deleted-entry scanners, then the signature carver from `offset` (or 0) to the
/// end, merged in that order with repeated items dropped. Throws the
/// carver's FileCarvingError when the source cannot be read. The summary says
/// how many bytes could not be read and whether the source ended early.
/// A scan that `shouldCancel` stops throws the carver's cancelled error.
struct ImageScan {
    std::vector<RecoverableFileItem> items;
    SourceReadSummary readSummary;
};
ImageScan scanImageOrDevice(const std::string& source, std::optional<std::uint64_t> offset,
                            const std::function<bool()>& shouldCancel = {});
/// The same through `sourceFD`, a read-only descriptor of `source` the caller
/// keeps open (and its record of unreadable blocks with it, if it keeps one).
ImageScan scanImageOrDevice(const std::string& source, int sourceFD, std::optional<std::uint64_t> offset,
                            const std::function<bool()>& shouldCancel = {});

/// Keeps items in order, dropping an item known to be one an earlier kept
/// item already is, whole (read from `sourceFD`); items without a digest
/// always stay. `endsWalked`: the indexes of the carved items whose own walk
/// proved where they end (see RepeatedItems::liesOnListed).
std::vector<RecoverableFileItem> dropRepeatedItems(std::vector<RecoverableFileItem> items, int sourceFD,
                                                   const std::set<std::size_t>& endsWalked = {});

}  // namespace lumbra::cli
