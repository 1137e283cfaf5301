// Where a carved archive or compressed stream ends: ZIP and CAB here, the
// compressed streams, 7-Zip and RAR in CarvedEndsCompressed.cpp.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <optional>

namespace lumbra::CarvedCandidateResolver::ends {

std::optional<Outcome> archiveEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                  std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "zip_ooxml") return resolveZip(in, spec, start, reach, working);
    if (id == "cab") {
        const HeaderRead header = readHeader(in, start, 16);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(RawSourceReader::readUInt32LE(*header.bytes, 8), spec.minBytes, reach);
    }
    if (auto outcome = compressedEnd(in, spec, start, reach)) return outcome;
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
