// The lost-partition demo: the NTFS demo volume moved to an offset that no
// partition table names.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDemoImages.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"

namespace lumbra::LostPartitionHunter {

namespace {

/// Where the NTFS demo image puts its volume.
constexpr std::uint64_t demoVolumeOffset = 0x100000;

}  // namespace

std::filesystem::path createSyntheticLostNTFSPartitionImage(const std::filesystem::path& at,
                                                            std::uint64_t lostOffsetBytes) {
    const auto demo =
        NTFSDeletedEntryScanner::syntheticDeletedNTFSImageBytes("Contracts", "Deleted_NTFS_Invoice.pdf");
    if (demo.size() <= demoVolumeOffset) throw std::logic_error("the NTFS demo image ends before its volume");
    std::vector<std::uint8_t> image(lostOffsetBytes, 0);
    image.insert(image.end(), demo.begin() + static_cast<std::ptrdiff_t>(demoVolumeOffset), demo.end());
    return ivra::writeBytesAtomically(at, image);
}

}  // namespace lumbra::LostPartitionHunter
