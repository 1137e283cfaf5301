#pragma once
// The one place where the recovery engines touch the bytes of a source: a disk
// image, a block device, or a descriptor handed over by the privileged open.
// Stateless; the caller owns the descriptor. Nothing here writes to the source,
// moves the descriptor's file position (except the size probe's seek back to 0)
// or throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::RawSourceReader {

/// Offsets at or above 2^63 cannot be passed to the kernel; they count as past the end.
inline constexpr std::uint64_t maximumOffset = 0x7FFF'FFFF'FFFF'FFFFULL;

/// The device's logical block size when it is a power of two in 512...65536;
/// 4096 for another block or character device; 0 for a regular file or when
/// the descriptor cannot be examined.
int blockSize(int fd);

/// Size in bytes: the file size, else the device size, else the end found by
/// seeking (the position is set back to 0); 0 when nothing works.
std::uint64_t measureByteSize(int fd);

/// True when the descriptor is a character or block device.
bool isDevice(int fd);

/// One positioned read of `count` bytes at `offset` into `into`, reading the
/// covering block-aligned window when the device needs aligned transfers.
/// Returns the bytes placed (fewer near the end), 0 when the source ends at or
/// before `offset`, -1 on a read error. `blockSize` absent: asks blockSize(fd).
std::int64_t preadAligned(int fd, void* into, std::int64_t count, std::uint64_t offset,
                          std::optional<int> blockSize = std::nullopt);

/// count <= 0: an empty array. Otherwise one preadAligned call. Exact: the
/// array only when all `count` bytes arrived. Not exact: absent when nothing
/// arrived, else the bytes that did.
std::optional<std::vector<std::uint8_t>> readBytes(int fd, std::uint64_t offset, std::int64_t count,
                                                   bool exact = false, std::optional<int> blockSize = std::nullopt);

/// Result of hashing byte runs: the digest, and whether some stored bytes could
/// not be read (they were hashed as zeros so later bytes keep their positions).
struct ExtentDigest {
    std::string sha256;
    bool hadReadFailure = false;
};

/// SHA-256 (64 lower-case hex characters) of min(length, maxBytes) bytes from
/// `offset`, stopping at the first read that yields nothing.
std::string computeSHA256(int fd, std::uint64_t offset, std::int64_t length, std::int64_t maxBytes,
                          std::optional<int> blockSize = std::nullopt);

/// SHA-256 of the runs' bytes in order, at most `maxBytes` of them. Sparse runs
/// contribute zeros. A stretch of a stored run that cannot be read (a read
/// error, or the source ending) contributes zeros for the rest of that run's
/// share, exactly as the recovery copy writes it.
std::string computeSHA256(int fd, const std::vector<FileByteExtent>& extents, std::int64_t maxBytes,
                          std::optional<int> blockSize = std::nullopt);
ExtentDigest computeExtentDigest(int fd, const std::vector<FileByteExtent>& extents, std::int64_t maxBytes,
                                 std::optional<int> blockSize = std::nullopt);

// Integer readers. They check their bounds: a value that does not lie wholly
// inside `bytes` reads as 0.
std::uint16_t readUInt16LE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t readUInt32LE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t readUInt64LE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint16_t readUInt16BE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes, std::size_t at);

/// Classic 16-bytes-per-line hex dump of at most `maxBytes` bytes:
/// "00000010  41 42 43 44 45 46 47 48  00 0A 20 7E 7F 61 62 63  |ABCDEFGH.. ~.abc|".
std::string formatHexDump(std::span<const std::uint8_t> bytes, std::uint64_t baseOffset, std::size_t maxBytes);

}  // namespace lumbra::RawSourceReader
