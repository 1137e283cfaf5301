#pragma once
// Shared by the vault tests: a scratch vault with its own logger, and small
// file helpers.

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "IvraKit/Logging/AppLogger.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra::vaulttest {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Moves the file's modification time by `seconds` (may be negative).
inline void shiftModificationTime(const fs::path& path, int seconds) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    timespec times[2] = {info.st_atim, info.st_mtim};
    times[1].tv_sec += seconds;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

/// The index's inode and modification time: an atomic write changes both.
inline std::pair<ino_t, std::int64_t> indexStamp(const fs::path& index) {
    struct stat info {};
    if (::stat(index.c_str(), &info) != 0) return {0, 0};
    return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

inline std::size_t blobCount(const fs::path& vault) {
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(vault / "blobs", ignored); it != fs::directory_iterator(); ++it) ++count;
    return count;
}

/// A scratch folder with "vault" (the engine's folder, not created) and
/// "data" (the user's files); the engine logs into the scratch folder.
struct VaultScratch {
    testsupport::ScratchFolder scratch;
    fs::path vault = scratch / "vault";
    fs::path data = scratch / "data";
    std::shared_ptr<ivra::IvraAppLogger> logger =
        std::make_shared<ivra::IvraAppLogger>("LumbraVaultTest", scratch / "logs");

    std::unique_ptr<RecoveryVaultEngine> engine(std::shared_ptr<ivra::Clock> clock = nullptr) const {
        return std::make_unique<RecoveryVaultEngine>(vault, std::move(clock), logger);
    }
    fs::path index() const { return vault / "vault-index.json"; }
};

/// Names the files in "blobs" and the blob names the index on disk holds.
inline std::pair<std::set<std::string>, std::set<std::string>> blobsAndIndexNames(const fs::path& vault) {
    std::set<std::string> onDisk, named;
    std::error_code ignored;
    for (auto it = fs::directory_iterator(vault / "blobs", ignored); it != fs::directory_iterator(); ++it)
        onDisk.insert(it->path().filename().string());
    if (const auto state = decodeVaultIndex(readText(vault / "vault-index.json")))
        for (const auto& entry : state->entries) named.insert(entry.vaultBlobName);
    return {onDisk, named};
}

}  // namespace lumbra::vaulttest

namespace lumbra {

inline void PrintTo(const VaultCaptureCounts& counts, std::ostream* out) {
    *out << "{captured " << counts.captured << ", unchanged " << counts.unchanged << ", not kept [";
    for (const auto& file : counts.notKept)
        *out << " (" << file.shownPath << ", " << static_cast<int>(file.reason) << ", " << file.detail << ")";
    *out << " ], stopped at limit [";
    for (const auto& folder : counts.stoppedAtFileLimit) *out << " " << folder;
    *out << " ]}";
}

}  // namespace lumbra
