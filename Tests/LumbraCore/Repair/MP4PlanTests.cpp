// The video repair's box walk, chunk-offset patch and plan.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "RepairTestSupport.hpp"

namespace {

using namespace lumbra::repairtest;
using namespace std::literals;
using Box = lumbra::MediaRepairEngine::MP4BoxInfo;
using lumbra::MediaRepairEngine;

// Writes a box header whose size field is taken as given and not checked against what follows, so
// tests can build cut, unfinished or overlong boxes. The type must have 4 characters to make the
// header 8 bytes long.
Bytes sizedHeader(std::uint32_t size, std::string_view type) {
    Bytes bytes;
    appendBE(bytes, size, 4);
    bytes.insert(bytes.end(), type.begin(), type.end());
    return bytes;
}

TEST(MP4BoxWalk, EdgeCases) {
    const Bytes ftyp = box("ftyp", bytesOf("isom\0\0\0\0"sv));
    struct Case {
        std::string name;
        Bytes file;
        std::vector<Box> expected;
    };
    const std::vector<Case> cases = {
        {"under 8 bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y'}, {}},
        {"whole boxes", ftyp + box("moov", filler(4)) + box("mdat", filler(10)),
         {{"ftyp", 0, 16}, {"moov", 16, 12}, {"mdat", 28, 18}}},
        {"size 0 runs to the end", ftyp + sizedHeader(0, "mdat") + filler(100), {{"ftyp", 0, 16}, {"mdat", 16, 108}}},
        {"mdat claiming more than the file", ftyp + sizedHeader(5000, "mdat") + filler(20),
         {{"ftyp", 0, 16}, {"mdat", 16, 28}}},
        {"64-bit mdat runs to the end", ftyp + sizedHeader(1, "mdat") + filler(30), {{"ftyp", 0, 16}, {"mdat", 16, 38}}},
        {"64-bit moov ends the walk", ftyp + sizedHeader(1, "moov") + filler(30), {{"ftyp", 0, 16}}},
        {"size 5 ends the walk", ftyp + sizedHeader(5, "free") + filler(30), {{"ftyp", 0, 16}}},
        {"overrunning free box is dropped", ftyp + sizedHeader(900, "free") + filler(8), {{"ftyp", 0, 16}}},
        {"non-ASCII type", box("m\xC3\xB6v", filler(2)), {{"????", 0, 10}}},
        {"trailing 7 bytes", ftyp + filler(7), {{"ftyp", 0, 16}}},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaRepairEngine::inspectMP4Boxes(c.file), c.expected) << c.name;
    EXPECT_EQ(lumbra::boxListText({{"moov", 0, 1234}, {"mdat", 1234, 56}}), "moov(1234B), mdat(56B)");
}

// Reads count big-endian numbers of width bytes, starting at index at. There is no bounds check,
// so at + count * width must not exceed the buffer.
std::vector<std::uint64_t> offsetsIn(const Bytes& bytes, std::size_t at, std::size_t count, int width) {
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t value = 0;
        for (int k = 0; k < width; ++k) value = value << 8 | bytes[at + i * width + static_cast<std::size_t>(k)];
        values.push_back(value);
    }
    return values;
}

TEST(ChunkOffsetPatch, ClampsThirtyTwoBitOffsetsAndSaturatesSixtyFourBitOnes) {
    struct Case {
        std::string name;
        std::string type;
        std::vector<std::uint64_t> offsets;
        std::int64_t delta;
        std::vector<std::uint64_t> expected;
    };
    constexpr auto int64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A result that does not fit is pinned to the nearest limit instead of wrapping round: 4 - 8
    // becomes 0, and 0xFFFFFFF0 + 100 becomes 0xFFFFFFFF. The co64 entries are treated as signed
    // 64-bit numbers, so their upper limit is int64Max and 0x8000000000000000 counts as negative.
    // The value 1 << 40 does not fit in 32 bits and shows that the full width is read and written.
    const std::vector<Case> cases = {
        {"stco moved", "stco", {100, 5000}, -8, {92, 4992}},
        {"stco below -delta becomes 0", "stco", {4, 100}, -8, {0, 92}},
        {"stco past 32 bits becomes 0xFFFFFFFF", "stco", {0xFFFFFFF0, 16}, 100, {0xFFFFFFFF, 116}},
        {"co64 moved", "co64", {1ull << 40}, 16, {(1ull << 40) + 16}},
        {"co64 below -delta becomes 0", "co64", {10}, -20, {0}},
        {"co64 overflowing int64 saturates", "co64", {int64Max - 5}, 100, {int64Max}},
        {"co64 negative entry plus delta stays 0", "co64", {0x8000000000000000ull}, -100, {0}},
    };
    for (const auto& c : cases) {
        // The usual path from moov down to the offset table, so the patch has to descend through
        // five containers to reach it.
        Bytes moov = box("moov", box("trak", box("mdia", box("minf", box("stbl", chunkOffsetBox(c.type, c.offsets))))));
        // Clamped entries count as patched too, so the result equals the number of entries in each
        // row.
        EXPECT_EQ(MediaRepairEngine::patchChunkOffsetAtoms(moov, c.delta), c.offsets.size()) << c.name;
        // The offset table is the last thing in the last box, so its entries are found by counting
        // back from the end, 4 bytes each for stco and 8 for co64.
        const std::size_t entriesAt = moov.size() - c.offsets.size() * (c.type == "stco" ? 4 : 8);
        EXPECT_EQ(offsetsIn(moov, entriesAt, c.offsets.size(), c.type == "stco" ? 4 : 8), c.expected) << c.name;
    }
}

TEST(ChunkOffsetPatch, PatchesOnlyTheEntriesThatFitAndSkipsOtherBoxes) {
    // The count claims 9 entries; the box holds 2.
    Bytes moov = box("moov", box("mvhd", filler(20)) + box("trak", chunkOffsetBox("stco", {50, 60}, 9)) +
                                 box("free", chunkOffsetBox("stco", {70})));
    // Trusting the count of 9 would run over the bytes of the next box; the number of entries is
    // limited by the size of the box itself.
    EXPECT_EQ(MediaRepairEngine::patchChunkOffsetAtoms(moov, 10), 2u);
    // The sum is the moov header, the mvhd box of 8 + 20 bytes, the trak header, and the 16 bytes
    // of stco header, version, flags and count in front of the first entry.
    EXPECT_EQ(offsetsIn(moov, 8 + 28 + 8 + 16, 2, 4), (std::vector<std::uint64_t>{60, 70}));
    // The stco inside free keeps its 70, because free is not a container the patch descends into.
    EXPECT_EQ(offsetsIn(moov, moov.size() - 4, 1, 4), std::vector<std::uint64_t>{70});
    // A range covers only part of the bytes.
    Bytes two = chunkOffsetBox("stco", {1}) + chunkOffsetBox("stco", {1});
    // Each box is 16 + 4 = 20 bytes long, so the range 0 to 20 ends exactly behind the first one.
    // The entry of the second, at 20 + 16 = 36, must stay 1.
    EXPECT_EQ(MediaRepairEngine::patchAtoms(two, 0, 20, 5), 1u);
    EXPECT_EQ(offsetsIn(two, 36, 1, 4), std::vector<std::uint64_t>{1});
}

TEST(ChunkOffsetPatch, DeepNestingIsBoundedAndCannotExhaustTheStack) {
    // 200,000 nested "trak" boxes around one "stco": far deeper than any real
    // file, and deep enough to overflow the stack without the bound.
    constexpr std::size_t depth = 200'000;
    const Bytes inner = chunkOffsetBox("stco", {100});
    // The buffer is filled in place at 8 bytes per level. Wrapping the box 200,000 times with
    // box() would build a new buffer of up to 1.6 MB for each level.
    Bytes nested(depth * 8 + inner.size());
    std::copy(inner.begin(), inner.end(), nested.begin() + depth * 8);
    for (std::size_t level = 0; level < depth; ++level) {
        const std::size_t at = level * 8;
        // Each box reaches to the end of the buffer, so the sizes shrink by 8 per level, from
        // 1,600,020 on the outside to 28 around the stco.
        const auto size = static_cast<std::uint32_t>(nested.size() - at);
        nested[at] = static_cast<std::uint8_t>(size >> 24);
        nested[at + 1] = static_cast<std::uint8_t>(size >> 16);
        nested[at + 2] = static_cast<std::uint8_t>(size >> 8);
        nested[at + 3] = static_cast<std::uint8_t>(size);
        std::memcpy(nested.data() + at + 4, "trak", 4);
    }
    // Boxes beyond the bound are passed over quietly: the result is 0 patched entries, not an
    // error.
    EXPECT_EQ(MediaRepairEngine::patchChunkOffsetAtoms(nested, 8), 0u);
    // Within the bound the entry is found.
    Bytes shallow = inner;
    // Exactly maximumBoxDepth containers around the stco are still allowed, so the bound is
    // inclusive.
    for (int level = 0; level < MediaRepairEngine::maximumBoxDepth; ++level) shallow = box("trak", shallow);
    EXPECT_EQ(MediaRepairEngine::patchChunkOffsetAtoms(shallow, 8), 1u);
}

// 16 bytes long, which puts whatever follows it at offset 16 in the files below. The sv suffix
// keeps the four zero bytes.
const Bytes ftypBox = box("ftyp", bytesOf("qt  \0\0\0\0"sv));

TEST(TruncatedMP4Plan, GraftsTheReferenceIndexBehindTheReframedMediaData) {
    // Reference: ftyp(16) wide(8) mdat at 24, payload at 32; moov with offsets into it.
    const Bytes reference = ftypBox + box("wide", {}) + box("mdat", filler(40, 0x55)) +
                            box("moov", box("trak", chunkOffsetBox("stco", {32, 52})));
    // Damaged: ftyp, wide, and an mdat whose size was never written (0) after a crash.
    const Bytes media = filler(33, 0x66);
    // The layout matches the reference up to the mdat, so the media starts at 32 here as well. The
    // repaired file drops the wide box, which moves the media to 24.
    const Bytes damaged = ftypBox + box("wide", {}) + sizedHeader(0, "mdat") + media;
    const lumbra::repair::MemoryByteSource damagedSource(damaged), referenceSource(reference);
    const auto outcome = lumbra::repair::planTruncatedMP4(damagedSource, referenceSource);
    ASSERT_TRUE(outcome.succeeded);
    // The shift is 24 - 32 = -8, turning 32 and 52 into 24 and 44. The offsets must follow the
    // place of the media in the new file, not its place in the damaged one.
    const Bytes moov = box("moov", box("trak", chunkOffsetBox("stco", {24, 44})));
    EXPECT_EQ(materialize(outcome, damaged, reference), ftypBox + box("mdat", media) + moov);
    EXPECT_EQ(outcome.diagnostics,
              (std::vector<std::string>{"Damaged atoms: ftyp(16B), wide(8B), mdat(41B)",
                                        "Reference atoms: ftyp(16B), wide(8B), mdat(48B), moov(40B)",
                                        "Re-framed truncated `mdat` payload (33 bytes).",
                                        "Patched 2 `stco`/`co64` chunk offsets by -8 bytes for aligned playback.",
                                        "Grafted `moov` metadata atom (40 bytes) from reference clip."}));
    EXPECT_EQ(outcome.summaryEN, "Truncated MP4/MOV reconstructed with reference `moov` atom.");
    EXPECT_EQ(outcome.summaryTR, "Yarım kalan MP4/MOV referans `moov` atomuyla yeniden oluşturuldu.");
}

TEST(TruncatedMP4Plan, SameMdatPositionNeedsNoPatch) {
    const Bytes reference = ftypBox + box("mdat", filler(8)) + box("moov", chunkOffsetBox("stco", {24}));
    // The claimed 9000 bytes are cut down to what the file has, 8 + 12. The media starts at 24 in
    // the reference and in the output, so the offsets are already right.
    const Bytes damaged = ftypBox + sizedHeader(9000, "mdat") + filler(12);
    const lumbra::repair::MemoryByteSource damagedSource(damaged), referenceSource(reference);
    const auto outcome = lumbra::repair::planTruncatedMP4(damagedSource, referenceSource);
    EXPECT_EQ(materialize(outcome, damaged, reference),
              ftypBox + box("mdat", filler(12)) + box("moov", chunkOffsetBox("stco", {24})));
    // Two atom lists, the re-framing and the graft: with a shift of 0 there is no line about
    // patched offsets.
    EXPECT_EQ(outcome.diagnostics.size(), 4u);
    EXPECT_EQ(outcome.diagnostics.back(), "Grafted `moov` metadata atom (28 bytes) from reference clip.");
}

TEST(TruncatedMP4Plan, WrapsAnUnrecognisableFileBehindTheReferenceHeader) {
    const Bytes reference = ftypBox + box("mdat", filler(8)) + box("moov", chunkOffsetBox("stco", {24}));
    // Read as a header, these bytes give a huge size and a type that is not mdat, so the walk
    // finds no box at all. All 50 bytes then count as media, and the ftyp comes from the
    // reference.
    const Bytes damaged = filler(50, 0xEE);
    const lumbra::repair::MemoryByteSource damagedSource(damaged), referenceSource(reference);
    const auto outcome = lumbra::repair::planTruncatedMP4(damagedSource, referenceSource);
    EXPECT_EQ(materialize(outcome, damaged, reference),
              ftypBox + box("mdat", damaged) + box("moov", chunkOffsetBox("stco", {24})));
    // An empty box list still gets its line, ending behind the colon and the space.
    EXPECT_EQ(outcome.diagnostics[0], "Damaged atoms: ");
    EXPECT_EQ(outcome.diagnostics[2], "Grafted `ftyp` header from reference recording.");
    EXPECT_EQ(outcome.diagnostics[3], "Wrapped orphaned stream in fresh `mdat` box.");
}

TEST(TruncatedMP4Plan, ReadsADamagedSixtyFourBitMdatBehindItsLargeSize) {
    // Reference with an 8-byte mdat header at 16 (payload 24); damaged with a
    // 16-byte one at 16 (payload 32): the new mdat gets 8 bytes, payload 24, delta 0.
    const Bytes reference = ftypBox + box("mdat", filler(8)) + box("moov", chunkOffsetBox("stco", {24}));
    Bytes damaged = ftypBox + sizedHeader(1, "mdat");
    // The large size claims 65535 bytes in a file of 52. The media is taken from behind this field
    // to the end of the file; starting right behind the first 8 header bytes would put the size
    // field into the media.
    appendBE(damaged, 0xFFFF, 8);
    damaged = damaged + filler(20, 0x77);
    const lumbra::repair::MemoryByteSource damagedSource(damaged), referenceSource(reference);
    const auto outcome = lumbra::repair::planTruncatedMP4(damagedSource, referenceSource);
    EXPECT_EQ(materialize(outcome, damaged, reference),
              ftypBox + box("mdat", filler(20, 0x77)) + box("moov", chunkOffsetBox("stco", {24})));
}

TEST(TruncatedMP4Plan, APayloadOfFourGiBMinusEightGetsASixtyFourBitHeader) {
    const Bytes reference = ftypBox + box("mdat", filler(8)) + box("moov", chunkOffsetBox("co64", {24}));
    struct Case {
        std::uint64_t payload;
        Bytes header;
        std::uint64_t patchedOffset;
    };
    Bytes large = sizedHeader(1, "mdat");
    // The 64-bit size includes its own 16-byte header: 0xFFFFFFF8 + 16 = 0x100000008.
    appendBE(large, 0xFFFFFFF8ull + 16, 8);
    // The size field counts the 8-byte header. 0xFFFFFFF7 + 8 = 0xFFFFFFFF still fits in 32 bits,
    // while one byte more gives 0x100000000 and needs the 16-byte header. That header moves the
    // media from 24 to 32, so the offset must move by 8 as well.
    const std::vector<Case> cases = {
        {0xFFFFFFF7ull, sizedHeader(0xFFFFFFFF, "mdat"), 24},
        {0xFFFFFFF8ull, large, 32},
    };
    for (const auto& c : cases) {
        // The source is given the 24 header bytes and a total length, so the test needs no 4 GiB
        // buffer. The plan has to work from headers and ranges alone.
        const SparseSource damaged(ftypBox + sizedHeader(0, "mdat"), 16 + 8 + c.payload);
        const lumbra::repair::MemoryByteSource referenceSource(reference);
        const auto outcome = lumbra::repair::planTruncatedMP4(damaged, referenceSource);
        // The pieces are ftyp, the new mdat header, the media as a range of the damaged file, and
        // moov. The range starts at 24 in both cases because it is a position in the damaged file,
        // not in the output.
        ASSERT_EQ(outcome.pieces.size(), 4u);
        EXPECT_EQ(outcome.pieces[1].bytes, c.header);
        EXPECT_EQ(outcome.pieces[2].offset, 24u);
        EXPECT_EQ(outcome.pieces[2].length, c.payload);
        EXPECT_EQ(outcome.pieces[3].bytes, box("moov", chunkOffsetBox("co64", {c.patchedOffset})));
    }
}

// Appends each value as a 4-byte big-endian word, the unit most index fields below are made of.
Bytes words(std::initializer_list<std::uint64_t> values) {
    Bytes bytes;
    for (auto value : values) appendBE(bytes, value, 4);
    return bytes;
}

/// A version-0 full box: version and flags zero, then the payload.
Bytes fullBox(std::string_view type, const Bytes& payload) { return box(type, Bytes(4, 0) + payload); }

/// One track's index, from the time scales and durations down to the
/// chunk offsets; every other field is zero.
struct TrackIndex {
    // The first three count in the movie time scale of 1000 per second, the media duration in the
    // track's own scale of 100. The same 3 seconds are therefore 3000 and 300, and a trim has to
    // convert between them.
    std::uint64_t movieDuration, trackDuration, editDuration, mediaDuration;
    // Starts with the common sample size and the sample count. A common size of 0 means that one
    // size per sample follows; otherwise there is no list.
    Bytes sizes;  ///< the stsz payload behind version and flags
    // Flat lists: timeToSample holds pairs of sample count and duration, sampleToChunk triples of
    // first chunk, samples per chunk and description index. Sample and chunk numbers start at 1.
    std::vector<std::uint64_t> timeToSample, syncSamples, sampleToChunk, chunkOffsets;

