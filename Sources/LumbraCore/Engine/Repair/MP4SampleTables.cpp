// Trims a grafted movie index to the media data that is really there. A
// reference recording is usually longer than the damaged one, so its sample
// tables go on describing samples behind the end of the rebuilt media data;
// a player then reads the index itself, or past the end of the file, as media.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::repair {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;
using RawSourceReader::readUInt32BE;

// The high word is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined. The caller has to make sure that eight bytes exist at `at`.
std::uint64_t readUInt64BE(Span bytes, std::size_t at) {
    return std::uint64_t{readUInt32BE(bytes, at)} << 32 | readUInt32BE(bytes, at + 4);
}

// Writes the low `width` bytes of the value, highest first, and drops whatever lies above them:
// 0x0102 with width 4 becomes 00 00 01 02.
void appendBE(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites a field in place, so the buffer keeps its length and the positions worked out for it
// stay valid. `at + width` must not pass the end of the buffer.
void putBE(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// Positions count from the start of the whole scanned buffer, not from the parent box. `type` is a
// view into that buffer, so a Box must not outlive it. The body starts 8 bytes in because the walk
// accepts just the short header of a 32-bit size and a type.
struct Box {
    std::string_view type;
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t body() const { return at + 8; }
    std::size_t end() const { return at + size; }
};

/// The boxes between `begin` and `end`; the walk stops at the first one whose
/// size is invalid (a 64-bit size included) or runs past `end`.
std::vector<Box> childBoxes(Span bytes, std::size_t begin, std::size_t end) {
    std::vector<Box> boxes;
    std::size_t at = begin;
    while (at + 8 <= end) {
        const std::size_t size = readUInt32BE(bytes, at);
        // A size below 8 would not even cover the header, and a size of 0 would keep the loop on
        // the same box for ever. Comparing with `end - at` avoids an addition that could overflow.
        if (size < 8 || size > end - at) break;
        boxes.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4), at, size});
        at += size;
    }
    return boxes;
}

// The first box of the type wins and later duplicates are not seen. That is why rewriteLeaf
// compares box positions before it rewrites a size, chunk or run table.
std::optional<Box> childBox(Span bytes, const Box& parent, std::string_view type) {
    for (const Box& box : childBoxes(bytes, parent.body(), parent.end()))
        if (box.type == type) return box;
    return std::nullopt;
}

/// A box found by a path of types below `parent`.
std::optional<Box> findBox(Span bytes, Box parent, std::initializer_list<std::string_view> path) {
    for (std::string_view type : path) {
        const auto next = childBox(bytes, parent, type);
        if (!next) return std::nullopt;
        parent = *next;
    }
    return parent;
}

/// A full box's entry count at `at` with `entryBytes` per entry from
/// `at + 4`, bounded by what the box holds.
std::uint64_t entriesThatFit(Span bytes, const Box& box, std::size_t at, std::size_t entryBytes) {
    // The count field itself takes four bytes; without this check the subtraction below could
    // wrap. With 40 bytes behind the count and 12 per entry, a declared count of 1000 comes back
    // as 3.
    if (at + 4 > box.end()) return 0;
    return std::min<std::uint64_t>(readUInt32BE(bytes, at), (box.end() - at - 4) / entryBytes);
}

// Clamps to the largest value instead of wrapping. Durations built from it are later combined with
// std::min, where a clamped value acts as no limit, while a wrapped one would look like a very
// short track.
std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The product is formed in 128 bits so that it cannot overflow before the division, which rounds
// down. 90000 units at 30000 per second become 1800 at 600 per second. `from` must not be zero;
// trackDuration checks both time scales before it calls this.
std::uint64_t rescale(std::uint64_t value, std::uint32_t to, std::uint32_t from) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(value) * to / from;
    return scaled > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(scaled);
}

