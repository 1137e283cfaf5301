#pragma once
// The pure half of every repair: what the output is made of and what to say
// about it, decided from the input's bytes alone. The file layer then streams
// the pieces into the output, so an input range is copied, never held.

#include <cstdint>
#include <string>
#include <vector>

namespace lumbra::repair {

/// Which input a piece copies from.
enum class PieceSource { literal, input, reference };

struct OutputPiece {
    PieceSource source = PieceSource::literal;
    std::uint64_t offset = 0;            ///< in the input, for copied pieces
    std::uint64_t length = 0;            ///< for copied pieces
    std::vector<std::uint8_t> bytes;     ///< for literal pieces

    static OutputPiece copy(PieceSource from, std::uint64_t offset, std::uint64_t length) {
        return {from, offset, length, {}};
    }
    static OutputPiece literal(std::vector<std::uint8_t> bytes) { return {PieceSource::literal, 0, 0, std::move(bytes)}; }
    std::uint64_t size() const { return source == PieceSource::literal ? bytes.size() : length; }
};

struct RepairOutcome {
    bool succeeded = false;
    std::string summaryEN;
    std::string summaryTR;
    std::vector<std::string> diagnostics;
    std::vector<OutputPiece> pieces;  ///< the output in order; empty when nothing is written

    std::uint64_t outputLength() const {
        std::uint64_t total = 0;
        for (const auto& piece : pieces) total += piece.size();
        return total;
    }
    /// A report that writes nothing, with these texts.
    static RepairOutcome failure(std::string en, std::string tr) { return {false, std::move(en), std::move(tr), {}, {}}; }
};

}  // namespace lumbra::repair
