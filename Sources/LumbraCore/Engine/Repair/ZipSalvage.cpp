// ZIP salvage: every intact local entry is copied behind a clean 30-byte
// header, then a fresh central directory and end record are written for them.
// Member data is copied as it is; nothing is decompressed or checked.

#include <algorithm>
#include <array>

#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::repair {

namespace {

using RawSourceReader::readUInt16LE;
using RawSourceReader::readUInt32LE;

// The bytes are in file order, since they are searched for directly and localHeader copies them
// out unchanged.
constexpr std::array<std::uint8_t, 4> localHeaderSignature{0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> descriptorSignature{0x50, 0x4B, 0x07, 0x08};
// The ZIP record signatures share these two bytes, so nearestStructure searches once and tells the
// records apart by the next two.
constexpr std::array<std::uint8_t, 2> signaturePrefix{0x50, 0x4B};
constexpr std::size_t localHeaderBytes = 30;
constexpr std::size_t centralHeaderBytes = 46;
// An empty name or one above this length makes planZIPSalvage pass the header over and search on.
constexpr std::size_t longestName = 512;
// Bit 3 of the flags: the CRC and sizes follow the member data in a descriptor instead of standing
// in the local header.
constexpr std::uint16_t dataDescriptorFlag = 0x0008;

// One member as it will be written. localOffset counts from the start of the output, not of the
// input, and both sizes have passed the zip32Limit check before they are narrowed to 32 bits.
struct SalvagedEntry {
    std::uint32_t localOffset = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t compression = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compSize = 0;
    std::uint32_t uncompSize = 0;
    std::vector<std::uint8_t> nameBytes;
};

void putUInt16LE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Overwrites four bytes that must already exist; it never grows the vector. The lowest byte goes
// first, so 0x06054B50 is stored as 50 4B 05 06.
void putUInt32LE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

/// The nearest local header, central directory header or end record signature at or after `from`.
std::optional<std::uint64_t> nearestStructure(const RepairByteSource& input, std::uint64_t from) {
    // Descriptor signatures (tag 7, 8) are passed over on purpose of the caller, which looks for a
    // descriptor inside the range that ends here.
    for (std::uint64_t at = from;;) {
        const auto hit = input.find(signaturePrefix, at);
        if (!hit) return std::nullopt;
        const auto tag = input.read(*hit + 2, 2);
        // The size test covers a prefix so close to the end of the input that no full tag follows
        // it.
        if (tag.size() == 2 && ((tag[0] == 3 && tag[1] == 4) || (tag[0] == 1 && tag[1] == 2) || (tag[0] == 5 && tag[1] == 6)))
            return hit;
        // One byte on is enough to guarantee progress, and no later prefix can be skipped.
        at = *hit + 1;
    }
}

std::vector<std::uint8_t> localHeader(const SalvagedEntry& entry) {
    // The zero fill matters: the extra-field length at offset 28 is never set, so it stays 0 and
    // matches the output, where the data follows the name directly.
    std::vector<std::uint8_t> header(localHeaderBytes + entry.nameBytes.size(), 0);
    std::copy(localHeaderSignature.begin(), localHeaderSignature.end(), header.begin());
    putUInt16LE(header, 4, entry.versionNeeded);
    putUInt16LE(header, 6, entry.flags);
    putUInt16LE(header, 8, entry.compression);
    putUInt16LE(header, 10, entry.modTime);
    putUInt16LE(header, 12, entry.modDate);
    putUInt32LE(header, 14, entry.crc32);
    putUInt32LE(header, 18, entry.compSize);
    putUInt32LE(header, 22, entry.uncompSize);
    putUInt16LE(header, 26, static_cast<std::uint16_t>(entry.nameBytes.size()));
    std::copy(entry.nameBytes.begin(), entry.nameBytes.end(), header.begin() + localHeaderBytes);
    return header;
}

void appendCentralHeader(std::vector<std::uint8_t>& directory, const SalvagedEntry& entry) {
    // Field offsets are relative to the old end of the directory, so headers can be appended one
    // after another.
    const std::size_t at = directory.size();
    directory.resize(at + centralHeaderBytes, 0);
    putUInt32LE(directory, at, 0x02014B50);
    // The fields at offsets 30 to 41 are not set and stay zero: no extra field, no comment, disk 0
    // and no file attributes.
    putUInt16LE(directory, at + 4, 20);
    putUInt16LE(directory, at + 6, entry.versionNeeded);
    putUInt16LE(directory, at + 8, entry.flags);
    putUInt16LE(directory, at + 10, entry.compression);
    putUInt16LE(directory, at + 12, entry.modTime);
    putUInt16LE(directory, at + 14, entry.modDate);
    putUInt32LE(directory, at + 16, entry.crc32);
    putUInt32LE(directory, at + 20, entry.compSize);
    putUInt32LE(directory, at + 24, entry.uncompSize);
    putUInt16LE(directory, at + 28, static_cast<std::uint16_t>(entry.nameBytes.size()));
    putUInt32LE(directory, at + 42, entry.localOffset);
    directory.insert(directory.end(), entry.nameBytes.begin(), entry.nameBytes.end());
}

}  // namespace

// Walks the input once from the first local header, queues a new header and a copied data range
// per kept member, and builds the directory last, when every output offset is known. Only headers
// and names are held in memory.
RepairOutcome planZIPSalvage(const RepairByteSource& input) {
    const std::uint64_t length = input.size();
    const auto first = input.find(localHeaderSignature, 0);
    if (!first)
        return RepairOutcome::failure("No ZIP Local File Headers (`PK\\x03\\x04`) found.",
                                      "Dosyada geçerli ZIP yerel dosya başlığı (`PK\\x03\\x04`) bulunamadı.");
    RepairOutcome outcome;
    if (*first > 0)
        outcome.diagnostics.push_back("Stripped " + std::to_string(*first) +
                                      " leading corrupted bytes before first ZIP entry.");
    std::vector<SalvagedEntry> entries;
    std::uint64_t outputLength = 0;
    std::uint64_t leftOut = 0;
    std::uint64_t searchFrom = *first;
    while (searchFrom + localHeaderBytes <= length) {
        const auto at = input.find(localHeaderSignature, searchFrom);
        if (!at || *at + localHeaderBytes > length) break;
        // Moved past the signature before any check, so that each continue below resumes the
        // search further on and the loop cannot stall on a rejected header.
        searchFrom = *at + 4;
        const auto header = input.read(*at, localHeaderBytes);
        // A short read ends the walk, but the entries collected so far are still written out.
        if (header.size() < localHeaderBytes) break;
        const std::uint16_t nameLength = readUInt16LE(header, 26);
        const std::uint16_t extraLength = readUInt16LE(header, 28);
        const std::uint64_t dataStart = *at + localHeaderBytes + nameLength + extraLength;
        // This also guarantees dataStart <= length, which keeps the unsigned subtraction below
        // from wrapping.
        if (nameLength == 0 || nameLength > longestName || dataStart > length) continue;

        SalvagedEntry entry;
        entry.versionNeeded = readUInt16LE(header, 4);
        entry.flags = readUInt16LE(header, 6);
        entry.compression = readUInt16LE(header, 8);
        entry.modTime = readUInt16LE(header, 10);
        entry.modDate = readUInt16LE(header, 12);
        entry.crc32 = readUInt32LE(header, 14);
        std::uint64_t compressedBytes = readUInt32LE(header, 18);
        std::uint64_t uncompressedBytes = readUInt32LE(header, 22);
        std::uint64_t dataEnd = 0;
        // A header size is used only when it is nonzero and fits in the rest of the input. Zero
        // may mean an empty member or sizes deferred to a descriptor, so it takes the other
        // branch.
        if (compressedBytes != 0 && compressedBytes <= length - dataStart) {
            dataEnd = dataStart + compressedBytes;
        } else {
            // With no usable size, the data can reach at most to the next ZIP record, or to the
            // end of the input. For an empty member followed at once by another header, limit
            // equals dataStart and the length comes out as 0.
            const std::uint64_t limit = nearestStructure(input, dataStart).value_or(length);
            const auto descriptor = (entry.flags & dataDescriptorFlag) != 0
                                        ? input.find(descriptorSignature, dataStart, limit)
                                        : std::nullopt;
            // Signature, CRC and two 32-bit sizes make 16 bytes, and all of them must lie before
            // the limit to count as a descriptor.
            const auto descriptorBytes = descriptor && *descriptor + 16 <= limit ? input.read(*descriptor, 16)
                                                                                 : std::vector<std::uint8_t>();
            if (descriptorBytes.size() == 16) {
                entry.crc32 = readUInt32LE(descriptorBytes, 4);
                compressedBytes = readUInt32LE(descriptorBytes, 8);
                uncompressedBytes = readUInt32LE(descriptorBytes, 12);
                dataEnd = *descriptor;
            } else {
                dataEnd = limit;
                compressedBytes = limit - dataStart;
                // Method 0 stores data uncompressed, so both sizes are equal. For other methods
                // the size from the header is kept.
                if (uncompressedBytes == 0 && entry.compression == 0) uncompressedBytes = compressedBytes;
            }
        }
        // Continuing behind the data keeps the local headers of a ZIP stored inside a member of
        // known size from being taken as members of this archive.
        searchFrom = std::max(searchFrom, dataEnd);
        // A member that would need a ZIP64 field (a size or offset that does
        // not fit 32 bits, the 0xFFFFFFFF marker itself, or one entry too
        // many) is left out rather than written with a clamped value that
        // points readers at the wrong bytes.
        const std::uint64_t memberBytes = localHeaderBytes + nameLength + (dataEnd - dataStart);
        // Because the running total stays below the limit, outputLength also fits the 32-bit
        // directory offset in the end record.
        if (entries.size() >= zipEntryLimit || compressedBytes >= zip32Limit || uncompressedBytes >= zip32Limit ||
            outputLength + memberBytes >= zip32Limit) {
            ++leftOut;
            continue;
        }
        entry.nameBytes = input.read(*at + localHeaderBytes, nameLength);
        // The CRC and sizes now stand in the header and the descriptor is not copied, so a flag
        // left set would send readers looking for one.
        entry.flags = static_cast<std::uint16_t>(entry.flags & ~dataDescriptorFlag);
        entry.compSize = static_cast<std::uint32_t>(compressedBytes);
        entry.uncompSize = static_cast<std::uint32_t>(uncompressedBytes);
        // Taken before outputLength moves on. A first member with a 5-byte name and 100 data bytes
        // takes 30 + 5 + 100 = 135 bytes, so the next one gets offset 135.
        entry.localOffset = static_cast<std::uint32_t>(outputLength);
        outcome.pieces.push_back(OutputPiece::literal(localHeader(entry)));
        outcome.pieces.push_back(OutputPiece::copy(PieceSource::input, dataStart, dataEnd - dataStart));
        outputLength += memberBytes;
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        return RepairOutcome::failure("No intact ZIP member entries could be salvaged.",
                                      "Kurtarılabilir sağlam ZIP dosya kaydı bulunamadı.");

    std::vector<std::uint8_t> directory;
    for (const auto& entry : entries) appendCentralHeader(directory, entry);
    // Both the start of the end record and the byte size of the directory before it. The 22 added
    // bytes are an end record without a comment.
    const std::size_t endAt = directory.size();
    directory.resize(endAt + 22, 0);
    putUInt32LE(directory, endAt, 0x06054B50);
    putUInt16LE(directory, endAt + 8, static_cast<std::uint16_t>(entries.size()));
    putUInt16LE(directory, endAt + 10, static_cast<std::uint16_t>(entries.size()));
    // Fits easily: 65,535 entries of at most 46 + 512 bytes make 36,568,530 bytes.
    putUInt32LE(directory, endAt + 12, static_cast<std::uint32_t>(endAt));
    // The directory piece follows the last member, so it starts at the summed length of all
    // members.
    putUInt32LE(directory, endAt + 16, static_cast<std::uint32_t>(outputLength));
    outcome.pieces.push_back(OutputPiece::literal(std::move(directory)));

    const std::string count = std::to_string(entries.size());
    if (leftOut > 0)
        outcome.diagnostics.push_back("Left out " + std::to_string(leftOut) +
                                      " member(s) beyond the ZIP 4 GiB/65,535-entry limits.");
    outcome.diagnostics.push_back("Rebuilt Central Directory & EOCD for " + count + " salvaged member file(s).");
    outcome.succeeded = true;
    outcome.summaryEN = "Rebuilt ZIP/Office archive directory (" + count + " member file(s) salvaged).";
    outcome.summaryTR = "ZIP/Office arşivi Central Directory & EOCD yeniden kuruldu (" + count + " dosya kurtarıldı).";
    return outcome;
}

}  // namespace lumbra::repair
