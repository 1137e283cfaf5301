#pragma once
// What the repairs read: a file's bytes by position, without holding them all.
// Videos and archives can be far larger than memory, so the repairs that walk
// them ask for small ranges and searches; the small formats are read whole and
// handed over as a memory source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumbra::repair {

/// Lowest index i >= start with bytes[i ..< i + pattern.size()] == pattern;
/// nullopt for an empty pattern or when there is none.
std::optional<std::size_t> findSequence(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> bytes,
                                        std::size_t start = 0);
/// Highest such index; nullopt for an empty pattern, bytes shorter than it, or none.
std::optional<std::size_t> findLastSequence(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> bytes);

class RepairByteSource {
public:
    virtual ~RepairByteSource() = default;
    virtual std::uint64_t size() const = 0;
    /// The bytes [offset, offset + count) clipped to the end. Throws
    /// std::system_error when the underlying file cannot be read.
    virtual std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const = 0;
    /// Lowest index i in [from, to) where the whole pattern lies before `to`
    /// (and before the end); nullopt when there is none.
    virtual std::optional<std::uint64_t> find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                              std::uint64_t to) const = 0;
    std::optional<std::uint64_t> find(std::span<const std::uint8_t> pattern, std::uint64_t from) const {
        return find(pattern, from, size());
    }
};

class MemoryByteSource final : public RepairByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const override;
    std::optional<std::uint64_t> find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                      std::uint64_t to) const override;
    using RepairByteSource::find;

private:
    std::span<const std::uint8_t> bytes_;
};

/// An open regular file of a known size, read with pread (the descriptor's
/// position is never used) through one cached window, so the many small reads
/// and searches of a walk over a large file cost one read per window. A read
/// at a new place fills a small window (a box or member header and its name
/// are usually all that is wanted there); a search that goes on past it reads
/// 1 MiB at a time.
class FileByteSource final : public RepairByteSource {
public:
    FileByteSource(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    std::uint64_t size() const override { return size_; }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const override;
    std::optional<std::uint64_t> find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                      std::uint64_t to) const override;
    using RepairByteSource::find;

    static constexpr std::size_t windowBytes = 1 << 20;
    static constexpr std::size_t firstWindowBytes = 64 << 10;

private:
    /// Cached bytes from `offset`: at most `count`, at least `minimum` unless
    /// the file ends first; a new window of `windowLength` bytes (or
    /// `minimum`, when larger) is read only when the cached one holds fewer.
    std::span<const std::uint8_t> view(std::uint64_t offset, std::uint64_t count, std::size_t minimum,
                                       std::size_t windowLength) const;
    void readExactly(std::uint64_t offset, std::span<std::uint8_t> into) const;

    int fd_;
    std::uint64_t size_;
    std::string path_;
    mutable std::vector<std::uint8_t> window_;
    mutable std::uint64_t windowStart_ = 0;
    mutable std::size_t windowLength_ = 0;
};

}  // namespace lumbra::repair
