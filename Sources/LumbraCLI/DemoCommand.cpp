// The demo: four synthetic disk images written to the private temporary
// folder, scanned with their engines, one verification line each, and removed
// whatever happens.

#include <filesystem>
#include <vector>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDemoImages.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"

namespace lumbra::cli {

namespace {

// Removes the demo images when the command ends, on success and failure alike.
class ImageCleanup {
public:
    explicit ImageCleanup(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program if another exception were already unwinding. A path whose image was
    // never written is simply not there to remove.
    ~ImageCleanup() {
        for (const auto& path : paths_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    // A copy would hold the same paths, and whichever object died first would delete images the
    // other still needs.
    ImageCleanup(const ImageCleanup&) = delete;
    ImageCleanup& operator=(const ImageCleanup&) = delete;

private:
    std::vector<std::filesystem::path> paths_;
};

// Joins the found names with ", ", each escaped by terminalSafe on its own. With preferPath an
// item shows its original path when it has one and falls back to its display name; an empty list
// gives an empty string.
std::string joinNames(const std::vector<RecoverableFileItem>& items, bool preferPath) {
    std::string joined;
    for (const auto& item : items) {
        if (!joined.empty()) joined += ", ";
        joined += terminalSafe(preferPath && item.relativeOriginalPath ? *item.relativeOriginalPath : item.displayName);
    }
    return joined;
}

}  // namespace

// Extra arguments are ignored. Nothing is caught here, so an exception from one of the engines
// passes through the cleanup and becomes the dispatcher's error line.
int runDemo(const Arguments&, const Console& console) {
    const std::filesystem::path folder = ivra::paths::privateTemporaryDirectory();
    // The random UUID gives every image a name of its own, so two demos running at once do not
    // overwrite or delete each other's files.
    auto imagePath = [&](const char* prefix) { return folder / (prefix + Uuid::random().string() + ".img"); };
    const auto exfatImage = imagePath("lumbra-cli-exfat-");
    const auto ntfsImage = imagePath("lumbra-cli-ntfs-");
    const auto ext4Image = imagePath("lumbra-cli-ext4-");
    const auto lostImage = imagePath("lumbra-cli-lost-");
    // Must stand before the first image is written: from here on, leaving the function by return
    // or by exception removes whichever of the four exist. It needs a name, since an unnamed
    // temporary would be destroyed at the end of this statement.
    const ImageCleanup cleanup({exfatImage, ntfsImage, ext4Image, lostImage});

    ExFATDeletedEntryScanner::createSyntheticDeletedExFATMBRImage(exfatImage, "DJI_0042_Sunset.mp4");
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(exfatImage.string(), std::nullopt);
    const auto exfatItems = ExFATDeletedEntryScanner::scanDeletedFiles(exfatImage.string(), std::nullopt,
                                                                       std::nullopt, 2048);

    NTFSDeletedEntryScanner::createSyntheticDeletedNTFSImage(ntfsImage, "Contracts", "Deleted_NTFS_Invoice.pdf");
    const auto ntfsItems =
        NTFSDeletedEntryScanner::scanDeletedFiles(ntfsImage.string(), std::nullopt, std::nullopt, 8192);

    Ext4DeletedEntryScanner::createSyntheticDeletedExt4Image(ext4Image, "backups", "Server_Config.yaml",
                                                             std::vector<std::uint8_t>(4096, 0x59));
    const auto ext4Items =
        Ext4DeletedEntryScanner::scanDeletedFiles(ext4Image.string(), std::nullopt, std::nullopt, 512);

    LostPartitionHunter::createSyntheticLostNTFSPartitionImage(lostImage, 2'097'152);
    // The limit is the same 16 GiB that `partitions --deep` passes to the hunter.
    const auto candidates = LostPartitionHunter::hunt(lostImage.string(), std::nullopt, 17'179'869'184ULL);

    // Printing starts only after all four scans have returned, so an exception in any of them
    // leaves no verification lines on standard output.
    console.line("Demo ExFAT verified: " + std::to_string(slices.size()) + " slice(s) -> " +
                 joinNames(exfatItems, false));
    console.line("Demo NTFS $MFT verified: " + joinNames(ntfsItems, true));
    console.line("Demo Linux ext4 verified: " + joinNames(ext4Items, true));
    std::string hunted;
    for (const auto& candidate : candidates) {
        if (!hunted.empty()) hunted += ", ";
        hunted += terminalSafe(candidateSummary(candidate));
    }
    console.line("Demo Lost Partition Hunter verified: " + hunted);
    return exitSuccess;
}

}  // namespace lumbra::cli
