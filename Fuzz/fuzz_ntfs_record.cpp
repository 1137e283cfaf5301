// Feeds arbitrary bytes to the NTFS record parser: as one $MFT record (with the
// update-sequence fixup and the attribute walk), as a data-run list, and as a
// boot sector. Every extent produced must lie inside the stated source.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSBootSector.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDataRuns.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSFileRecord.hpp"

namespace {

using namespace lumbra;
using namespace lumbra::NTFSDeletedEntryScanner;

void checkExtents(const std::vector<FileByteExtent>& extents, const RunListGeometry& geometry) {
    if (extents.size() > maximumDataRuns + 16) std::abort();
    for (const auto& extent : extents) {
        if (extent.length < 0) std::abort();
        if (extent.isSparse) continue;
        if (!fuzz::insideSource(extent.offset, extent.length, geometry.sourceSizeBytes)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the geometry so that cluster sizes and source sizes vary too.
    const std::uint8_t selector = data[0];
    const RunListGeometry geometry{static_cast<std::uint64_t>(selector & 0x0F) << 20,
                                   std::uint64_t{512} << (selector >> 5),
                                   (static_cast<std::uint64_t>(selector & 0x0F) << 20) + (std::uint64_t{64} << 20)};
    std::vector<std::uint8_t> record(data + 1, data + size);

    (void)parseVBR(record);

    const auto runs = decodeDataRuns(record, 0, UINT64_MAX >> 1, geometry);
    checkExtents(runs.extents, geometry);

    // The record lies at the end of the source, where bounds matter most.
    DataAttributeContext context;
    context.geometry = geometry;
    context.recordAbsoluteOffset = geometry.sourceSizeBytes - 16384;
    if (record.size() > 16384) record.resize(16384);
    const auto parsed = parseFileRecord(record, context);
    if (parsed && parsed->data) {
        const auto& parsedData = *parsed->data;
        if (parsedData.byteLength < 0 || parsedData.extents.empty()) std::abort();
        if (parsedData.isResident) {
            std::uint64_t total = 0;
            for (const auto& extent : parsedData.extents) {
                // Resident bytes come from the record itself.
                if (extent.offset < context.recordAbsoluteOffset ||
                    !fuzz::insideSource(extent.offset - context.recordAbsoluteOffset, extent.length, record.size()))
                    std::abort();
                total += static_cast<std::uint64_t>(extent.length);
            }
            if (total != static_cast<std::uint64_t>(parsedData.byteLength)) std::abort();
        } else {
            checkExtents(parsedData.extents, geometry);
        }
    }
    return 0;
}