/// The sample tables of one track, read with every count bounded by its box.
struct SampleTables {
    std::uint32_t uniformSize = 0;  ///< 0: per-sample sizes in the table
    std::size_t sizeTable = 0;       ///< position of the first size entry
    int sizeBits = 32;               ///< 32 (stsz) or 4, 8, 16 (stz2)
    std::uint64_t sampleCount = 0;
    // `firstChunk` counts from 1, and a run applies to each chunk up to the one before the next
    // run's first chunk. The last run has no end of its own.
    struct Run {
        std::uint32_t firstChunk, samplesPerChunk, descriptionIndex;
    };
    std::vector<Run> runs;
    std::vector<std::uint64_t> chunkOffsets;
    // Where the boxes read lie: only these are rewritten.
    std::size_t sizeBoxAt = 0, runBoxAt = 0, chunkBoxAt = 0;

    // `index` counts from 0 and must be below sampleCount, since nothing is checked here. With
    // 4-bit sizes two samples share a byte, high half first: index 5 starts at bit 20, which is
    // the low half of byte 2.
    std::uint64_t sampleSize(Span bytes, std::uint64_t index) const {
        if (uniformSize != 0) return uniformSize;
        const std::size_t bit = static_cast<std::size_t>(index) * static_cast<std::size_t>(sizeBits);
        const std::size_t at = sizeTable + bit / 8;
        switch (sizeBits) {
        case 4: return bit % 8 == 0 ? bytes[at] >> 4 : bytes[at] & 0x0F;
        case 8: return bytes[at];
        case 16: return std::uint64_t{bytes[at]} << 8 | bytes[at + 1];
        default: return readUInt32BE(bytes, at);
        }
    }
};

std::optional<SampleTables> readSampleTables(Span bytes, const Box& stbl) {
    SampleTables tables;
    // 20 bytes are the box header plus version and flags, the uniform size and the count. A
    // missing or shorter stsz falls through to stz2.
    if (const auto stsz = childBox(bytes, stbl, "stsz"); stsz && stsz->size >= 20) {
        tables.sizeBoxAt = stsz->at;
        tables.uniformSize = readUInt32BE(bytes, stsz->body() + 4);
        tables.sizeTable = stsz->body() + 12;
        tables.sampleCount = readUInt32BE(bytes, stsz->body() + 8);
        // Per-sample sizes take four bytes each, so the box bounds the count. With a uniform size
        // there is no table to bound it; the declared count stands, and measureTrack then divides
        // instead of visiting the samples one by one.
        if (tables.uniformSize == 0)
            tables.sampleCount = std::min<std::uint64_t>(tables.sampleCount, (stsz->end() - tables.sizeTable) / 4);
    } else if (const auto stz2 = childBox(bytes, stbl, "stz2"); stz2 && stz2->size >= 20) {
        tables.sizeBoxAt = stz2->at;
        // The field size is the last byte of the word after version and flags. Widths other than
        // 4, 8 and 16 are refused, because sampleSize would read them as 32-bit entries.
        tables.sizeBits = bytes[stz2->body() + 7];
        if (tables.sizeBits != 4 && tables.sizeBits != 8 && tables.sizeBits != 16) return std::nullopt;
        tables.sizeTable = stz2->body() + 12;
        tables.sampleCount = std::min<std::uint64_t>(readUInt32BE(bytes, stz2->body() + 8),
                                                     (stz2->end() - tables.sizeTable) * 8 / tables.sizeBits);
    } else {
        return std::nullopt;
    }

    const auto stsc = childBox(bytes, stbl, "stsc");
    if (!stsc || stsc->size < 16) return std::nullopt;
    tables.runBoxAt = stsc->at;
    const std::uint64_t runCount = entriesThatFit(bytes, *stsc, stsc->body() + 4, 12);
    for (std::uint64_t i = 0; i < runCount; ++i) {
        const std::size_t at = stsc->body() + 8 + static_cast<std::size_t>(i) * 12;
        const SampleTables::Run run{readUInt32BE(bytes, at), readUInt32BE(bytes, at + 4), readUInt32BE(bytes, at + 8)};
        // Runs start at chunk 1 and climb; anything else cannot be followed.
        if (tables.runs.empty() ? run.firstChunk != 1 : run.firstChunk <= tables.runs.back().firstChunk)
            return std::nullopt;
        tables.runs.push_back(run);
    }

    const auto stco = childBox(bytes, stbl, "stco");
    // co64 is looked up when there is no stco, so a table holding both is read through its stco.
    // The choice also fixes the entry width, 4 or 8 bytes.
    const auto co64 = stco ? std::nullopt : childBox(bytes, stbl, "co64");
    const auto offsets = stco ? stco : co64;
    if (!offsets || offsets->size < 16) return std::nullopt;
    tables.chunkBoxAt = offsets->at;
    const std::size_t width = stco ? 4 : 8;
    const std::uint64_t chunkCount = entriesThatFit(bytes, *offsets, offsets->body() + 4, width);
    tables.chunkOffsets.reserve(static_cast<std::size_t>(chunkCount));
    for (std::uint64_t i = 0; i < chunkCount; ++i) {
        const std::size_t at = offsets->body() + 8 + static_cast<std::size_t>(i) * width;
        tables.chunkOffsets.push_back(width == 4 ? readUInt32BE(bytes, at) : readUInt64BE(bytes, at));
    }
    return tables;
}

