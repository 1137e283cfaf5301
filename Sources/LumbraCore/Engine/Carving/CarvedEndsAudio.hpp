#pragma once
// Where a carved audio stream ends: Ogg, FLAC, MP3, MIDI, and a WAV written
// to a pipe. Asked by the audio and video family after its containers.

#include <cstdint>
#include <algorithm>
#include <optional>
#include <vector>

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

/// The outcome for "ogg", "flac", "mp3_id3" and "midi"; nullopt for any other.
std::optional<Outcome> audioStreamEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                      std::int64_t reach);

/// Bodies up to this long lie between headers that vouch for them: no file
/// the scan lists at a sector boundary fits inside one and leaves the next
/// header in place.
inline constexpr std::int64_t vouchedBodyBytes = 4 * KiB;

/// What a walk that steps over a file's pictures, tags and padding by their
/// lengths learnt of them: the first byte no check covers, whether the
/// structure around them broke there, the pictures the file's structure
/// places, and the checks of their content (a picture decoded, padding read
/// for its zeros), which run apart from the walk.
struct SteppedOver {
    struct Pending {
        std::int64_t at = 0;
        std::int64_t size = 0;
        bool padding = false;
        /// Padding whose format requires zeros: other bytes there fail the
        /// check; elsewhere they are only looked inside.
        bool zerosRequired = true;
    };
    std::optional<std::int64_t> uncheckedFrom;
    bool failed = false;
    std::vector<PlacedPart> parts;
    std::vector<Pending> pending;

    void unchecked(std::int64_t at) { uncheckedFrom = std::min(at, uncheckedFrom.value_or(at)); }
    void failedAt(std::int64_t at) {
        unchecked(at);
        failed = true;
    }
    /// The `size` bytes at `at` are a picture the file's structure places:
    /// a part of it, verified where it is a JPEG that decodes to its end or
    /// a PNG whose chunks' CRCs hold to its IEND, failed where it is one
    /// that does not.
    void picture(std::int64_t at, std::int64_t size) {
        if (size <= 0) return;
        placePart(parts, at, size);
        check({at, size, false});
    }
    /// The `size` bytes at `at` are padding, which holds zeros.
    void padding(std::int64_t at, std::int64_t size, bool zerosRequired = true) {
        if (size > 0) check({at, size, true, zerosRequired});
    }
    /// Says it of `outcome`, a file of `whole` bytes from `start`: the scan
    /// looks inside from the first byte no check covered, and a check that
    /// fails makes the item Partial.
    void applyTo(Outcome& outcome, const SourceReads& in, std::uint64_t start, std::int64_t whole) const;

private:
    /// A file holds a few pictures and paddings: the checks of more than
    /// this many are not kept, and their bytes are looked inside.
    static constexpr std::size_t mostChecks = 1024;
    void check(const Pending& part) {
        if (part.size <= vouchedBodyBytes) return;
        if (pending.size() < mostChecks) pending.push_back(part);
        else unchecked(part.at);
    }
};

/// Runs the checks `pending` of a file from `start` whose bytes up to
/// `whole` are its own: the first byte none verified, and whether one failed.
ContentHeld checkSteppedOver(SourceReads& in, std::uint64_t start, const std::vector<SteppedOver::Pending>& pending,
                             std::int64_t whole);

/// A WAV whose RIFF size is unknown (written to a pipe): Partial, to where
/// its chunks lead.
Outcome wavFromPipeEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach);

}  // namespace lumbra::CarvedCandidateResolver::ends
