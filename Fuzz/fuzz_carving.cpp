// Feeds arbitrary bytes to the signature carver. The first byte picks one
// catalog row whose candidate resolution runs at the start of the rest (so
// every row is reachable, whatever its header), then the whole carving scan
// runs over the rest with every category on. Every item must lie inside the
// source, and its runs must add up to its length.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

namespace {

using namespace lumbra;

void checkItem(const RecoverableFileItem& item, std::uint64_t size) {
    if (item.byteLength < 0 || !fuzz::insideSource(item.byteOffset, item.byteLength, size)) __builtin_trap();
    if (!item.extents) return;
    std::int64_t total = 0;
    for (const auto& extent : *item.extents) {
        if (!extent.isSparse && !fuzz::insideSource(extent.offset, extent.length, size)) __builtin_trap();
        total += extent.length;
    }
    if (total != item.byteLength) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto& signatures = FileSignatureCatalog::allSignatures();
    const auto& spec = signatures[data[0] % signatures.size()];
    const std::uint8_t* source = data + 1;
    const std::size_t sourceSize = size - 1;
    const int fd = fuzz::descriptorHolding("fuzz-carving", source, sourceSize);
    if (fd < 0) return 0;
    const std::set<RescueFileCategory> every(allRescueFileCategories.begin(), allRescueFileCategories.end());
    if (const auto item =
            CarvedCandidateResolver::resolveCarvedCandidate(fd, 512, spec, 0, sourceSize, "fuzz.img", 0, every)) {
        checkItem(*item, sourceSize);
    }
    const FileCarvingEngine engine;
    try {
        const auto items = engine.scan("fuzz.img", fd, 0, std::nullopt, every, true, 128, true);
        for (const auto& item : items) checkItem(item, sourceSize);
    } catch (const FileCarvingError&) {
        // An empty source is refused; that is the one expected failure.
        if (sourceSize != 0) __builtin_trap();
    }
    close(fd);
    return 0;
}