/// How much of one track's index the media data holds: the longest run of
/// samples, in index order, that all lie inside it.
struct TrackCut {
    // `keptChunks` counts from the first chunk up to the last one that still holds a kept sample,
    // and `samplesInLastChunk` is how many samples that chunk keeps. Both are 0 when nothing fits.
    std::uint64_t totalSamples = 0;
    std::uint64_t keptSamples = 0;
    std::uint64_t keptChunks = 0;
    std::uint64_t samplesInLastChunk = 0;
    bool cut = false;
};

// Walks the chunks in order and assigns each its samples from the current run. Take 10 samples, 4
// per chunk, in three chunks: if the media data ends after the third sample of chunk 2, the result
// is 7 kept samples, 2 kept chunks and 3 samples in the last chunk.
TrackCut measureTrack(Span bytes, const SampleTables& tables, std::uint64_t mediaBegin, std::uint64_t mediaEnd) {
    TrackCut cut;
    cut.totalSamples = tables.sampleCount;
    std::size_t run = 0;
    std::uint64_t sample = 0;
    for (std::uint64_t chunk = 0; chunk < tables.chunkOffsets.size() && sample < tables.sampleCount; ++chunk) {
        while (run + 1 < tables.runs.size() && tables.runs[run + 1].firstChunk <= chunk + 1) ++run;
        // The samples still unassigned limit the chunk, because the last one is often only partly
        // filled. Without runs a chunk holds no samples.
        const std::uint64_t inChunk =
            std::min<std::uint64_t>(tables.runs.empty() ? 0 : tables.runs[run].samplesPerChunk, tables.sampleCount - sample);
        std::uint64_t position = tables.chunkOffsets[chunk];
        std::uint64_t fitted = 0;
        // The upper check keeps `mediaEnd - position` from wrapping in both branches below. A
        // chunk that starts outside the media data fits nothing, which ends the walk further down.
        if (position >= mediaBegin && position <= mediaEnd) {
            if (tables.uniformSize != 0) {
                fitted = std::min(inChunk, (mediaEnd - position) / tables.uniformSize);
            } else {
                while (fitted < inChunk) {
                    const std::uint64_t size = tables.sampleSize(bytes, sample + fitted);
                    // Comparing the size with the space left, rather than adding it to `position`
                    // first, cannot overflow. A sample that ends exactly at `mediaEnd` still fits.
                    if (size > mediaEnd - position) break;
                    position += size;
                    ++fitted;
                }
            }
        }
        if (fitted > 0) {
            cut.keptChunks = chunk + 1;
            cut.samplesInLastChunk = fitted;
        }
        sample += fitted;
        // The first sample that does not fit ends the track, even if later chunks lie inside the
        // media data. Samples are numbered by their order, so skipping some would shift the
        // timing, sync and size entries of those behind them. A chunk with no samples assigned
        // does not stop the walk.
        if (fitted < inChunk) break;
    }
    cut.keptSamples = sample;
    // Chunks left over behind the last kept sample count as a cut too, even when no sample is
    // lost, because their offsets still have to go.
    cut.cut = cut.keptSamples < cut.totalSamples || cut.keptChunks < tables.chunkOffsets.size();
    return cut;
}

