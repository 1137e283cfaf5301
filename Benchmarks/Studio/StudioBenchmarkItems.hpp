#pragma once
// The found items the studio benchmarks feed the app: what a raw carve of a
// camera card and a disk of documents would list, numbered so that batches can
// follow one another.

#include <cstdint>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::bench {

/// `count` carved items numbered from `firstNumber`, from `source`: eight kinds
/// in turn, two in three with an original folder among eight, sizes spread up
/// to 20 MB, offsets 4 KiB apart.
inline std::vector<RecoverableFileItem> scanItems(int count, int firstNumber = 0,
                                                  const std::string& source = "/dev/sdb") {
    static const char* const extensions[] = {"jpg", "pdf", "mp4", "m4a", "nef", "zip", "sqlite", "txt"};
    static const char* const folders[] = {"DCIM/100CANON", "Documents/Finance", "Movies/2023", "Music",
                                          "DCIM/101CANON", "Backups", "Library/Data", "Notes"};
    std::vector<RecoverableFileItem> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const int number = firstNumber + index;
        const auto slot = static_cast<std::size_t>(number % 8);
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.fileExtension = extensions[slot];
        item.displayName = "Recovered_" + std::to_string(number) + "." + item.fileExtension;
        item.category = allRescueFileCategories[slot];
        item.sourceKind = RescueSourceKind::rawCarve;
        item.sourcePath = source;
        if (number % 3 != 0) item.relativeOriginalPath = std::string(folders[(number / 7) % 8]) + "/" + item.displayName;
        item.byteOffset = 4096ULL * static_cast<std::uint64_t>(number + 1);
        item.byteLength = 1000 + (static_cast<std::int64_t>(number) * 7919) % 20'000'000;
        item.integrity = allRescueIntegrities[static_cast<std::size_t>(number % 3)];
        item.notes = "Signature match";
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace lumbra::bench
