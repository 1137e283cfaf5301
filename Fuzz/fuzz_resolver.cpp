// Resolves a candidate of every catalog row at the start of arbitrary bytes,
// as the scan would where that row's header stood, with the scan's window
// ending halfway through the bytes (the rest is read from the source), once
// with a candidate's whole work budget and once with the small budget of a
// late candidate. The item must lie inside the source, the ends the scan is
// told about inside the item, and the work taken within the budget. With the
// whole budget, the candidate resolved again with searches shared across the
// rows gives the same item for no more work, and resolved without a window
// the same item.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    namespace resolver = CarvedCandidateResolver;
    const int fd = fuzz::descriptorHolding("fuzz-resolver", data, size);
    if (fd < 0) return 0;
    static const std::set<RescueFileCategory> every(allRescueFileCategories.begin(), allRescueFileCategories.end());
    resolver::SharedSearches searches;
    // A buffer of the window's own size: a read past its end is a fault the
    // sanitizer sees, not bytes of the input that happen to follow.
    const std::size_t windowBytes = size / 2;
    const auto window = std::make_unique<std::uint8_t[]>(windowBytes);
    if (windowBytes > 0) std::memcpy(window.get(), data, windowBytes);
    const std::uint8_t* const windowAt = windowBytes > 0 ? window.get() : nullptr;
    for (const FileSignatureSpec& spec : FileSignatureCatalog::allSignatures()) {
        for (const std::int64_t allowed : {resolver::candidateWorkLimit, resolver::lateCandidateWork}) {
            resolver::WorkBudget work;
            work.allowed = allowed;
            const auto resolved = resolver::resolveCandidate(fd, 512, spec, 0, size, "fuzz.img", 1, every, windowAt,
                                                             static_cast<std::int64_t>(windowBytes), {}, false, &work);
            if (work.spent < 0 || work.spent > allowed) __builtin_trap();
            if (!resolved) continue;
            const RecoverableFileItem& item = resolved->item;
            if (!fuzz::insideSource(item.byteOffset, item.byteLength, size)) __builtin_trap();
            if (resolved->cutFrom && (*resolved->cutFrom < 0 || *resolved->cutFrom >= item.byteLength))
                __builtin_trap();
            if (work.ranOut && (resolved->endProven || item.integrity != RescueIntegrity::partial)) __builtin_trap();
            if (allowed != resolver::candidateWorkLimit) continue;
            // Searches shared with the other rows' candidates find what a
            // search of this candidate's own finds.
            resolver::WorkBudget sharing;
            sharing.searches = &searches;
            const auto shared = resolver::resolveCandidate(fd, 512, spec, 0, size, "fuzz.img", 1, every, windowAt,
                                                           static_cast<std::int64_t>(windowBytes), {}, false, &sharing);
            if (!shared || shared->item.byteLength != item.byteLength || shared->item.integrity != item.integrity ||
                shared->endProven != resolved->endProven || sharing.spent > work.spent + 64)
                __builtin_trap();
            // The window only spares reads: the candidate read all from the
            // source is the same item. (A read past the window's end in the
            // checksum or inflate code, which the sanitizers do not see,
            // shows here as another grade.)
            resolver::WorkBudget alone;
            const auto unwindowed =
                resolver::resolveCandidate(fd, 512, spec, 0, size, "fuzz.img", 1, every, nullptr, 0, {}, false, &alone);
            if (!unwindowed || unwindowed->item.byteLength != item.byteLength ||
                unwindowed->item.integrity != item.integrity || unwindowed->endProven != resolved->endProven)
                __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