// Copies the first `headerBytes` of the body, without the size and type, which framed writes anew.
// The caller must know that the box is long enough.
Bytes fullBoxHeader(Span bytes, const Box& box, std::size_t headerBytes) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(box.body()),
                 bytes.begin() + static_cast<std::ptrdiff_t>(box.body() + headerBytes));
}

Bytes framed(std::string_view type, const Bytes& payload) {
    Bytes box;
    appendBE(box, payload.size() + 8, 4);
    box.insert(box.end(), type.begin(), type.end());
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

void appendRange(Bytes& to, Span bytes, std::size_t from, std::size_t count) {
    to.insert(to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

/// Run-length tables (stts, ctts, sbgp entries): runs of (count, value) cut
/// after `keep` samples. `header` bytes before the entry count are copied.
Bytes cutRuns(Span bytes, const Box& box, std::size_t header, std::uint64_t keep, std::uint64_t* duration = nullptr) {
    // Runs (5, 100) and (5, 200) cut after 7 samples become (5, 100) and (2, 200), with a duration
    // of 900. A table that covers fewer than `keep` samples is not extended.
    Bytes payload = fullBoxHeader(bytes, box, header);
    const std::uint64_t runs = entriesThatFit(bytes, box, box.body() + header, 8);
    Bytes entries;
    std::uint64_t kept = 0, written = 0, total = 0;
    for (std::uint64_t i = 0; i < runs && kept < keep; ++i) {
        const std::size_t at = box.body() + header + 4 + static_cast<std::size_t>(i) * 8;
        const std::uint64_t count = std::min<std::uint64_t>(readUInt32BE(bytes, at), keep - kept);
        const std::uint32_t value = readUInt32BE(bytes, at + 4);
        if (count == 0) continue;
        appendBE(entries, count, 4);
        appendBE(entries, value, 4);
        kept += count;
        ++written;
        // The sum of count times value is a duration for stts, where the value is the time of one
        // sample. For the other tables it has no such meaning, and their calls do not ask for it.
        total = saturatingAdd(total, saturatingMultiply(count, value));
    }
    if (duration) *duration = total;
    // Empty runs are dropped and the last one may be shortened, so the number of entries is known
    // only after the loop. The entries are therefore collected apart and added behind the count.
    appendBE(payload, written, 4);
    payload.insert(payload.end(), entries.begin(), entries.end());
    return framed(box.type, payload);
}

/// Sync-sample style tables (stss, stps): sample numbers, those up to `keep` stay.
Bytes cutSampleNumbers(Span bytes, const Box& box, std::uint64_t keep) {
    Bytes payload = fullBoxHeader(bytes, box, 4);
    const std::uint64_t count = entriesThatFit(bytes, box, box.body() + 4, 4);
    Bytes entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t number = readUInt32BE(bytes, box.body() + 8 + static_cast<std::size_t>(i) * 4);
        // Sample numbers in these tables start at 1, so the last kept sample has the number `keep`
        // itself. Each entry is tested, so the result does not depend on the table being sorted.
        if (number <= keep) appendBE(entries, number, 4);
    }
    appendBE(payload, entries.size() / 4, 4);
    payload.insert(payload.end(), entries.begin(), entries.end());
    return framed(box.type, payload);
}

struct TrackPlan {
    SampleTables tables;
    TrackCut cut;
    std::uint32_t mediaTimescale = 0;
    std::uint64_t mediaDuration = 0;   ///< of the kept samples, in the media's time scale
    std::uint64_t trackDuration = 0;   ///< new tkhd duration, in the movie's time scale
};

// Works in two passes over the same bytes: run measures the tracks and stores a plan for each one
// that is cut, then rebuild writes the new index from those plans. The split is needed because
// mvhd takes its duration from the longest track, which is known only after all of them are
// measured. Plans pile up in the object, so use one object per run.
class IndexTrimmer {
public:
    // Both limits are compared directly with the chunk offsets, so they must count from the same
    // origin. `moov` is held as a view and has to stay unchanged while the object works.
    IndexTrimmer(Span moov, std::uint64_t mediaBegin, std::uint64_t mediaEnd)
        : bytes_(moov), mediaBegin_(mediaBegin), mediaEnd_(mediaEnd) {}

    // Gives nothing when the buffer does not start with a moov box or no track needs a cut. The
    // sample totals in `summary` are filled in either way for the tracks that could be read.
    std::optional<Bytes> run(IndexTrim& summary) {
        const auto top = childBoxes(bytes_, 0, bytes_.size());
        if (top.empty() || top.front().type != "moov") return std::nullopt;
        const Box moov = top.front();
        std::uint32_t movieTimescale = 0;
        // The time scale follows version and flags and two dates. The dates take 4 bytes each in
        // version 0 and 8 in version 1, which puts it at 4 + 8 = 12 or 4 + 16 = 20. The minimum
        // size of 32 covers the later position.
        if (const auto mvhd = childBox(bytes_, moov, "mvhd"); mvhd && mvhd->size >= 32)
            movieTimescale = readUInt32BE(bytes_, mvhd->body() + (bytes_[mvhd->body()] == 1 ? 20 : 12));

        bool anyCut = false;
        std::uint64_t longestTrack = 0;
        for (const Box& trak : childBoxes(bytes_, moov.body(), moov.end())) {
            if (trak.type != "trak") continue;
            const auto stbl = findBox(bytes_, trak, {"mdia", "minf", "stbl"});
            auto tables = stbl ? readSampleTables(bytes_, *stbl) : std::nullopt;
            if (!tables) {
                // An index this code cannot follow is left as the reference had it.
                longestTrack = std::max(longestTrack, durationField(trak, "tkhd").value_or(0));
                continue;
            }
            TrackPlan plan{std::move(*tables), {}, 0, 0, 0};
            plan.cut = measureTrack(bytes_, plan.tables, mediaBegin_, mediaEnd_);
            summary.totalSamples += plan.cut.totalSamples;
            summary.keptSamples += plan.cut.keptSamples;
            if (!plan.cut.cut) {
                // A track that stays whole still counts for the movie's length; otherwise mvhd
                // could be cut down to a shorter neighbour.
                longestTrack = std::max(longestTrack, durationField(trak, "tkhd").value_or(0));
                continue;
            }
            anyCut = true;
            // Only the duration is wanted here, so the cut table is discarded; rewriteLeaf builds
            // it again when the box is written.
            if (const auto stts = childBox(bytes_, *stbl, "stts"); stts && stts->size >= 12)
                cutRuns(bytes_, *stts, 4, plan.cut.keptSamples, &plan.mediaDuration);
            if (const auto mdhd = findBox(bytes_, trak, {"mdia", "mdhd"}); mdhd && mdhd->size >= 32)
                plan.mediaTimescale = readUInt32BE(bytes_, mdhd->body() + (bytes_[mdhd->body()] == 1 ? 20 : 12));
            // Must come after the media duration and time scale are set, since it reads both. It
            // also stores the track's cut edit list for rewriteLeaf.
            plan.trackDuration = trackDuration(trak, plan, movieTimescale);
            longestTrack = std::max(longestTrack, plan.trackDuration);
            // The position of the trak box is the key because rebuild walks the same bytes and
            // meets the box at the same place.
            plans_.emplace(trak.at, std::move(plan));
        }
        if (!anyCut) return std::nullopt;
        summary.trimmed = true;
        // Both must be set before rebuild, which reaches mvhd through rewriteLeaf.
        movieDuration_ = longestTrack;
        movieTimescale_ = movieTimescale;
        return rebuild(moov, nullptr);
    }

private:
    /// The duration field of a tkhd, mdhd or mvhd child of `parent`.
    std::optional<std::uint64_t> durationField(const Box& parent, std::string_view type) const {
        const auto box = childBox(bytes_, parent, type);
        if (!box) return std::nullopt;
        const auto [at, width] = durationPosition(*box);
        if (at + width > box->end()) return std::nullopt;
        return width == 8 ? readUInt64BE(bytes_, at) : readUInt32BE(bytes_, at);
    }

    // Before the duration, tkhd has version and flags, two dates, the track number and a reserved
    // word: 4 + 8 + 4 + 4 = 20, or 28 with 8-byte dates. The others have a time scale in place of
    // the last two: 16 or 24. Callers still have to check that the field lies inside the box.
    std::pair<std::size_t, int> durationPosition(const Box& box) const {
        const bool wide = box.size > 8 && bytes_[box.body()] == 1;
        if (box.type == "tkhd") return {box.body() + (wide ? 28 : 20), wide ? 8 : 4};
        return {box.body() + (wide ? 24 : 16), wide ? 8 : 4};  // mvhd, mdhd
    }

    /// The track's new length in the movie's time scale: its edits cut to the
    /// media that is left, or the media's own length without edits.
    std::uint64_t trackDuration(const Box& trak, const TrackPlan& plan, std::uint32_t movieTimescale) {
        // Without a readable duration the largest value stands in, so each std::min below simply
        // yields the computed length.
        const std::uint64_t old = durationField(trak, "tkhd").value_or(std::numeric_limits<std::uint64_t>::max());
        // Without both time scales nothing can be converted. The old length stays, no edit list is
        // stored, and rewriteLeaf then copies elst as it is.
        if (plan.mediaTimescale == 0 || movieTimescale == 0) return old;
        const auto elst = findBox(bytes_, trak, {"edts", "elst"});
        if (!elst) return std::min(old, rescale(plan.mediaDuration, movieTimescale, plan.mediaTimescale));
        const bool wide = elst->size > 8 && bytes_[elst->body()] == 1;
        const std::size_t entryBytes = wide ? 20 : 12;
        const std::uint64_t count = entriesThatFit(bytes_, *elst, elst->body() + 4, entryBytes);
        std::uint64_t total = 0;
        Bytes edited(bytes_.begin() + static_cast<std::ptrdiff_t>(elst->at),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(elst->end()));
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t at = elst->body() + 8 + static_cast<std::size_t>(i) * entryBytes;
            std::uint64_t segment = wide ? readUInt64BE(bytes_, at) : readUInt32BE(bytes_, at);
            // The 32-bit form is cast to a signed type first so that -1, the mark of an empty
            // edit, stays negative when widened.
            const std::int64_t mediaTime = wide ? static_cast<std::int64_t>(readUInt64BE(bytes_, at + 8))
                                                : static_cast<std::int32_t>(readUInt32BE(bytes_, at + 4));
            // An empty edit shows no media and keeps its length. Other edits end where the kept
            // media ends: with 9000 units kept at 3000 per second and a start of 3000, 6000 are
            // left, which is 1200 at a movie scale of 600, so a segment of 2000 becomes 1200.
            if (mediaTime >= 0) {
                const auto start = static_cast<std::uint64_t>(mediaTime);
                const std::uint64_t left = plan.mediaDuration > start ? plan.mediaDuration - start : 0;
                segment = std::min(segment, rescale(left, movieTimescale, plan.mediaTimescale));
                // `at` is a position in the whole index while `edited` starts at the elst box,
                // hence the subtraction.
                putBE(edited, at - elst->at, segment, wide ? 8 : 4);
            }
            total = saturatingAdd(total, segment);
        }
        editLists_.emplace(elst->at, std::move(edited));
        return std::min(old, total);
    }

    /// The bytes of `parent`'s box with every trimmed track rewritten;
    /// containers are framed again around their new contents.
    Bytes rebuild(const Box& box, const TrackPlan* plan) {
        // Only these types are opened. Any other box goes to rewriteLeaf in one piece, whatever it
        // contains.
        static constexpr std::string_view containers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
        if (std::find(std::begin(containers), std::end(containers), box.type) == std::end(containers))
            return rewriteLeaf(box, plan);
        if (box.type == "trak") {
            // A trak without a plan is copied whole. `plan` is null above this level, so the table
            // cuts in rewriteLeaf apply only inside a track that has one.
            const auto found = plans_.find(box.at);
            if (found == plans_.end()) return copyOf(box);
            plan = &found->second;
        }
        Bytes payload;
        // Follows the end of the last child read, so that the bytes behind it can be carried over.
        // With no readable child the whole body is carried over.
        std::size_t at = box.body();
        for (const Box& child : childBoxes(bytes_, box.body(), box.end())) {
            const Bytes rewritten = rebuild(child, plan);
            payload.insert(payload.end(), rewritten.begin(), rewritten.end());
            at = child.end();
        }
        appendRange(payload, bytes_, at, box.end() - at);  // whatever does not parse stays as it was
        return framed(box.type, payload);
    }

    Bytes copyOf(const Box& box) const {
        Bytes copy;
        appendRange(copy, bytes_, box.at, box.size);
        return copy;
    }

    Bytes withDuration(const Box& box, std::uint64_t duration) const {
        Bytes copy = copyOf(box);
        const auto [at, width] = durationPosition(box);
        if (at + static_cast<std::size_t>(width) > box.end()) return copy;
        const std::uint64_t old = width == 8 ? readUInt64BE(bytes_, at) : readUInt32BE(bytes_, at);
        // Writes the smaller value, so a duration can shrink but not grow. As the old value came
        // from the same field, the result also fits its width.
        putBE(copy, at - box.at, std::min(old, duration), width);
        return copy;
    }

    Bytes rewriteLeaf(const Box& box, const TrackPlan* plan) {
        // Comes before the plan check because mvhd lies outside the tracks and arrives with a null
        // plan.
        if (box.type == "mvhd") return movieTimescale_ ? withDuration(box, movieDuration_) : copyOf(box);
        // Twelve bytes hold the header plus version and flags. The branches below read those, and
        // the sdtp branch subtracts 12 from the size, which would wrap for a smaller box.
        if (!plan || box.size < 12) return copyOf(box);
        const TrackCut& cut = plan->cut;
        const std::uint64_t keep = cut.keptSamples;
        if (box.type == "tkhd") return withDuration(box, plan->trackDuration);
        if (box.type == "mdhd") return plan->mediaTimescale ? withDuration(box, plan->mediaDuration) : copyOf(box);
        if (box.type == "elst") {
            const auto edited = editLists_.find(box.at);
            return edited == editLists_.end() ? copyOf(box) : edited->second;
        }
        if (box.type == "stts" || box.type == "ctts") return cutRuns(bytes_, box, 4, keep);
        if (box.type == "stss" || box.type == "stps") return cutSampleNumbers(bytes_, box, keep);
        if (box.type == "sbgp") {
            // Version 1 has one more word, a grouping parameter, between the grouping type and the
            // entry count.
            const std::size_t header = bytes_[box.body()] == 1 ? 12 : 8;
            return box.size >= 8 + header + 4 ? cutRuns(bytes_, box, header, keep) : copyOf(box);
        }
        if (box.type == "sdtp") {
            Bytes payload = fullBoxHeader(bytes_, box, 4);
            // This table has one byte per sample and no count of its own, so its length follows
            // from the box size and may be shorter than `keep`.
            appendRange(payload, bytes_, box.body() + 4,
                        static_cast<std::size_t>(std::min<std::uint64_t>(keep, box.size - 12)));
            return framed(box.type, payload);
        }
        const SampleTables& tables = plan->tables;
        if ((box.type == "stsz" || box.type == "stz2") && box.at == tables.sizeBoxAt) {
            Bytes payload = fullBoxHeader(bytes_, box, 8);  // version, flags and the uniform size or field size
            appendBE(payload, keep, 4);
            // A uniform size needs no table, so the box then ends after the count. Otherwise
            // `keep` cannot exceed the count that readSampleTables bounded by the box, which keeps
            // the copied range inside it.
            if (box.type == "stsz" && tables.uniformSize == 0) {
                appendRange(payload, bytes_, tables.sizeTable, static_cast<std::size_t>(keep) * 4);
            } else if (box.type == "stz2") {
                const auto bits = keep * static_cast<std::uint64_t>(tables.sizeBits);
                // Rounds up to whole bytes: 7 samples of 4 bits are 28 bits and take 4 bytes, the
                // last of them half used.
                const auto tableBytes = static_cast<std::size_t>((bits + 7) / 8);
                appendRange(payload, bytes_, tables.sizeTable, tableBytes);
                if (tables.sizeBits == 4 && keep % 2 == 1) payload.back() &= 0xF0;  // the padding nibble is zero
            }
            return framed(box.type, payload);
        }
        if ((box.type == "stco" || box.type == "co64") && box.at == tables.chunkBoxAt) {
            Bytes payload = fullBoxHeader(bytes_, box, 4);
            appendBE(payload, cut.keptChunks, 4);
            appendRange(payload, bytes_, box.body() + 8,
                        static_cast<std::size_t>(cut.keptChunks) * (box.type == "stco" ? 4 : 8));
            return framed(box.type, payload);
        }
        if (box.type == "stsc" && box.at == tables.runBoxAt) {
            Bytes payload = fullBoxHeader(bytes_, box, 4);
            std::vector<SampleTables::Run> runs;
            // Drops the runs that start behind the last kept chunk. If no chunk is kept, none
            // remain and the table is written empty.
            for (const auto& run : tables.runs)
                if (run.firstChunk <= cut.keptChunks) runs.push_back(run);
            // The last chunk kept may hold fewer samples than its run says.
            if (!runs.empty() && runs.back().samplesPerChunk != cut.samplesInLastChunk) {
                // A run that starts at the last kept chunk can be changed directly. One that
                // starts earlier also covers full chunks, so the short chunk gets a run of its
                // own: {1, 4} with 2 chunks kept and 3 samples in the last becomes {1, 4}, {2, 3},
                // with the same description index.
                if (runs.back().firstChunk == cut.keptChunks)
                    runs.back().samplesPerChunk = static_cast<std::uint32_t>(cut.samplesInLastChunk);
                else
                    runs.push_back({static_cast<std::uint32_t>(cut.keptChunks),
                                    static_cast<std::uint32_t>(cut.samplesInLastChunk), runs.back().descriptionIndex});
            }
            appendBE(payload, runs.size(), 4);
            for (const auto& run : runs) {
                appendBE(payload, run.firstChunk, 4);
                appendBE(payload, run.samplesPerChunk, 4);
                appendBE(payload, run.descriptionIndex, 4);
            }
            return framed(box.type, payload);
        }
        return copyOf(box);
    }

    Span bytes_;
    std::uint64_t mediaBegin_;
    std::uint64_t mediaEnd_;
    std::map<std::size_t, TrackPlan> plans_;      ///< by the trak box's position
    // Filled by trackDuration during the measuring pass and read in rewriteLeaf; each entry is a
    // complete box with its header.
    std::map<std::size_t, Bytes> editLists_;      ///< cut elst boxes, by position
    // Zero means that no time scale was found, and mvhd is then copied unchanged.
    std::uint32_t movieTimescale_ = 0;
    std::uint64_t movieDuration_ = 0;
};

}  // namespace

IndexTrim trimIndexToMediaData(std::vector<std::uint8_t>& moov, std::uint64_t mediaBegin, std::uint64_t mediaEnd) {
    IndexTrim summary;
    // The new index is a buffer of its own, so it can replace `moov` although the trimmer read
    // from there. When nothing is returned, `moov` keeps its bytes.
    if (auto trimmed = IndexTrimmer(moov, mediaBegin, mediaEnd).run(summary)) moov = std::move(*trimmed);
    return summary;
}

}  // namespace lumbra::repair
