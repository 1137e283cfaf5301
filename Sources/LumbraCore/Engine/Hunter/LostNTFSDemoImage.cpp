// The lost-partition demo: the NTFS demo volume moved to an offset that no
// partition table names.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDemoImages.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"

namespace lumbra::LostPartitionHunter {

namespace {

/// Where the NTFS demo image puts its volume.
constexpr std::uint64_t demoVolumeOffset = 0x100000;

/// Removes the file when the scope ends, ignoring failure.
struct TemporaryFile {
    std::filesystem::path path;
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

}  // namespace

std::filesystem::path createSyntheticLostNTFSPartitionImage(const std::filesystem::path& at,
                                                            std::uint64_t lostOffsetBytes) {
    const TemporaryFile temporary{ivra::paths::privateTemporaryDirectory() /
                                  ("ivra-lost-tmp-" + ivra::Uuid::random().string() + ".img")};
    NTFSDeletedEntryScanner::createSyntheticDeletedNTFSImage(temporary.path, "Contracts", "Deleted_NTFS_Invoice.pdf");
    std::string demo;
    std::string failure;
    if (!ivra::readWholeFile(temporary.path, demo, &failure)) throw std::runtime_error(failure);
    if (demo.size() <= demoVolumeOffset)
        throw std::runtime_error("the NTFS demo image ends before its volume: " + temporary.path.string());
    std::string image(lostOffsetBytes, '\0');
    image.append(demo, demoVolumeOffset, std::string::npos);
    if (at.has_parent_path()) std::filesystem::create_directories(at.parent_path());
    failure = ivra::writeFileAtomically(at, image);
    if (!failure.empty()) throw std::runtime_error(failure);
    return at;
}

}  // namespace lumbra::LostPartitionHunter
