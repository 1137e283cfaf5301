#pragma once
// Small MBR-partitioned images with one NTFS volume holding deleted files, for
// the demo scan and for tests. They contain only what the scanner reads (a
// partition entry, a boot sector, a short $MFT and the file data) and are not
// meant to be mounted.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/FileSystems/DemoImageBytes.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

using Bytes = std::vector<std::uint8_t>;

Bytes defaultDemoPayload();          ///< "%PDF-1.4\nLumbra NTFS MFT Recovery Verified!\n%%EOF"
Bytes defaultDemoResidentPayload();  ///< "Tiny resident NTFS MFT file recovered!"

/// Writes a volume whose live folder `folderName` (record 8) holds two deleted
/// files: `fileName` (record 9, one cluster at cluster 12) and
/// `residentFileName` (record 10, data inside its record). Creates missing
/// parent folders and writes atomically. Throws std::filesystem::filesystem_error
/// when the folder or file cannot be written, std::invalid_argument for a name
/// longer than 255 UTF-16 units or a resident payload too big for its record.
std::filesystem::path createSyntheticDeletedNTFSImage(const std::filesystem::path& at, std::string_view folderName,
                                                      std::string_view fileName,
                                                      const Bytes& payload = defaultDemoPayload(),
                                                      std::string_view residentFileName = "QuickNote.txt",
                                                      const Bytes& residentPayload = defaultDemoResidentPayload());

/// The bytes createSyntheticDeletedNTFSImage writes: the volume starts at 1 MiB.
Bytes syntheticDeletedNTFSImageBytes(std::string_view folderName, std::string_view fileName,
                                     const Bytes& payload = defaultDemoPayload(),
                                     std::string_view residentFileName = "QuickNote.txt",
                                     const Bytes& residentPayload = defaultDemoResidentPayload());

/// Writes a volume with one deleted file (record 9) in two runs, clusters 12
/// and 16, with clusters 13 to 15 filled with 0xEE. Same failures as above.
std::filesystem::path createSyntheticFragmentedNTFSImage(const std::filesystem::path& at, std::string_view folderName,
                                                         std::string_view fileName, const Bytes& cluster1Data,
                                                         const Bytes& cluster2Data);

// The attribute builders the images are made of.
Bytes buildFileNameAttr(std::string_view name, std::uint64_t parentRef);
Bytes buildNonResidentDataAttr(std::uint8_t firstCluster, std::uint8_t clusterCount, std::uint64_t realSize);
Bytes buildResidentDataAttr(const Bytes& payload);
using DemoImageBytes::writeUInt16LE;
using DemoImageBytes::writeUInt32LE;

}  // namespace lumbra::NTFSDeletedEntryScanner