    // Builds the complete moov from the fields, with box sizes that follow from the contents.
    // Tests can thus state the expected index as values and compare it byte for byte with a
    // trimmed one.
    Bytes moov() const {
        // Writes the entry count and then the values, so values.size() must be a multiple of
        // perEntry. An empty list still gives a table with count 0.
        auto table = [](const std::vector<std::uint64_t>& values, std::size_t perEntry) {
            Bytes bytes = words({values.size() / perEntry});
            for (auto value : values) appendBE(bytes, value, 4);
            return bytes;
        };
        const Bytes stbl = box("stbl", fullBox("stsd", words({0})) + fullBox("stts", table(timeToSample, 2)) +
                                           fullBox("stss", table(syncSamples, 1)) + fullBox("stsc", table(sampleToChunk, 3)) +
                                           fullBox("stsz", sizes) + fullBox("stco", table(chunkOffsets, 1)));
        const Bytes mdia = box("mdia", fullBox("mdhd", words({0, 0, 100, mediaDuration, 0})) + box("minf", stbl));
        // One edit that starts at media time 0; 0x10000 is the rate 1.0 in 16.16 fixed point.
        const Bytes edts = box("edts", fullBox("elst", words({1, editDuration, 0, 0x10000})));
        const Bytes tkhd = fullBox("tkhd", words({0, 0, 1, 0, trackDuration}) + filler(60, 0));
        return box("moov", fullBox("mvhd", words({0, 0, 1000, movieDuration}) + filler(80, 0)) +
                               box("trak", tkhd + edts + mdia));
    }
};

TEST(TruncatedMP4Plan, TheGraftedIndexIsCutAtTheLastSampleTheMediaDataHolds) {
    // Six samples in three chunks of two, 0.5 s each (time scale 100), sizes
    // 10 to 60: chunk 1 at 100 (to 130), chunk 2 at 130 (to 200), chunk 3 at 200 (to 310).
    const TrackIndex whole{3000, 3000, 3000, 300, words({0, 6, 10, 20, 30, 40, 50, 60}), {6, 50}, {1, 4}, {1, 2, 1},
                           {100, 130, 200}};
    TrackIndex uniform = whole;
    // Six samples of 25 bytes each with no size list, so the trim has to take sample sizes from
    // the common value and shorten just the count.
    uniform.sizes = words({25, 6});
    struct Case {
        std::string name;
        TrackIndex reference;
        std::uint64_t mediaBegin, mediaEnd;
        std::optional<TrackIndex> expected;  ///< nullopt: left as it was
        std::uint64_t kept;
    };
    // The kept samples are always a run from the first one on. If chunk 1 starts at 100 but the
    // media at 101, nothing is kept, although chunks 2 and 3 lie inside. The end is exclusive: a
    // sample ending exactly at 200 stays when the media ends there. With 25 bytes per sample,
    // chunk 2 runs from 130 to 180 and just fits, so 4 samples remain. The durations follow the
    // count, 4 * 50 = 200 in the media scale and 2000 in the movie scale.
    const std::vector<Case> cases = {
        {"all samples present", whole, 100, 310, std::nullopt, 6},
        // Sample 4 (160..200) runs past 180: chunk 2 keeps one sample, so it
        // gets its own chunking run; the sync sample 4 and the time behind go.
        {"cut inside chunk 2", whole, 100, 180,
         TrackIndex{1500, 1500, 1500, 150, words({0, 3, 10, 20, 30}), {3, 50}, {1}, {1, 2, 1, 2, 1, 1}, {100, 130}}, 3},
        {"cut at a chunk's end", whole, 100, 200,
         TrackIndex{2000, 2000, 2000, 200, words({0, 4, 10, 20, 30, 40}), {4, 50}, {1, 4}, {1, 2, 1}, {100, 130}}, 4},
        {"first chunk before the media data", whole, 101, 310,
         TrackIndex{0, 0, 0, 0, words({0, 0}), {}, {}, {}, {}}, 0},
        {"one size for all samples", uniform, 100, 180,
         TrackIndex{2000, 2000, 2000, 200, words({25, 4}), {4, 50}, {1, 4}, {1, 2, 1}, {100, 130}}, 4},
    };
    for (const auto& c : cases) {
        Bytes moov = c.reference.moov();
        // The trim rewrites moov in place, and the returned value reports what was done.
        const auto trim = lumbra::repair::trimIndexToMediaData(moov, c.mediaBegin, c.mediaEnd);
        EXPECT_EQ(trim.trimmed, c.expected.has_value()) << c.name;
        EXPECT_EQ(trim.keptSamples, c.kept) << c.name;
        EXPECT_EQ(trim.totalSamples, 6u) << c.name;
        // Comparing all bytes also covers the sizes of the enclosing boxes, which must shrink with
        // the tables. Where nothing is expected to change, the reference itself has to come back.
        EXPECT_EQ(moov, c.expected.value_or(c.reference).moov()) << c.name;
    }
}

TEST(TruncatedMP4Plan, AReferenceLongerThanTheDamagedRecordingIsTrimmedAndSaysSo) {
    // The reference's media data runs from 100 to 310; the damaged file's
    // holds 80 bytes from 24: samples 1 to 3 as above, moved by -76.
    const TrackIndex index{3000, 3000, 3000, 300, words({0, 6, 10, 20, 30, 40, 50, 60}), {6, 50}, {1, 4}, {1, 2, 1},
                           {100, 130, 200}};
    // 16 + (8 + 68) + 8 = 100 puts the media where the first chunk offset points, and 210 bytes
    // take it to 310.
    const Bytes reference = ftypBox + box("free", filler(68)) + box("mdat", filler(210)) + index.moov();
    const Bytes damaged = ftypBox + sizedHeader(0, "mdat") + filler(80, 0x66);
    const lumbra::repair::MemoryByteSource damagedSource(damaged), referenceSource(reference);
    const auto outcome = lumbra::repair::planTruncatedMP4(damagedSource, referenceSource);
    ASSERT_TRUE(outcome.succeeded);
    // The shift is 24 - 100 = -76, so the chunks move to 24, 54 and 124, while the media ends at
    // 24 + 80 = 104. Sample 3 ends at 84 and stays; sample 4 would end at 124 and goes, together
    // with chunk 3.
    const TrackIndex trimmed{1500, 1500, 1500, 150, words({0, 3, 10, 20, 30}), {3, 50}, {1}, {1, 2, 1, 2, 1, 1},
                             {24, 54}};
    EXPECT_EQ(materialize(outcome, damaged, reference), ftypBox + box("mdat", filler(80, 0x66)) + trimmed.moov());
    ASSERT_EQ(outcome.diagnostics.size(), 6u);
    // Three offsets are reported although two remain in the output: the count covers the reference
    // index before it is cut.
    EXPECT_EQ(outcome.diagnostics[3], "Patched 3 `stco`/`co64` chunk offsets by -76 bytes for aligned playback.");
    EXPECT_EQ(outcome.diagnostics[4], "Trimmed the reference index to the media data present: kept 3 of 6 samples.");
    // The size named is that of the trimmed atom, the one actually written.
    EXPECT_EQ(outcome.diagnostics[5],
              "Grafted `moov` metadata atom (" + std::to_string(trimmed.moov().size()) + " bytes) from reference clip.");
}

TEST(TruncatedMP4Plan, AReferenceWithoutMoovFails) {
    const Bytes reference = ftypBox + box("mdat", filler(8));
    // The damaged file has a complete mdat here, so the failure comes from the reference alone.
    // Without an index to graft the plan returns no pieces and not even the atom lists as
    // diagnostics.
    const Bytes damaged = ftypBox + box("mdat", filler(8));
    const lumbra::repair::MemoryByteSource damagedSource(damaged), referenceSource(reference);
    const auto outcome = lumbra::repair::planTruncatedMP4(damagedSource, referenceSource);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.pieces.empty());
    EXPECT_TRUE(outcome.diagnostics.empty());
    EXPECT_EQ(outcome.summaryEN, "Reference video does not contain a readable `moov` atom.");
    EXPECT_EQ(outcome.summaryTR, "Referans videoda okunabilir bir `moov` atomu bulunamadı.");
}

}  // namespace
