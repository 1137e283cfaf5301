// Where a carved archive or compressed stream ends: ZIP and CAB here, the
// compressed streams, 7-Zip and RAR in CarvedEndsCompressed.cpp.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// A cabinet's checksum: the little-endian 32-bit words of `bytes` XORed into
// `seed`, the one to three bytes left over taken as one word, the first of
// them highest.
std::uint32_t cabChecksum(const std::uint8_t* bytes, std::size_t count, std::uint32_t seed) {
    std::uint32_t sum = seed;
    std::size_t at = 0;
    for (; at + 4 <= count; at += 4)
        sum ^= std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
               (std::uint32_t{bytes[at + 3]} << 24);
    std::uint32_t rest = 0;
    for (; at < count; ++at) rest = (rest << 8) | bytes[at];
    return sum ^ rest;
}

constexpr std::uint32_t cabFrameBytes = 32768;  // uncompressed bytes of every data block but a folder's last
// The data blocks whose places a walk keeps for their checksums: a cabinet of
// more (each block at least its header long) has the rest checked by place.
constexpr std::size_t mostCabBlocksChecked = std::size_t{1} << 20;

// A cabinet data block: where it begins and ends, relative to the start.
struct CabBlock {
    std::int64_t at = 0;
    std::int64_t end = 0;
};

// What the data blocks' checksums say of a cabinet's bytes.
struct CabContent {
    /// Relative to the start: the header and the blocks up to the first
    /// that is not shown to be the cabinet's own (no checksum, unreadable,
    /// apart from the block before it, beyond the work allowed).
    std::int64_t checkedTo = 0;
    /// That block carries a checksum that does not hold.
    bool failed = false;
};

// Checks each data block's checksum, in order, reading each once. `workBytes`
// bounds what it reads; the reads never spend `in`'s budget out.
CabContent checkCabBlocks(SourceReads& in, std::uint64_t start, const std::vector<CabBlock>& blocks,
                          std::int64_t blockHeader, std::int64_t workBytes) {
    CabContent content;
    if (blocks.empty()) return content;
    content.checkedTo = blocks.front().at;
    for (const CabBlock& block : blocks) {
        const std::int64_t bytes = block.end - block.at;
        if (block.at != content.checkedTo || bytes < blockHeader || bytes > workBytes || bytes >= in.workLeft())
            return content;
        workBytes -= bytes;
        const auto data = in.exactly(start + static_cast<std::uint64_t>(block.at), bytes);
        if (!data) return content;
        const std::uint32_t stored = RawSourceReader::readUInt32LE(*data, 0);
        if (stored == 0) return content;  // written without a checksum
        const auto headerBytes = static_cast<std::size_t>(blockHeader);
        const std::uint32_t sum = cabChecksum(data->data() + 4, headerBytes - 4,
                                              cabChecksum(data->data() + headerBytes, data->size() - headerBytes, 0));
        if (sum != stored) {
            content.failed = true;
            return content;
        }
        content.checkedTo = block.end;
    }
    return content;
}

