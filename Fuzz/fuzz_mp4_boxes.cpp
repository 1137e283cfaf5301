// Feeds arbitrary bytes to the video repair: the top-level box walk, the
// chunk-offset patch (with a delta taken from the input) and the whole plan,
// with the input split into a damaged file and a reference. Every box and
// every copied piece must lie inside its file, and the patch must neither
// grow nor shrink the bytes. Seeds: ffmpeg clips (MOV and MP4), whole and cut.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Engine/Repair/RepairPlans.hpp"

namespace {

using namespace lumbra;

void checkBoxes(const std::vector<MediaRepairEngine::MP4BoxInfo>& boxes, std::size_t size) {
    for (const auto& box : boxes)
        if (box.type.size() != 4 || box.size < 1 ||
            !fuzz::insideSource(box.offset, static_cast<std::int64_t>(box.size), size))
            std::abort();
}

void checkPieces(const repair::RepairOutcome& outcome, std::size_t damagedSize, std::size_t referenceSize) {
    for (const auto& piece : outcome.pieces) {
        if (piece.source == repair::PieceSource::literal) continue;
        const std::size_t size = piece.source == repair::PieceSource::input ? damagedSize : referenceSize;
        if (!fuzz::insideSource(piece.offset, static_cast<std::int64_t>(piece.length), size)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    checkBoxes(MediaRepairEngine::inspectMP4Boxes(bytes), size);

    std::int64_t delta = 0;
    if (size >= 8) std::memcpy(&delta, data, 8);
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    MediaRepairEngine::patchChunkOffsetAtoms(copy, delta);
    if (copy.size() != size) std::abort();

    // The first byte picks where the reference starts.
    const std::size_t split = size == 0 ? 0 : (std::size_t{data[0]} * size) / 256;
    const repair::MemoryByteSource damaged(bytes.first(split)), reference(bytes.subspan(split));
    const auto outcome = repair::planTruncatedMP4(damaged, reference);
    if (outcome.succeeded) checkPieces(outcome, split, size - split);
    return 0;
}
