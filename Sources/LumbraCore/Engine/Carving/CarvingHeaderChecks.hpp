#pragma once
// The header fields a format fixes right after its magic bytes. A candidate
// whose fields break them only shares the magic with a file and is no file at
// all: the resolver drops it before looking for an end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::CarvingHeaderChecks {

/// The bytes of one candidate, relative to its start and never past `reach`:
/// served from the scan's window while they lie in it, read from the source
/// beyond it around bad blocks (a small buffer, so byte-by-byte walks stay
/// cheap). Bytes of unreadable blocks are never served: they are unknown, not
/// zeros.
class CandidateBytes {
public:
    /// `window` points at the candidate's first byte and holds `windowBytes`
    /// bytes (may be null and 0: everything is read from the source).
    /// `windowUnreadable` lists the window's unreadable blocks, at absolute
    /// offsets as the scan's read returned them.
    CandidateBytes(int fd, int blockSize, std::uint64_t start, std::int64_t reach, const std::uint8_t* window,
                   std::int64_t windowBytes, std::vector<RawSourceReader::UnreadableRange> windowUnreadable = {});

    std::int64_t reach() const { return reach_; }
    /// Copies `count` bytes at `relative`; false when any of them lies past the
    /// reach or cannot be read.
    bool get(std::int64_t relative, std::uint8_t* out, std::int64_t count);
    /// Whether a byte asked for lay in an unreadable block: a test that failed
    /// then did not see the bytes it needed and proves nothing.
    bool metUnreadableBytes() const { return metUnreadable_; }
    /// The byte at `relative`, or -1.
    int at(std::int64_t relative);
    std::optional<std::uint32_t> be16(std::int64_t relative);
    std::optional<std::uint32_t> le16(std::int64_t relative);
    std::optional<std::uint32_t> be32(std::int64_t relative);
    std::optional<std::uint32_t> le32(std::int64_t relative);

private:
    int fd_;
    int blockSize_;
    std::uint64_t start_;
    std::int64_t reach_;
    const std::uint8_t* window_;
    std::int64_t windowBytes_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLength_ = 0;
    /// Unreadable blocks seen so far, relative to the start.
    std::vector<RawSourceReader::UnreadableRange> unreadable_;
    bool metUnreadable_ = false;
};

/// Whether the fixed header fields of the signature `id` hold. Signatures
/// whose format fixes nothing beyond the bytes the dispatch already tested
/// always pass.
bool headerHolds(const std::string& id, CandidateBytes& bytes);

/// CRC-32 as zlib, PNG, gzip, xz and 7-Zip compute it (reflected 0xEDB88320).
std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);

/// CRC-32 as Ogg pages carry it (0x04C11DB7 most significant bit first, from
/// zero, no final inversion); `crc` carries on from earlier bytes.
std::uint32_t oggCRC(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);

}  // namespace lumbra::CarvingHeaderChecks
