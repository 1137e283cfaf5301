#pragma once
// Helpers shared by the FAT32, exFAT and ext4 scanner tests: a private temp
// folder, running reference tools with argument vectors, reading an item's
// bytes back through its offset or runs, and The Sleuth Kit's view of the
// deleted files of an image.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

/// Runs a program found on PATH with an argument vector (no shell), extra
/// environment entries added, standard input from /dev/null.
ToolResult runTool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});

/// True when every named program is on PATH (or in /sbin, /usr/sbin).
bool toolsAvailable(const std::vector<std::string>& programs);

std::string sha256Hex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
/// Overwrites bytes of an existing file in place.
void patchFile(const std::filesystem::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
void patchUInt16LE(const std::filesystem::path& path, std::uint64_t offset, std::uint16_t value);
void patchUInt32LE(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t value);

/// The item's whole content as a recovery reads it: its runs in order (sparse
/// runs as zeros), else byteLength bytes from byteOffset.
std::vector<std::uint8_t> readItemBytes(const RecoverableFileItem& item);

/// One deleted regular file that The Sleuth Kit lists and can recover.
struct ReferenceFile {
    std::string path;
    std::string inode;
    std::uint64_t size = 0;
    std::string sha256;
};

/// `fls -rdp` of the volume at `sectorOffset` of an image, keeping deleted
/// regular files with a real inode that are not reallocated and not orphans,
/// each recovered with `icat`.
std::vector<ReferenceFile> sleuthKitDeletedFiles(const std::filesystem::path& image, std::uint64_t sectorOffset = 0,
                                                 const std::string& fileSystemType = "");

/// Compares every reference file with the item of the same path: size and
/// the SHA-256 of the bytes read back. Returns "" when all agree, else a report.
std::string compareWithReference(const std::vector<ReferenceFile>& reference,
                                 const std::vector<RecoverableFileItem>& items);

}  // namespace lumbra::testing