// CAB: the header's size is proven by the data blocks of its folders, each
// chained to the next by its size, whose chains end at that size; the block
// that ends the cabinet must carry a checksum that holds. Every block but a
// folder's last holds 32 KiB uncompressed, and a stored one holds them as
// they are. Where a chain breaks, or the last block carries no checksum, the
// size stays a claim and the blocks walked before are the cabinet's (a
// stored file inside them is content). A proven cabinet's content is checked
// block by block: a block whose checksum fails makes it Partial, and the scan
// looks inside it from that block on.
Outcome resolveCAB(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 36);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    Outcome outcome = lengthField(RawSourceReader::readUInt32LE(*header.bytes, 8), spec.minBytes, reach);
    if (outcome.rejected) return outcome;
    outcome.checkedTo = 36;
    const std::int64_t length = outcome.length;
    const std::uint32_t folders = RawSourceReader::readUInt16LE(*header.bytes, 26);
    const std::uint32_t flags = RawSourceReader::readUInt16LE(*header.bytes, 30);
    std::int64_t position = 36;
    std::uint32_t folderReserve = 0, dataReserve = 0;
    if (flags & 0x0004) {
        const auto reserve = in.exactly(start + 36, 4);
        if (!reserve) return outcome;
        folderReserve = (*reserve)[2];
        dataReserve = (*reserve)[3];
        position += 4 + RawSourceReader::readUInt16LE(*reserve, 0);
    }
    // The names of the cabinets before and after this one in a set.
    for (int name = 0; name < 2 * (((flags & 1) ? 1 : 0) + ((flags & 2) ? 1 : 0)); ++name) {
        const auto text = in.some(start + static_cast<std::uint64_t>(position), 256);
        if (!text) return outcome;
        const auto end = std::find(text->begin(), text->end(), 0);
        if (end == text->end()) return outcome;
        position += (end - text->begin()) + 1;
    }
    const std::int64_t folderBytes = 8 + folderReserve;
    if (folders == 0 || !checked::fitsWithin(position, folders * folderBytes, length)) return outcome;
    const auto table = in.exactly(start + static_cast<std::uint64_t>(position), folders * folderBytes);
    if (!table) return outcome;
    struct Folder {
        std::int64_t at;
        std::uint32_t blocks;
        bool stored;
    };
    std::vector<Folder> chains;
    for (std::uint32_t k = 0; k < folders; ++k) {
        const std::size_t entry = static_cast<std::size_t>(k * folderBytes);
        chains.push_back({RawSourceReader::readUInt32LE(*table, entry), RawSourceReader::readUInt16LE(*table, entry + 4),
                          (RawSourceReader::readUInt16LE(*table, entry + 6) & 0x000F) == 0});
    }
    std::sort(chains.begin(), chains.end(), [](const Folder& a, const Folder& b) { return a.at < b.at; });
    ForwardReader bytes(in, start, length, 4 * KiB);
    const std::int64_t blockHeader = 8 + dataReserve;
    std::int64_t end = 0, lastBlockAt = 0;
    std::vector<CabBlock> blocks;
    // Each block is at least its header long: no more can lie in the cabinet.
    std::int64_t blocksLeft = length / 8;
    outcome.checkedTo = chains.front().at;
    for (const Folder& folder : chains) {
        if (folder.at < end || folder.at > length) return outcome;
        std::int64_t at = folder.at;
        for (std::uint32_t block = 0; block < folder.blocks; ++block) {
            if (--blocksLeft < 0 || length - at < blockHeader) return outcome;
            std::uint8_t head[4];
            for (int k = 0; k < 4; ++k) {
                const int byte = bytes.at(at + 4 + k);
                if (byte < 0) return outcome;
                head[k] = static_cast<std::uint8_t>(byte);
            }
            const std::uint32_t packed = head[0] | (std::uint32_t{head[1]} << 8);
            const std::uint32_t unpacked = head[2] | (std::uint32_t{head[3]} << 8);
            const bool last = block + 1 == folder.blocks;
            if ((!last && unpacked != cabFrameBytes) || unpacked > cabFrameBytes ||
                (folder.stored && packed != unpacked) || !checked::fitsWithin(at + blockHeader, packed, length))
                return outcome;
            outcome.checkedTo = at + blockHeader;
            lastBlockAt = at;
            if (blocks.size() < mostCabBlocksChecked) blocks.push_back({at, at + blockHeader + packed});
            at += blockHeader + packed;
        }
        end = at;
    }
    if (end != length) return outcome;
    // The last block's checksum covers its data, then its sizes and reserve.
    const auto last = in.exactly(start + static_cast<std::uint64_t>(lastBlockAt), length - lastBlockAt);
    if (!last) return outcome;
    const std::uint32_t stored = RawSourceReader::readUInt32LE(*last, 0);
    const std::uint32_t sum =
        cabChecksum(last->data() + 4, static_cast<std::size_t>(blockHeader - 4),
                    cabChecksum(last->data() + blockHeader, last->size() - static_cast<std::size_t>(blockHeader), 0));
    if (stored != 0 && stored == sum) {
        outcome.endClaimed = false;
        outcome.checkedTo.reset();
        // The chain proves where each block lies, not what it holds: a file
        // written over a block in the middle leaves the chain as it was.
        const CabContent content = checkCabBlocks(in, start, blocks, blockHeader, length);
        if (content.checkedTo < length) outcome.contentCheckedTo = content.checkedTo;
        outcome.contentFailed = content.failed;
    }
    return outcome;
}

}  // namespace

std::optional<Outcome> archiveEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                  std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "zip_ooxml") return resolveZip(in, spec, start, reach, working);
    if (id == "cab") return resolveCAB(in, spec, start, reach);
    if (auto outcome = compressedEnd(in, spec, start, reach)) return outcome;
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
