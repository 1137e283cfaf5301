#pragma once
// Where a carved audio stream ends: Ogg, FLAC, MP3, MIDI, and a WAV written
// to a pipe. Asked by the audio and video family after its containers.

#include <cstdint>
#include <optional>

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

/// The outcome for "ogg", "flac", "mp3_id3" and "midi"; nullopt for any other.
std::optional<Outcome> audioStreamEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                      std::int64_t reach);

/// A WAV whose RIFF size is unknown (written to a pipe): Partial, to where
/// its chunks lead.
Outcome wavFromPipeEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach);

}  // namespace lumbra::CarvedCandidateResolver::ends
