#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

constexpr std::int64_t readChunkBytes = 256 * 1024;

}  // namespace

RepeatedItems::RepeatedItems(int fd, int blockSize, std::int64_t fingerprintBytes)
    : fd_(fd), blockSize_(blockSize), fingerprintBytes_(fingerprintBytes) {}

bool RepeatedItems::repeatsListed(const RecoverableFileItem& item) {
    if (!item.sha256) return false;
    const auto found = byDigest_.find(*item.sha256);
    if (found == byDigest_.end()) return false;
    // Read at most once per item, and only when a listed item shares its
    // fingerprint and its length.
    std::optional<std::optional<std::string>> content;
    for (Listed& listed : found->second) {
        if (listed.item.integrity == RescueIntegrity::partial || listed.item.byteLength != item.byteLength) continue;
        if (item.byteLength <= fingerprintBytes_) return true;
        if (!content) content = contentDigest(item);
        if (!*content) return false;
        if (!listed.content) listed.content = contentDigest(listed.item);
        if (*listed.content == *content) return true;
    }
    return false;
}

void RepeatedItems::list(const RecoverableFileItem& item) {
    if (item.sha256) byDigest_[*item.sha256].push_back(Listed{item, std::nullopt});
}

std::optional<std::string> RepeatedItems::contentDigest(const RecoverableFileItem& item) const {
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(readChunkBytes));
    // Every byte must be read: one that could not be is not known to equal anything.
    auto readRange = [&](std::uint64_t offset, std::int64_t length) {
        while (length > 0) {
            const std::int64_t want = std::min(length, readChunkBytes);
            const RawSourceReader::RangeRead got =
                RawSourceReader::readAroundBadBlocks(fd_, buffer.data(), want, offset, blockSize_, UINT64_MAX);
            if (got.bytesPlaced != want || !got.unreadable.empty()) return false;
            digest.update(buffer.data(), static_cast<std::size_t>(want));
            offset += static_cast<std::uint64_t>(want);
            length -= want;
        }
        return true;
    };
    if (item.extents && !item.extents->empty()) {
        static constexpr std::array<std::uint8_t, 65'536> zeros{};
        for (const FileByteExtent& extent : *item.extents) {
            if (extent.length <= 0) continue;
            if (!extent.isSparse) {
                if (!readRange(extent.offset, extent.length)) return std::nullopt;
                continue;
            }
            for (std::int64_t left = extent.length; left > 0;) {
                const std::int64_t piece = std::min<std::int64_t>(left, zeros.size());
                digest.update(zeros.data(), static_cast<std::size_t>(piece));
                left -= piece;
            }
        }
    } else if (!readRange(item.byteOffset, item.byteLength)) {
        return std::nullopt;
    }
    return digest.hexDigest();
}

}  // namespace lumbra
