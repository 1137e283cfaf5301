// Feeds arbitrary bytes to the ZIP salvage, once from memory and once from a
// file read through the windowed reader: both must plan the same output,
// every copied piece must lie inside the input, and the rebuilt directory
// must describe the output it ends. Seeds: zip archives (plain and streamed)
// whole and with the central directory cut.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace {

using namespace lumbra;

std::vector<std::uint8_t> materialize(const repair::RepairOutcome& outcome, std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> output;
    for (const auto& piece : outcome.pieces) {
        if (piece.source == repair::PieceSource::literal) {
            output.insert(output.end(), piece.bytes.begin(), piece.bytes.end());
            continue;
        }
        if (piece.source != repair::PieceSource::input ||
            !fuzz::insideSource(piece.offset, static_cast<std::int64_t>(piece.length), input.size()))
            std::abort();
        output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                      input.begin() + static_cast<std::ptrdiff_t>(piece.offset + piece.length));
    }
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto outcome = repair::planZIPSalvage(repair::MemoryByteSource(bytes));

    const int fd = fuzz::descriptorHolding("fuzz-zip", data, size);
    if (fd >= 0) {
        const auto fromFile = repair::planZIPSalvage(repair::FileByteSource(fd, size, "fuzz.zip"));
        close(fd);
        if (fromFile.diagnostics != outcome.diagnostics || fromFile.outputLength() != outcome.outputLength())
            std::abort();
    }
    if (!outcome.succeeded) {
        if (!outcome.pieces.empty()) std::abort();
        return 0;
    }
    const auto output = materialize(outcome, bytes);
    if (output.size() < 22) std::abort();
    const std::size_t end = output.size() - 22;
    const std::uint32_t directorySize = RawSourceReader::readUInt32LE(output, end + 12);
    const std::uint32_t directoryOffset = RawSourceReader::readUInt32LE(output, end + 16);
    if (RawSourceReader::readUInt32LE(output, end) != 0x06054B50 || std::size_t{directoryOffset} + directorySize != end)
        std::abort();
    return 0;
}
