// The box walk and the chunk-offset patch of the video repair, and its plan:
// ftyp, the damaged file's media data in a fresh mdat box, then the
// reference's moov box with its chunk offsets moved to the new media data.

#include <algorithm>
#include <array>
#include <limits>

#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

using RawSourceReader::readUInt32BE;

std::uint64_t readUInt64BE(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The upper half is widened before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    return std::uint64_t{readUInt32BE(bytes, at)} << 32 | readUInt32BE(bytes, at + 4);
}

// Writes the low `width` bytes of `value`, most significant first: 0x1234 with width 4 becomes 00
// 00 12 34. Higher bytes are dropped silently, so callers bring the value into range first.
void putBigEndian(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

/// The four type bytes as text; `undecodable` when one is above 127.
std::string boxType(std::span<const std::uint8_t> bytes, std::size_t at, const char* undecodable) {
    std::string type;
    for (std::size_t i = 0; i < 4; ++i) {
        if (bytes[at + i] > 127) return undecodable;
        type.push_back(static_cast<char>(bytes[at + i]));
    }
    return type;
}

// Lists the top-level boxes by jumping from size to size. Only the eight header bytes of each are
// read, so the media data of a long recording is never loaded. Fewer than eight bytes left at the
// end are ignored.
std::vector<MediaRepairEngine::MP4BoxInfo> walkTopLevelBoxes(const repair::RepairByteSource& source) {
    std::vector<MediaRepairEngine::MP4BoxInfo> boxes;
    const std::uint64_t length = source.size();
    if (length < 8) return boxes;
    std::uint64_t at = 0;
    while (at + 8 <= length) {
        const auto header = source.read(at, 8);
        if (header.size() < 8) break;
        const std::uint32_t size = readUInt32BE(header, 0);
        std::string type = boxType(header, 4, "????");
        // A size of 0 means that the box runs to the end of the file, so nothing can follow it.
        if (size == 0) {
            boxes.push_back({std::move(type), at, length - at});
            break;
        }
        // Compared with the bytes left rather than as `at + size`; the loop condition keeps
        // `length - at` from wrapping.
        if (size >= 8 && size <= length - at) {
            boxes.push_back({std::move(type), at, size});
            at += size;
            continue;
        }
        // Reached with a size field of 1 to 7 or one that claims more than the file holds, as in a
        // recording that was cut off. An mdat or ftyp is then listed up to the end: in a file of
        // 1000 bytes, an mdat at 32 claiming 5000 gets size 968. Where a next box would begin is
        // not known, so the walk stops.
        if (type == "mdat" || type == "ftyp") boxes.push_back({std::move(type), at, length - at});
        break;
    }
    return boxes;
}

// Adds `delta` to the chunk offsets in the stco and co64 boxes between `begin` and `end`,
// descending into containers, and returns how many entries it rewrote. The change is made in place
// and no box changes size. `end` must not exceed the span, which is not checked here; patchAtoms
// caps it.
std::size_t patchBoxes(std::span<std::uint8_t> bytes, std::size_t begin, std::size_t end, std::int64_t delta,
                       int depth) {
    static constexpr std::array<const char*, 7> containers{"moov", "trak", "mdia", "minf", "stbl", "edts", "udta"};
    std::size_t count = 0;
    std::size_t at = begin;
    while (at + 8 <= end) {
        const std::size_t size = readUInt32BE(bytes, at);
        // A size below 8 cannot cover its own header, and 0 would hold the loop on the same box
        // forever. One beyond `end` would lead out of the parent box.
        if (size < 8 || size > end - at) break;
        const std::string type = boxType(bytes, at + 4, "");
        const bool isContainer = std::find(containers.begin(), containers.end(), type) != containers.end();
        if (isContainer) {
            // A crafted file can nest boxes as deep as its size allows; real
            // ones stay within a handful of levels.
            if (depth < MediaRepairEngine::maximumBoxDepth)
                count += patchBoxes(bytes, at + 8, at + size, delta, depth + 1);
        } else if ((type == "stco" || type == "co64") && size >= 16) {
            const std::size_t width = type == "stco" ? 4 : 8;
            // Entries begin at byte 16, behind the header (8), version and flags (4) and the count
            // (4). The count is capped by what the box can hold: an stco of 28 bytes has room for
            // (28 - 16) / 4 = 3 entries, even if it declares 1000. This keeps every read and write
            // below inside the box.
            const std::size_t entries = std::min<std::size_t>((size - 16) / width, readUInt32BE(bytes, at + 12));
            for (std::size_t i = 0; i < entries; ++i) {
                const std::size_t field = at + 16 + i * width;
                if (width == 4) {
                    // Signed 64-bit arithmetic, so a negative result shows instead of wrapping:
                    // offset 100 with delta -300 is stored as 0, and a sum above 0xFFFFFFFF as
                    // 0xFFFFFFFF.
                    const std::int64_t moved = std::int64_t{readUInt32BE(bytes, field)} + delta;
                    putBigEndian(bytes, field, static_cast<std::uint64_t>(std::clamp<std::int64_t>(moved, 0, 0xFFFFFFFF)), 4);
                } else {
                    const auto offset = static_cast<std::int64_t>(readUInt64BE(bytes, field));
                    std::int64_t moved = 0;
                    // Saturates instead of wrapping: such entries only come from corrupt files.
                    if (__builtin_add_overflow(offset, delta, &moved))
                        moved = delta > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
                    // Also catches sums that fall below zero without overflowing: 40 with delta
                    // -100 is stored as 0.
                    putBigEndian(bytes, field, static_cast<std::uint64_t>(std::max<std::int64_t>(moved, 0)), 8);
                }
            }
            count += entries;
        }
        at += size;
    }
    return count;
}

// The result points into `boxes` and is valid only while that vector lives unchanged; nullptr when
// no box has the type.
const MediaRepairEngine::MP4BoxInfo* firstBox(const std::vector<MediaRepairEngine::MP4BoxInfo>& boxes,
                                              std::string_view type) {
    for (const auto& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

/// Where the media data of an mdat box begins: behind the 64-bit size when
/// its size field is 1, else behind the 8-byte header; never past the end.
std::uint64_t payloadStart(const repair::RepairByteSource& source, const MediaRepairEngine::MP4BoxInfo& mdat) {
    const auto header = source.read(mdat.offset, 4);
    // An mdat at 32 has its data at 40, or at 48 with the 64-bit size. A header that cannot be
    // read in full counts as the short form.
    const std::uint64_t headerBytes = header.size() == 4 && readUInt32BE(header, 0) == 1 ? 16 : 8;
    return std::min(mdat.offset + headerBytes, source.size());
}

}  // namespace

// Text for the diagnostics, such as "ftyp(32B), mdat(968B)".
std::string boxListText(const std::vector<MediaRepairEngine::MP4BoxInfo>& boxes) {
    std::string text;
    for (const auto& box : boxes) {
        if (!text.empty()) text += ", ";
        text += box.type + "(" + std::to_string(box.size) + "B)";
    }
    return text;
}

std::vector<MediaRepairEngine::MP4BoxInfo> MediaRepairEngine::inspectMP4Boxes(std::span<const std::uint8_t> bytes) {
    return walkTopLevelBoxes(repair::MemoryByteSource(bytes));
}

std::vector<MediaRepairEngine::MP4BoxInfo> MediaRepairEngine::inspectMP4Boxes(const repair::RepairByteSource& source) {
    return walkTopLevelBoxes(source);
}

std::size_t MediaRepairEngine::patchChunkOffsetAtoms(std::span<std::uint8_t> bytes, std::int64_t delta) {
    return patchAtoms(bytes, 0, bytes.size(), delta);
}

// `rangeStart` must be the start of a box, because the first eight bytes there are taken as a
// header.
std::size_t MediaRepairEngine::patchAtoms(std::span<std::uint8_t> bytes, std::size_t rangeStart, std::size_t rangeEnd,
                                          std::int64_t delta) {
    return patchBoxes(bytes, rangeStart, std::min(rangeEnd, bytes.size()), delta, 0);
}

namespace repair {

// The moov box goes last, so a change in its size cannot move the media data its offsets point to.
// Media data is planned as copies from the sources; only the reference's moov is read into memory,
// where it can be changed without touching the reference.
RepairOutcome planTruncatedMP4(const RepairByteSource& damaged, const RepairByteSource& reference) {
    const auto damagedBoxes = walkTopLevelBoxes(damaged);
    const auto referenceBoxes = walkTopLevelBoxes(reference);
    const auto* referenceMoov = firstBox(referenceBoxes, "moov");
    if (!referenceMoov)
        return RepairOutcome::failure("Reference video does not contain a readable `moov` atom.",
                                      "Referans videoda okunabilir bir `moov` atomu bulunamadı.");
    RepairOutcome outcome;
    outcome.diagnostics.push_back("Damaged atoms: " + boxListText(damagedBoxes));
    outcome.diagnostics.push_back("Reference atoms: " + boxListText(referenceBoxes));

    if (const auto* ftyp = firstBox(damagedBoxes, "ftyp")) {
        outcome.pieces.push_back(OutputPiece::copy(PieceSource::input, ftyp->offset, ftyp->size));
    } else if (const auto* referenceFtyp = firstBox(referenceBoxes, "ftyp")) {
        outcome.pieces.push_back(OutputPiece::copy(PieceSource::reference, referenceFtyp->offset, referenceFtyp->size));
        outcome.diagnostics.push_back("Grafted `ftyp` header from reference recording.");
    }
    // The new mdat header will begin here, so this must be read before the mdat pieces are added.
    const std::uint64_t newMdat = outcome.outputLength();

    // Stays 0 when the damaged file has no mdat; the whole file is then wrapped as media data.
    std::uint64_t payloadFrom = 0;
    if (const auto* mdat = firstBox(damagedBoxes, "mdat")) payloadFrom = payloadStart(damaged, *mdat);
    // Runs to the end of the file whatever size the old mdat declares. It cannot wrap, since
    // payloadStart never goes past the end.
    const std::uint64_t payloadBytes = damaged.size() - payloadFrom;
    // A size that does not fit 32 bits takes the 64-bit form rather than a
    // clamped size that would cut the media data short.
    const bool largeSize = payloadBytes + 8 > 0xFFFFFFFFull;
    std::vector<std::uint8_t> header(largeSize ? 16 : 8, 0);
    // The size counts the header: 1000 payload bytes give 1008. In the long form this field holds
    // 1 and the real size follows at byte 8; 4294967287 payload bytes are the most the short form
    // can take.
    putBigEndian(header, 0, largeSize ? 1 : payloadBytes + 8, 4);
    std::copy_n("mdat", 4, header.begin() + 4);
    if (largeSize) putBigEndian(header, 8, payloadBytes + 16, 8);
    // Must be computed before `header` is moved into its piece below.
    const std::uint64_t newPayload = newMdat + header.size();
    outcome.pieces.push_back(OutputPiece::literal(std::move(header)));
    outcome.pieces.push_back(OutputPiece::copy(PieceSource::input, payloadFrom, payloadBytes));
    outcome.diagnostics.push_back(firstBox(damagedBoxes, "mdat")
                                      ? "Re-framed truncated `mdat` payload (" + std::to_string(payloadBytes) + " bytes)."
                                      : std::string("Wrapped orphaned stream in fresh `mdat` box."));

    const auto* referenceMdat = firstBox(referenceBoxes, "mdat");
    // Without a reference mdat there is nothing to measure from; the delta becomes 0 and the
    // offsets stay as they are.
    const std::uint64_t referencePayload = referenceMdat ? payloadStart(reference, *referenceMdat) : newPayload;
    // Keeps each chunk's distance from the start of the media data: with the new data at 40 and
    // the reference's at 48, delta is -8 and an offset of 1048 becomes 1040.
    const auto delta = static_cast<std::int64_t>(newPayload) - static_cast<std::int64_t>(referencePayload);
    auto moov = reference.read(referenceMoov->offset, static_cast<std::size_t>(referenceMoov->size));
    // The offsets are moved before the index is trimmed, because the trim's bounds are positions
    // in the new file.
    if (delta != 0) {
        const std::size_t patched = MediaRepairEngine::patchChunkOffsetAtoms(moov, delta);
        if (patched > 0)
            outcome.diagnostics.push_back("Patched " + std::to_string(patched) + " `stco`/`co64` chunk offsets by " +
                                          std::to_string(delta) + " bytes for aligned playback.");
    }
    // A reference that ran longer than the damaged recording indexes samples
    // behind its media data; those entries would point into the index itself
    // or past the end of the file.
    const IndexTrim trim = trimIndexToMediaData(moov, newPayload, newPayload + payloadBytes);
    if (trim.trimmed)
        outcome.diagnostics.push_back("Trimmed the reference index to the media data present: kept " +
                                      std::to_string(trim.keptSamples) + " of " + std::to_string(trim.totalSamples) +
                                      " samples.");
    // Reports the size after the trim, and has to read it before `moov` is moved away.
    outcome.diagnostics.push_back("Grafted `moov` metadata atom (" + std::to_string(moov.size()) +
                                  " bytes) from reference clip.");
    outcome.pieces.push_back(OutputPiece::literal(std::move(moov)));
    outcome.succeeded = true;
    outcome.summaryEN = "Truncated MP4/MOV reconstructed with reference `moov` atom.";
    outcome.summaryTR = "Yarım kalan MP4/MOV referans `moov` atomuyla yeniden oluşturuldu.";
    return outcome;
}

}  // namespace repair

}  // namespace lumbra
