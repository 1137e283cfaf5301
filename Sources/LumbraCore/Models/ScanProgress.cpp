/*
 * Does the arithmetic behind a scan display: the fraction done, the time left, the cell an offset
 * falls in and the phase text, plus a hash for signature specs. The calculations answer unusable
 * input with 0 or nullopt.
 */
#include "LumbraCore/Models/ScanProgress.hpp"

#include <algorithm>
#include <cmath>

#include "IvraKit/Localization/IvraText.hpp"

namespace lumbra {

std::optional<SectorCellState> sectorCellStateFromRawValue(std::int64_t value) {
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<SectorCellState>(value);
}

// Scales the offset to a cell: byte 50 of 200 over 10 cells gives 2.5, so cell 2. An offset at or
// past the end lands in the last cell. The inner min runs before the cast, because converting a
// double too big for the integer type is undefined.
std::size_t sectorCellIndex(std::uint64_t offset, std::uint64_t totalBytes, std::size_t cellCount) {
    if (totalBytes == 0 || cellCount == 0) return 0;
    const double position = std::floor(static_cast<double>(offset) / static_cast<double>(totalBytes) *
                                       static_cast<double>(cellCount));
    if (!(position >= 0)) return 0;
    return std::min(cellCount - 1, static_cast<std::size_t>(std::min(position, static_cast<double>(cellCount))));
}

double CarveScanProgress::fractionCompleted() const {
    if (totalBytes == 0) return 0;
    const double x = static_cast<double>(bytesScanned) / static_cast<double>(totalBytes);
    if (std::isnan(x)) return 0;
    return std::min(std::max(x, 0.0), 1.0);
}

// The order matters: the display text is made while en and tr still hold their values, before both
// are moved.
void CarveScanProgress::setPhase(std::string en, std::string tr) {
    currentPhase = ivra::ivraText(en, tr);
    currentPhaseTexts = ScanPhaseText{std::move(en), std::move(tr)};
}

std::string CarveScanProgress::phase(ivra::IvraLanguage language) const {
    if (!currentPhaseTexts) return currentPhase;
    return ivra::ivraText(currentPhaseTexts->en, currentPhaseTexts->tr, std::nullopt, language);
}

// The first test keeps the subtraction from going below zero, and the negated comparison also
// rejects a NaN rate. With 10240000 bytes left at 2048 per second the result is 5000 seconds; 14
// days or more gives nullopt.
std::optional<double> CarveScanProgress::estimatedRemainingSeconds() const {
    if (bytesScanned >= totalBytes) return std::nullopt;
    if (!(throughputBytesPerSec > 1024)) return std::nullopt;
    const double remaining = static_cast<double>(totalBytes - bytesScanned) / throughputBytesPerSec;
    if (!std::isfinite(remaining) || remaining >= 1'209'600) return std::nullopt;
    return remaining;
}

}  // namespace lumbra

std::size_t std::hash<lumbra::FileSignatureSpec>::operator()(const lumbra::FileSignatureSpec& spec) const noexcept {
    using lumbra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, spec.id);
    hashCombine(seed, spec.displayName);
    hashCombine(seed, spec.fileExtension);
    hashCombine(seed, spec.category);
    for (std::uint8_t byte : spec.headerBytes) hashCombine(seed, byte);
    hashCombine(seed, spec.headerOffset);
    // The flag keeps an absent footer apart from an empty one, as neither adds bytes.
    hashCombine(seed, spec.footerBytes.has_value());
    if (spec.footerBytes)
        for (std::uint8_t byte : *spec.footerBytes) hashCombine(seed, byte);
    hashCombine(seed, spec.maxBytes);
    hashCombine(seed, spec.minBytes);
    return seed;
}
