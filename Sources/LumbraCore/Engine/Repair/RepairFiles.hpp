#pragma once
// The file layer under the pure repairs: inputs opened safely, the output
// checked against them before anything is written, the pieces streamed into
// an atomic temporary file, and the report filled in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Repair/RepairOutcome.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

namespace lumbra::repair {

/// A regular file opened read-only (O_NONBLOCK, so a FIFO cannot block the
/// open); closed on destruction.
class RepairInput {
public:
    /// Throws std::system_error when the path cannot be opened or is not a
    /// regular file.
    explicit RepairInput(const std::string& path);
    ~RepairInput();
    RepairInput(const RepairInput&) = delete;
    RepairInput& operator=(const RepairInput&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    /// The whole file. Throws std::system_error on a read error.
    std::vector<std::uint8_t> readAll() const;

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

/// Throws RecoverySafetyError when `outputPath` is one of the inputs (through
/// any link) or an existing file that is not a regular file.
void refuseUnsafeOutput(const std::string& outputPath, const std::vector<const RepairInput*>& inputs);

struct WrittenOutput {
    std::uint64_t bytes = 0;
    /// SHA-256 of the bytes written, taken from the inputs by a second thread
    /// while the copy runs; nullopt when it could not be computed.
    std::optional<std::string> sha256;
};

/// Writes the pieces to `outputPath` atomically after creating its folder.
/// Throws std::system_error when that fails.
WrittenOutput writeOutput(const std::string& outputPath, const std::vector<OutputPiece>& pieces,
                          const RepairInput& input, const RepairInput* reference = nullptr);

/// The report of a repair: a new id, the paths as passed, the outcome's texts
/// and `sha256`, or, when that is absent and something was written, the
/// digest of the output file read back (nullopt when that fails too).
MediaRepairReport makeReport(MediaRepairKind kind, const std::string& inputPath, const std::string& outputPath,
                             std::uint64_t inputBytes, std::uint64_t outputBytes, RepairOutcome outcome,
                             std::optional<std::string> sha256 = std::nullopt);

}  // namespace lumbra::repair
