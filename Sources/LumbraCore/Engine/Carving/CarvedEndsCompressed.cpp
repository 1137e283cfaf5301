// Where a carved compressed stream or 7-Zip archive ends: xz by its validated
// stream footer, 7-Zip by its start header's lengths and the next header's
// CRC, gzip where its deflate data and trailer end, bzip2 at its bit-aligned
// end-of-stream marker with the combined CRC of its blocks, Zstandard by
// walking its frames and blocks. Streams written back to back are one file.
//
// Those walks prove where a stream ends, not what it holds: the CRCs a bzip2
// stream carries, an xz block's check and a Zstandard frame's checksum are
// sums of the data before compression. So the content of a stream whose end
// is proven is checked apart from the walk by decoding it to those checks
// (gzip's walk already inflates it), and a 7-Zip archive's folders are
// decoded to the CRCs its header gives; what no check covers (a stream
// written without one, a folder of another coder) is looked inside.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // a frame's header, and the buffers its window needs
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/DecoderMemory.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

using CarvingHeaderChecks::crc32;

std::uint32_t le32(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

// An end found where the format says, past any unreadable block met on the
// way: a later item listed past that block ends this one there.
Outcome provenEnd(const SourceReads& in, std::uint64_t start, std::int64_t end) {
    Outcome outcome = found(end, RescueIntegrity::excellent);
    outcome.cutFrom = firstUnreadableStretchEnd(in, start, end);
    return outcome;
}

// The walk or the decoder stopped at `position` without reaching the end:
// the bytes up to there belong to the file, what follows is not known.
Outcome stoppedAt(std::int64_t position, std::int64_t reach) {
    return found(std::min(position, reach), RescueIntegrity::partial);
}

// ---- content checks ------------------------------------------------------

// Decoding may expand a stream a thousandfold: what one check may produce is
// capped, and each byte produced is priced at what producing it costs beside
// reading a byte, as much as a byte read: a run of zeros decodes at about the
// speed the scan reads a card, and each page of a decoder's window is
// touched as it fills. A stream that would cost more than its
// check's budget is left unchecked (the scan looks inside it), never graded
// for it.
constexpr std::int64_t decodedOutputCap = 4096 * MiB;
constexpr std::int64_t decodedPerWork = 1;
constexpr std::size_t decodedChunkBytes = 128 * 1024;

// The item's bytes for a decoder, a chunk at a time, within the check's
// budget: every byte is read once, however many streams it holds.
class ItemBytes {
public:
    ItemBytes(SourceReads& reads, std::uint64_t start, std::int64_t length, std::int64_t outputPerWork)
        : reads_(reads), start_(start), length_(length), outputPerWork_(outputPerWork),
          buffer_(static_cast<std::size_t>(std::min<std::int64_t>(reads.bufferFor(searchChunkBytes), length))) {}

    /// The bytes from `position` on that one read holds; none at the item's
    /// end, where the source ends, or where the budget would run out
    /// (`outOfBudget`).
    std::pair<const std::uint8_t*, std::size_t> from(std::int64_t position) {
        if (position < bufferStart_ || position >= bufferStart_ + bufferLength_) {
            bufferStart_ = position;
            bufferLength_ = 0;
            const std::int64_t want =
                std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), length_ - position);
            if (want <= 0) return {nullptr, 0};
            if (want > reads_.workLeft()) {
                outOfBudget = true;
                return {nullptr, 0};
            }
            bufferLength_ = std::max<std::int64_t>(
                0, reads_.read(buffer_.data(), want, start_ + static_cast<std::uint64_t>(position)));
            if (bufferLength_ == 0) return {nullptr, 0};
        }
        return {buffer_.data() + (position - bufferStart_),
                static_cast<std::size_t>(bufferStart_ + bufferLength_ - position)};
    }
    /// Prices `work` the decoder does before it produces anything; false,
    /// with nothing spent, when the budget does not allow it.
    bool price(std::int64_t work) {
        if (work >= reads_.workLeft()) {
            outOfBudget = true;
            return false;
        }
        reads_.spend(work);
        return true;
    }
    /// The most output the decoder may give in its next step, at most
    /// `step`: what the budget and the cap have left. A decoder never gives
    /// more than it can pay for, so all it gives is charged; none left
    /// marks the budget out.
    std::size_t room(std::size_t step) {
        const std::int64_t payable =
            checked::multiply(reads_.workLeft(), outputPerWork_).value_or(INT64_MAX);
        const std::int64_t most =
            std::min({static_cast<std::int64_t>(step), payable, decodedOutputCap - output_});
        if (most <= 0) outOfBudget = true;
        return static_cast<std::size_t>(std::max<std::int64_t>(most, 0));
    }
    /// Charges `produced` bytes of decoded output, which `room` allowed;
    /// false when the budget could not pay for them.
    bool decoded(std::int64_t produced) {
        output_ += produced;
        if (!reads_.spend(produced / outputPerWork_)) {
            outOfBudget = true;
            return false;
        }
        return true;
    }
    std::int64_t length() const { return length_; }
    bool outOfBudget = false;

private:
    SourceReads& reads_;
    std::uint64_t start_;
    std::int64_t length_;
    std::int64_t outputPerWork_;
    Bytes buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLength_ = 0;
    std::int64_t output_ = 0;
};

// What decoding one stream (or frame) answered.
enum class Decoded {
    ended,      ///< decoded to its end, every check it carries holding
    damaged,    ///< a check failed, or the data does not decode
    unchecked,  ///< it carries no check (decoded to its end all the same), or decoding it costs more than allowed
};
struct StreamDecoded {
    Decoded result = Decoded::damaged;
    std::int64_t end = 0;  ///< where it ended, when it did
};

// The content a run of streams verified, from `decode(bytes, position)`
// called at each stream's start: up to the first stream that is damaged
// (failed) or unchecked; `between(bytes, position)` gives where the next
// stream begins after one ends. A stream without a check that decodes to its
// end verified nothing: the content verified ends where it begins, but the
// streams after it are still decoded, and one that does not decode makes the
// file damaged.
template <class Decode, class Between>
ContentHeld decodeStreams(ItemBytes& bytes, Decode decode, Between between) {
    std::int64_t position = 0;
    std::optional<std::int64_t> unverifiedFrom;
    while (position < bytes.length()) {
        const StreamDecoded stream = decode(bytes, position);
        const bool decodedToItsEnd = stream.result != Decoded::damaged && stream.end > position;
        if (!decodedToItsEnd)
            return {unverifiedFrom.value_or(position), stream.result == Decoded::damaged && !bytes.outOfBudget};
        if (stream.result == Decoded::unchecked && !unverifiedFrom) unverifiedFrom = position;
        position = between(bytes, stream.end);
    }
    return {unverifiedFrom.value_or(bytes.length()), false};
}

const auto noneBetween = [](ItemBytes&, std::int64_t end) { return end; };

// What a decoder holds counts against the decoders' shared bound
// (DecoderMemory): each decoder below reserves it before it is created.
constexpr std::uint64_t decoderMemoryBound = DecoderMemory::decoderMemoryBound;

// The decoders' libraries take their memory from DecoderMemory, which keeps
// a freed dictionary or block table for the next check.
void* lzmaAllocate(void*, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return DecoderMemory::allocate(count * size);
}
void lzmaFree(void*, void* block) { DecoderMemory::deallocate(block); }
const lzma_allocator decoderAllocator{lzmaAllocate, lzmaFree, nullptr};

void* bzip2Allocate(void*, int count, int size) {
    if (count < 0 || size < 0) return nullptr;
    return lzmaAllocate(nullptr, static_cast<std::size_t>(count), static_cast<std::size_t>(size));
}
void bzip2Free(void*, void* block) { DecoderMemory::deallocate(block); }

// A bzip2 stream decoded by libbz2, which checks each block's CRC and the
// stream's combined CRC. Its tables take four bytes for each byte of a block
// (a hundred thousand times the level at most), besides its own state.
std::uint64_t bzip2DecoderMemory(std::uint8_t level) {
    const std::uint64_t blocks = level >= '1' && level <= '9' ? static_cast<std::uint64_t>(level - '0') : 9;
    return blocks * 400'000 + 64 * KiB;
}

StreamDecoded decodeBzip2(ItemBytes& bytes, std::int64_t position) {
    const auto [head, headBytes] = bytes.from(position);
    if (!head) return {bytes.outOfBudget ? Decoded::unchecked : Decoded::damaged, 0};
    const auto held = DecoderMemory::reserve(bzip2DecoderMemory(headBytes > 3 ? head[3] : 0));
    if (!held) return {Decoded::unchecked, 0};
    bz_stream stream{};
    stream.bzalloc = bzip2Allocate;
    stream.bzfree = bzip2Free;
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return {Decoded::unchecked, 0};
    struct Closer {
        bz_stream* stream;
        ~Closer() { BZ2_bzDecompressEnd(stream); }
    } closer{&stream};
    const auto output = std::make_unique_for_overwrite<char[]>(decodedChunkBytes);
    for (;;) {
        const auto [input, available] = bytes.from(position);
        if (!input) return {bytes.outOfBudget ? Decoded::unchecked : Decoded::damaged, 0};
        stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input));
        stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(available, UINT32_MAX));
        const std::size_t room = bytes.room(decodedChunkBytes);
        if (room == 0) return {Decoded::unchecked, 0};
        stream.next_out = output.get();
        stream.avail_out = static_cast<unsigned>(room);
        const int status = BZ2_bzDecompress(&stream);
        const auto used = static_cast<std::int64_t>(std::min<std::size_t>(available, UINT32_MAX) - stream.avail_in);
        const auto produced = static_cast<std::int64_t>(room - stream.avail_out);
        position += used;
        if (!bytes.decoded(produced)) return {Decoded::unchecked, 0};
        if (status == BZ_STREAM_END) return {Decoded::ended, position};
        if (status != BZ_OK || (used == 0 && produced == 0)) return {Decoded::damaged, 0};
    }
}

// An xz stream decoded by liblzma, which checks each block's check and the
// index. A stream written without a check, or with one liblzma does not
// know, verifies nothing: it is decoded to its end all the same, since data
// that does not decode is damaged, but what it holds is not verified. Nor
// does a stream whose dictionary needs more memory than the decoders may
// hold together.
//
// The dictionary a stream needs is known only from its blocks' headers: the
// decoder begins with the memory of its own state, and where a block needs
// more it is dropped and the stream decoded again from its start with what
// that block needs reserved (a stream's blocks usually share one
// dictionary, so this happens at its first block, before anything was
// decoded). `stoppedAt`, when given, gets where decoding stopped.
constexpr std::uint64_t xzDecoderStart = 64 * KiB;

StreamDecoded decodeXZ(ItemBytes& bytes, std::int64_t position, std::int64_t* stoppedAt = nullptr) {
    const std::int64_t streamStart = position;
    std::uint64_t memory = xzDecoderStart;
    for (;;) {
        position = streamStart;
        const auto held = DecoderMemory::reserve(memory);
        if (!held) return {Decoded::unchecked, 0};
        lzma_stream stream = LZMA_STREAM_INIT;
        stream.allocator = &decoderAllocator;
        if (lzma_stream_decoder(&stream, memory, 0) != LZMA_OK) return {Decoded::unchecked, 0};
        struct Closer {
            lzma_stream* stream;
            ~Closer() { lzma_end(stream); }
        } closer{&stream};
        const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(decodedChunkBytes);
        bool larger = false;
        while (!larger) {
            if (stoppedAt) *stoppedAt = position;
            const auto [input, available] = bytes.from(position);
            if (!input) return {bytes.outOfBudget ? Decoded::unchecked : Decoded::damaged, 0};
            stream.next_in = input;
            stream.avail_in = available;
            const std::size_t room = bytes.room(decodedChunkBytes);
            if (room == 0) return {Decoded::unchecked, 0};
            stream.next_out = output.get();
            stream.avail_out = room;
            const lzma_ret status = lzma_code(&stream, LZMA_RUN);
            const auto used = static_cast<std::int64_t>(available - stream.avail_in);
            const auto produced = static_cast<std::int64_t>(room - stream.avail_out);
            position += used;
            if (stoppedAt) *stoppedAt = position;
            if (!bytes.decoded(produced)) return {Decoded::unchecked, 0};
            switch (status) {
            case LZMA_STREAM_END: {
                const lzma_check check = lzma_get_check(&stream);
                const bool verified = check != LZMA_CHECK_NONE && lzma_check_is_supported(check);
                return {verified ? Decoded::ended : Decoded::unchecked, position};
            }
            case LZMA_OK:
                if (used == 0 && produced == 0) return {Decoded::damaged, 0};
                break;
            case LZMA_MEMLIMIT_ERROR: {
                const std::uint64_t needed = lzma_memusage(&stream);
                if (needed <= memory || needed > decoderMemoryBound) return {Decoded::unchecked, 0};
                memory = needed;
                larger = true;
                break;
            }
            case LZMA_MEM_ERROR:
                return {Decoded::unchecked, 0};
            default:
                return {Decoded::damaged, 0};
            }
        }
    }
}

// Stream padding after an xz stream: zeros, four at a time.
std::int64_t xzPaddingAfter(ItemBytes& bytes, std::int64_t end) {
    while (end + 4 <= bytes.length()) {
        const auto [input, available] = bytes.from(end);
        if (!input || available < 4 || std::any_of(input, input + 4, [](std::uint8_t b) { return b != 0; }))
            break;
        end += 4;
    }
    return end;
}

// A Zstandard frame decoded by libzstd, which checks the frame's content
// checksum. A frame written without one verifies nothing: it is decoded to
// its end all the same, since data that does not decode is damaged. A
// skippable frame verifies nothing either.
constexpr int zstdWindowLogMost = 27;  // 128 MiB, the decoder's own default limit

// One context decodes a check's frames in turn; it keeps the buffers the
// largest frame so far needed, and holds their memory reserved. A frame that
// needs more is given a new context, once that memory is reserved.
class ZstdDecoder {
public:
    ZSTD_DCtx* context() const { return context_.get(); }
    /// A context for a frame whose buffers take `bytes`; false when the
    /// decoders may not hold them.
    bool readyFor(std::uint64_t bytes) {
        if (context_ && held_.bytes() >= bytes) return true;
        context_.reset();
        held_.release();
        auto reserved = DecoderMemory::reserve(bytes);
        if (!reserved) return false;
        held_ = std::move(*reserved);
        context_.reset(ZSTD_createDCtx());
        if (!context_ || ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, zstdWindowLogMost))) {
            context_.reset();
            held_.release();
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context_{nullptr, ZSTD_freeDCtx};
    DecoderMemory::Held held_;
};

// What decoding a frame with this header holds: the context, the input
// buffer of one block and the window the frame asks for (no more than its
// content where it gives its size), as libzstd sizes them.
std::optional<std::uint64_t> zstdDecoderMemory(const ZSTD_frameHeader& frame) {
    if (frame.windowSize > (std::uint64_t{1} << zstdWindowLogMost)) return std::nullopt;
    const std::size_t window = ZSTD_decodingBufferSize_min(frame.windowSize, frame.frameContentSize);
    if (ZSTD_isError(window)) return std::nullopt;
    return std::uint64_t{ZSTD_estimateDCtxSize()} + std::max<std::uint64_t>(frame.blockSizeMax, 4) + window;
}

StreamDecoded decodeZstd(ItemBytes& bytes, ZstdDecoder& decoder, std::int64_t position) {
    std::uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
    std::size_t headBytes = 0;
    for (; headBytes < sizeof head; ++headBytes) {
        const auto [input, available] = bytes.from(position + static_cast<std::int64_t>(headBytes));
        if (!input) {
            if (bytes.outOfBudget) return {Decoded::unchecked, 0};
            break;
        }
        head[headBytes] = input[0];
    }
    ZSTD_frameHeader frame{};
    if (ZSTD_getFrameHeader(&frame, head, headBytes) != 0) return {Decoded::unchecked, 0};
    if (frame.frameType != ZSTD_frame) return {Decoded::unchecked, 0};
    const auto memory = zstdDecoderMemory(frame);
    if (!memory || !decoder.readyFor(*memory)) return {Decoded::unchecked, 0};
    ZSTD_DCtx* context = decoder.context();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(decodedChunkBytes);
    for (;;) {
        const auto [input, available] = bytes.from(position);
        if (!input) return {bytes.outOfBudget ? Decoded::unchecked : Decoded::damaged, 0};
        const std::size_t room = bytes.room(decodedChunkBytes);
        if (room == 0) return {Decoded::unchecked, 0};
        ZSTD_inBuffer in{input, available, 0};
        ZSTD_outBuffer out{output.get(), room, 0};
        const std::size_t status = ZSTD_decompressStream(context, &out, &in);
        position += static_cast<std::int64_t>(in.pos);
        if (!bytes.decoded(static_cast<std::int64_t>(out.pos))) return {Decoded::unchecked, 0};
        if (ZSTD_isError(status)) {
            const ZSTD_ErrorCode code = ZSTD_getErrorCode(status);
            const bool tooLarge = code == ZSTD_error_frameParameter_windowTooLarge ||
                                  code == ZSTD_error_memory_allocation;
            return {tooLarge ? Decoded::unchecked : Decoded::damaged, 0};
        }
        if (status == 0) return {frame.checksumFlag ? Decoded::ended : Decoded::unchecked, position};
        if (in.pos == 0 && out.pos == 0) return {Decoded::damaged, 0};
    }
}

// Leaves to `outcome` (a proven end) a check of its content by `decode`,
// which gives what it verified of the item's bytes.
template <class Decode>
Outcome decodedApart(Outcome outcome, const SourceReads& in, std::uint64_t start, Decode decode,
                     std::int64_t outputPerWork = decodedPerWork,
                     std::optional<std::int64_t> allowance = std::nullopt) {
    checkContentApart(
        outcome, in, outcome.length, 0,
        [start, length = outcome.length, decode, outputPerWork](SourceReads& reads) {
            ItemBytes bytes(reads, start, length, outputPerWork);
            return decode(bytes);
        },
        allowance);
    return outcome;
}

// ---- xz ----------------------------------------------------------------

constexpr std::array<std::uint8_t, 6> xzMagic = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
constexpr std::int64_t xzHeaderBytes = 12;
// Zero padding between two streams; a longer run of zeros is filler.
constexpr std::int64_t xzPaddingReach = 64 * KiB;
constexpr std::int64_t sectorBytes = 512;

// The stream flags of a stream header at `at`, when the header holds.
std::optional<std::uint16_t> xzStreamFlags(SourceReads& in, std::uint64_t at) {
    const auto header = in.exactly(at, xzHeaderBytes);
    if (!header || !std::equal(xzMagic.begin(), xzMagic.end(), header->begin())) return std::nullopt;
    if ((*header)[6] != 0 || ((*header)[7] & 0xF0) != 0) return std::nullopt;
    if (crc32(header->data() + 6, 2) != le32(header->data() + 8)) return std::nullopt;
    return static_cast<std::uint16_t>((*header)[6] | ((*header)[7] << 8));
}

// The length of the stream that starts at `streamStart` (relative): up to the
// first footer at a four-byte boundary whose flags are the header's, whose
// CRC-32 holds and whose backward size leads to an index. One pass over the
// stream's bytes.
std::optional<std::int64_t> xzStreamLength(SourceReads& in, std::uint64_t streamStart, std::int64_t limit,
                                           std::uint16_t flags) {
    constexpr std::int64_t footerBytes = 12, overlap = footerBytes;
    // The smallest stream: header, an empty index (8 bytes) and the footer.
    constexpr std::int64_t smallest = xzHeaderBytes + 8 + footerBytes;
    Bytes buffer(static_cast<std::size_t>(std::max<std::int64_t>(in.bufferFor(searchChunkBytes + overlap), 2 * overlap)));
    std::int64_t position = 0;  // relative to the stream: buffer[0]
    while (position < limit) {
        const std::int64_t want = std::min<std::int64_t>(limit - position, static_cast<std::int64_t>(buffer.size()));
        const std::uint64_t from = streamStart + static_cast<std::uint64_t>(position);
        const std::int64_t got = in.read(buffer.data(), want, from);
        if (got < footerBytes) return std::nullopt;
        const bool holes = in.touchesUnreadable(from, static_cast<std::uint64_t>(got));
        // Stream ends fall on multiples of four from the stream's start.
        std::int64_t end = std::max(smallest, (position + footerBytes + 3) / 4 * 4);
        for (; end <= position + got; end += 4) {
            const std::uint8_t* footer = buffer.data() + (end - footerBytes - position);
            if (footer[10] != 'Y' || footer[11] != 'Z') continue;
            if ((footer[8] | (footer[9] << 8)) != flags) continue;
            if (crc32(footer + 4, 6) != le32(footer)) continue;
            const std::uint64_t footerAt = streamStart + static_cast<std::uint64_t>(end - footerBytes);
            if (holes && in.touchesUnreadable(footerAt, footerBytes)) continue;
            // The index lies right before the footer and opens with a zero byte.
            const std::int64_t indexBytes = (std::int64_t{le32(footer + 4)} + 1) * 4;
            const std::int64_t indexAt = end - footerBytes - indexBytes;
            if (indexAt < xzHeaderBytes) continue;
            const auto indicator = in.exactly(streamStart + static_cast<std::uint64_t>(indexAt), 1);
            if (!indicator || (*indicator)[0] != 0) continue;
            // The walk looked at the read up to the footer: the rest of it
            // is given back.
            in.refund(got - std::min(got, end - position));
            return end;
        }
        if (position + got >= limit || got < want) return std::nullopt;
        position += got - overlap;
    }
    return std::nullopt;
}

// What the stream of `length` bytes at `streamStart` unpacks to, as its
// index says: the sum of its blocks' uncompressed sizes. Nothing where the
// index is unreadable, does not parse or is longer than a real stream's
// (a block of a few MiB at the least takes a record of a few bytes).
constexpr std::int64_t xzIndexMost = 1 * MiB;

std::optional<std::uint64_t> xzUnpackedBytes(SourceReads& in, std::uint64_t streamStart, std::int64_t length) {
    constexpr std::int64_t footerBytes = 12;
    if (length < xzHeaderBytes + 8 + footerBytes) return std::nullopt;
    const auto footer = in.exactly(streamStart + static_cast<std::uint64_t>(length - footerBytes), footerBytes);
    if (!footer) return std::nullopt;
    const std::int64_t indexBytes = (std::int64_t{le32(footer->data() + 4)} + 1) * 4;
    if (indexBytes > xzIndexMost || indexBytes > length - footerBytes - xzHeaderBytes) return std::nullopt;
    const auto index =
        in.exactly(streamStart + static_cast<std::uint64_t>(length - footerBytes - indexBytes), indexBytes);
    if (!index || (*index)[0] != 0) return std::nullopt;
    std::size_t at = 1;
    const auto number = [&]() -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 63 && at < index->size(); shift += 7) {
            const std::uint8_t byte = (*index)[at++];
            value |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    };
    const auto records = number();
    if (!records || *records > index->size()) return std::nullopt;
    std::uint64_t unpacked = 0;
    for (std::uint64_t k = 0; k < *records; ++k) {
        const auto unpadded = number();
        const auto size = number();
        if (!unpadded || !size) return std::nullopt;
        const auto sum = checked::add(unpacked, *size);
        if (!sum) return std::nullopt;
        unpacked = *sum;
    }
    return unpacked;
}

// Where a stream whose footer was not found ends when an unreadable block
// may hold it (the stream's last sector, with its index and footer):
// decoding the stream follows its blocks and index into that block, and the
// stream ends with the block. Relative to `start`; nothing when decoding
// stops elsewhere.
std::optional<std::int64_t> xzEndInUnreadable(SourceReads& in, std::uint64_t start, std::int64_t streamStart,
                                              std::int64_t reach) {
    const std::uint64_t from = start + static_cast<std::uint64_t>(streamStart);
    if (!in.firstUnreadable(from, start + static_cast<std::uint64_t>(reach))) return std::nullopt;
    ItemBytes bytes(in, from, reach - streamStart, decodedPerWork);
    std::int64_t stopped = 0;
    if (decodeXZ(bytes, 0, &stopped).result != Decoded::damaged || bytes.outOfBudget) return std::nullopt;
    for (const std::int64_t at : {stopped - 1, stopped})
        if (at >= 0 && in.touchesUnreadable(from + static_cast<std::uint64_t>(at), 1))
            return static_cast<std::int64_t>(in.unreadableEnd(from + static_cast<std::uint64_t>(at)) - start);
    return std::nullopt;
}

Outcome resolveXZ(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    std::optional<std::int64_t> end;
    std::int64_t streamStart = 0;
    // What the streams unpack to, while every one's index says.
    std::optional<std::uint64_t> unpacked = 0;
    for (;;) {
        const auto flags = xzStreamFlags(in, start + static_cast<std::uint64_t>(streamStart));
        if (!flags) break;
        const auto length = xzStreamLength(in, start + static_cast<std::uint64_t>(streamStart),
                                           reach - streamStart, *flags);
        if (!length) {
            // Its last sector unreadable: the stream ends with it, Partial,
            // every readable byte before it kept.
            if (const auto lostEnd = xzEndInUnreadable(in, start, streamStart, reach))
                return found(std::min(reach, *lostEnd), RescueIntegrity::partial);
            break;
        }
        // A footer found past an unreadable block, with another stream's
        // header between them, is that stream's: this one's was in the block.
        const std::uint64_t streamAt = start + static_cast<std::uint64_t>(streamStart);
        if (const auto lostEnd = endInUnreadableStretch(in, streamAt, *length, *length,
                                                        Bytes(xzMagic.begin(), xzMagic.end())))
            return found(std::min(reach, streamStart + *lostEnd), RescueIntegrity::partial);
        end = streamStart + *length;
        if (unpacked) {
            const auto more = xzUnpackedBytes(in, streamAt, *length);
            unpacked = more ? checked::add(*unpacked, *more) : std::nullopt;
        }
        // Stream padding (zeros, four at a time) belongs to the file only when
        // a further stream follows it. Zeros that run up to a sector boundary
        // are the gap before the next file that starts there.
        std::int64_t next = *end;
        const std::uint64_t paddingAt = start + static_cast<std::uint64_t>(*end);
        const auto padding = in.some(paddingAt, std::min({reach - *end, xzPaddingReach, in.bufferFor(xzPaddingReach)}));
        if (!padding) break;
        std::size_t k = 0;
        for (; k + 4 <= padding->size() && le32(padding->data() + k) == 0 && !in.touchesUnreadable(paddingAt + k, 4);
             k += 4)
            next += 4;
        // Only the zeros and the word after them were looked at.
        in.refund(static_cast<std::int64_t>(padding->size() - std::min(padding->size(), k + 4)));
        if (next != *end && next % sectorBytes == 0) break;
        streamStart = next;
    }
    if (!end) return unproven(reach);
    return decodedApart(
        provenEnd(in, start, *end), in, start,
        [](ItemBytes& bytes) {
            return decodeStreams(
                bytes, [](ItemBytes& b, std::int64_t position) { return decodeXZ(b, position); }, xzPaddingAfter);
        },
        decodedPerWork, unpacked ? declaredOutputAllowance(*end, *unpacked) : std::nullopt);
}

// ---- 7-Zip -------------------------------------------------------------

// The next header names the archive's folders, each a chain of coders over
// packed streams, with the CRCs of what a folder, or each file in it, unpacks
// to; the header itself is usually packed the same way. A folder of one LZMA
// or LZMA2 coder is decoded by liblzma's raw decoder to those CRCs, and one
// of the copy coder (stored, `7z -mx0`) is summed to them as it is. An archive
// with any other folder (another coder, a filter chain, encryption, several
// coders), one without CRCs, or a header past these bounds verifies nothing
// past its start header: the scan looks inside it.
constexpr std::int64_t sevenZipStartHeader = 32;
// What one check holds besides its decoder stays bounded: the header as
// packed and once unpacked, and the folders and files it names
// (each counted only when the header holds bytes for it too).
constexpr std::uint64_t sevenZipHeaderMost = 16 * MiB;
constexpr std::uint64_t sevenZipFoldersMost = 1 << 18;
constexpr std::uint64_t sevenZipFilesMost = 1 << 21;
constexpr int sevenZipPackedHeadersMost = 4;

// The header's bytes, read as the format encodes them; a read past them
// marks the header short.
class SevenZipHeader {
public:
    explicit SevenZipHeader(const Bytes& bytes) : bytes_(bytes) {}
    std::uint8_t byte() {
        if (at_ >= bytes_.size()) {
            short_ = true;
            return 0;
        }
        return bytes_[at_++];
    }
    /// A number: the first byte's leading one bits count the bytes after it.
    std::uint64_t number() {
        const std::uint8_t first = byte();
        std::uint64_t value = 0;
        unsigned mask = 0x80;
        for (int k = 0; k < 8; ++k) {
            if ((first & mask) == 0) return value | (std::uint64_t{first & (mask - 1)} << (8 * k));
            value |= std::uint64_t{byte()} << (8 * k);
            mask >>= 1;
        }
        return value;
    }
    std::uint32_t uint32() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) value |= std::uint32_t{byte()} << (8 * k);
        return value;
    }
    /// A count of items that each take at least one more byte of the header.
    std::optional<std::uint64_t> count() {
        const std::uint64_t value = number();
        if (short_ || value > left()) return std::nullopt;
        return value;
    }
    void skip(std::uint64_t bytes) {
        if (bytes > left()) short_ = true;
        at_ = bytes > left() ? bytes_.size() : at_ + static_cast<std::size_t>(bytes);
    }
    std::uint64_t left() const { return bytes_.size() - at_; }
    bool ok() const { return !short_; }

private:
    const Bytes& bytes_;
    std::size_t at_ = 0;
    bool short_ = false;
};

struct SevenZipFolder {
    bool copy = false;  // the copy coder: stored as it is
    lzma_vli filter = LZMA_FILTER_LZMA1;
    Bytes properties;
    std::uint64_t packStart = 0;  // relative to the archive's start
    std::uint64_t packSize = 0;
    std::uint64_t unpackSize = 0;
    std::optional<std::uint32_t> crc;
    std::vector<std::uint64_t> fileSizes;  // what it unpacks to, file by file
    std::vector<std::optional<std::uint32_t>> fileCrcs;
};

// `count` CRCs, each defined or not.
std::optional<std::vector<std::optional<std::uint32_t>>> sevenZipDigests(SevenZipHeader& header,
                                                                          std::uint64_t count) {
    if (count > header.left() * 8 + 8) return std::nullopt;
    std::vector<std::optional<std::uint32_t>> digests(static_cast<std::size_t>(count));
    std::vector<bool> defined(digests.size(), true);
    if (header.byte() == 0) {
        std::uint8_t bits = 0;
        for (std::size_t k = 0; k < defined.size(); ++k) {
            if (k % 8 == 0) bits = header.byte();
            defined[k] = (bits & (0x80 >> (k % 8))) != 0;
        }
    }
    for (std::size_t k = 0; k < digests.size() && header.ok(); ++k)
        if (defined[k]) digests[k] = header.uint32();
    if (!header.ok()) return std::nullopt;
    return digests;
}

// A folder's coders: one LZMA or LZMA2 coder, its properties kept, or the
// copy coder; any other folder is none this check decodes.
bool sevenZipFolderCoder(SevenZipHeader& header, SevenZipFolder& folder) {
    if (header.number() != 1) return false;
    const std::uint8_t flags = header.byte();
    if ((flags & 0xC0) != 0) return false;  // alternative methods, or a reserved bit
    Bytes id(static_cast<std::size_t>(flags & 0x0F));
    for (std::uint8_t& b : id) b = header.byte();
    if ((flags & 0x10) != 0 && (header.number() != 1 || header.number() != 1)) return false;
    if ((flags & 0x20) != 0) {
        const auto size = header.count();
        if (!size) return false;
        folder.properties.resize(static_cast<std::size_t>(*size));
        for (std::uint8_t& b : folder.properties) b = header.byte();
    }
    if (id == Bytes{0x00})
        folder.copy = true;
    else if (id == Bytes{0x03, 0x01, 0x01})
        folder.filter = LZMA_FILTER_LZMA1;
    else if (id == Bytes{0x21})
        folder.filter = LZMA_FILTER_LZMA2;
    else
        return false;
    return header.ok();
}

// The folders a streams record names, each placed in the pack area (the
// `packArea` bytes after the start header) and given the CRCs it unpacks
// to; none when it names one this check cannot decode or verify.
std::optional<std::vector<SevenZipFolder>> sevenZipStreams(SevenZipHeader& header, std::uint64_t packArea) {
    std::uint64_t packPosition = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<SevenZipFolder> folders;
    bool unpackInfo = false;
    for (;;) {
        const std::uint64_t id = header.number();
        if (!header.ok()) return std::nullopt;
        if (id == 0x00) break;
        if (id == 0x06) {  // pack info
            packPosition = header.number();
            const auto streams = header.count();
            if (!streams || *streams > sevenZipFoldersMost) return std::nullopt;  // one for each folder
            for (;;) {
                const std::uint64_t property = header.number();
                if (!header.ok()) return std::nullopt;
                if (property == 0x00) break;
                if (property == 0x09) {
                    packSizes.resize(static_cast<std::size_t>(*streams));
                    for (std::uint64_t& size : packSizes) size = header.number();
                } else if (property != 0x0A || !sevenZipDigests(header, *streams)) {
                    return std::nullopt;
                }
            }
        } else if (id == 0x07) {  // unpack info: the folders
            if (header.number() != 0x0B) return std::nullopt;
            const auto count = header.count();
            if (!count || *count > sevenZipFoldersMost || header.byte() != 0) return std::nullopt;
            folders.resize(static_cast<std::size_t>(*count));
            for (SevenZipFolder& folder : folders)
                if (!sevenZipFolderCoder(header, folder)) return std::nullopt;
            if (header.number() != 0x0C) return std::nullopt;
            for (SevenZipFolder& folder : folders) folder.unpackSize = header.number();
            for (;;) {
                const std::uint64_t property = header.number();
                if (!header.ok()) return std::nullopt;
                if (property == 0x00) break;
                if (property != 0x0A) return std::nullopt;
                const auto crcs = sevenZipDigests(header, folders.size());
                if (!crcs) return std::nullopt;
                for (std::size_t k = 0; k < folders.size(); ++k) folders[k].crc = (*crcs)[k];
            }
            unpackInfo = true;
        } else if (id == 0x08 && unpackInfo) {  // substreams: the files in each folder
            std::vector<std::uint64_t> files(folders.size(), 1);
            std::uint64_t property = header.number();
            if (property == 0x0D) {
                std::uint64_t total = 0;
                for (std::uint64_t& n : files) {
                    const auto value = header.count();
                    if (!value || *value > sevenZipFilesMost - total) return std::nullopt;
                    n = *value;
                    total += n;
                }
                property = header.number();
            }
            for (std::size_t k = 0; k < folders.size(); ++k) {
                SevenZipFolder& folder = folders[k];
                if (files[k] == 0) continue;
                std::uint64_t sum = 0;
                for (std::uint64_t n = 1; n < files[k]; ++n) {
                    if (property != 0x09) return std::nullopt;
                    const std::uint64_t size = header.number();
                    if (!header.ok() || size > folder.unpackSize - sum) return std::nullopt;
                    sum += size;
                    folder.fileSizes.push_back(size);
                }
                folder.fileSizes.push_back(folder.unpackSize - sum);
            }
            if (property == 0x09) property = header.number();
            std::uint64_t unknown = 0;
            for (std::size_t k = 0; k < folders.size(); ++k)
                if (!(files[k] == 1 && folders[k].crc)) unknown += files[k];
            // Every file counted took a byte of the header, and they are bounded.
            std::vector<std::optional<std::uint32_t>> crcs(static_cast<std::size_t>(unknown));
            for (; property != 0x00; property = header.number()) {
                if (property != 0x0A || !header.ok()) return std::nullopt;
                auto read = sevenZipDigests(header, unknown);
                if (!read) return std::nullopt;
                crcs = std::move(*read);
            }
            std::size_t next = 0;
            for (std::size_t k = 0; k < folders.size(); ++k) {
                if (files[k] == 1 && folders[k].crc) {
                    folders[k].fileCrcs = {folders[k].crc};
                    continue;
                }
                for (std::uint64_t n = 0; n < files[k]; ++n) folders[k].fileCrcs.push_back(crcs[next++]);
            }
        } else {
            return std::nullopt;
        }
    }
    if (!header.ok() || packSizes.size() != folders.size()) return std::nullopt;
    // Each folder of one coder takes one packed stream, in order.
    std::uint64_t at = packPosition;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        SevenZipFolder& folder = folders[k];
        if (at > packArea || packSizes[k] > packArea - at) return std::nullopt;
        folder.packStart = static_cast<std::uint64_t>(sevenZipStartHeader) + at;
        folder.packSize = packSizes[k];
        at += packSizes[k];
        if (folder.fileSizes.empty() && folder.unpackSize > 0) folder.fileSizes = {folder.unpackSize};
        if (folder.fileCrcs.empty()) folder.fileCrcs = {folder.crc};
        if (folder.fileCrcs.size() != folder.fileSizes.size()) return std::nullopt;
        const bool filesChecked =
            !folder.fileCrcs.empty() && std::all_of(folder.fileCrcs.begin(), folder.fileCrcs.end(),
                                                    [](const auto& crc) { return crc.has_value(); });
        if (!folder.crc && !filesChecked) return std::nullopt;
    }
    return folders;
}

// What a folder unpacks to, summed as it comes: the folder's CRC and each
// file's, kept when asked.
class FolderSums {
public:
    FolderSums(const SevenZipFolder& folder, Bytes* kept) : folder_(folder), kept_(kept) { closeFiles(); }
    void add(const std::uint8_t* out, std::size_t produced) {
        folderCrc_ = crc32(out, produced, folderCrc_);
        if (kept_) kept_->insert(kept_->end(), out, out + produced);
        for (std::size_t rest = produced; rest > 0 && file_ < folder_.fileSizes.size();) {
            const auto take = static_cast<std::size_t>(
                std::min<std::uint64_t>(rest, folder_.fileSizes[file_] - fileDone_));
            fileCrc_ = crc32(out, take, fileCrc_);
            fileDone_ += take;
            out += take;
            rest -= take;
            closeFiles();
        }
    }
    bool hold() const { return filesHold_ && (!folder_.crc || *folder_.crc == folderCrc_); }

private:
    void closeFiles() {
        while (file_ < folder_.fileSizes.size() && fileDone_ == folder_.fileSizes[file_]) {
            if (folder_.fileCrcs[file_] && *folder_.fileCrcs[file_] != fileCrc_) filesHold_ = false;
            ++file_;
            fileDone_ = 0;
            fileCrc_ = 0;
        }
    }
    const SevenZipFolder& folder_;
    Bytes* kept_;
    std::uint32_t folderCrc_ = 0;
    std::size_t file_ = 0;
    std::uint64_t fileDone_ = 0;
    std::uint32_t fileCrc_ = 0;
    bool filesHold_ = true;
};

// A folder of the copy coder: its packed bytes are what it unpacks to,
// summed to its CRCs as they are read.
Decoded copySevenZipFolder(ItemBytes& bytes, const SevenZipFolder& folder, Bytes* kept) {
    if (folder.packSize != folder.unpackSize) return Decoded::damaged;
    FolderSums sums(folder, kept);
    auto position = static_cast<std::int64_t>(folder.packStart);
    const auto packEnd = static_cast<std::int64_t>(folder.packStart + folder.packSize);
    while (position < packEnd) {
        const auto [input, available] = bytes.from(position);
        if (!input) return bytes.outOfBudget ? Decoded::unchecked : Decoded::damaged;
        const auto take =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(available), packEnd - position));
        sums.add(input, take);
        position += static_cast<std::int64_t>(take);
    }
    return sums.hold() ? Decoded::ended : Decoded::damaged;
}

// Decodes `folder` through liblzma's raw decoder to its CRCs, keeping what
// it unpacks to in `kept` when asked.
Decoded decodeSevenZipFolder(ItemBytes& bytes, const SevenZipFolder& folder, Bytes* kept) {
    if (folder.copy) return copySevenZipFolder(bytes, folder, kept);
    lzma_filter filters[2] = {{folder.filter, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, folder.properties.data(), folder.properties.size()) != LZMA_OK)
        return Decoded::damaged;
    const std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
    const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
    if (memory == UINT64_MAX) return Decoded::unchecked;
    const auto held = DecoderMemory::reserve(memory);
    if (!held) return Decoded::unchecked;
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &decoderAllocator;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return Decoded::unchecked;
    struct Closer {
        lzma_stream* stream;
        ~Closer() { lzma_end(stream); }
    } closer{&stream};

    FolderSums sums(folder, kept);
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(decodedChunkBytes);
    auto position = static_cast<std::int64_t>(folder.packStart);
    const auto packEnd = static_cast<std::int64_t>(folder.packStart + folder.packSize);
    std::uint64_t left = folder.unpackSize;
    while (left > 0) {
        std::size_t available = 0;
        const std::uint8_t* input = nullptr;
        if (position < packEnd) {
            const auto read = bytes.from(position);
            if (!read.first) return bytes.outOfBudget ? Decoded::unchecked : Decoded::damaged;
            input = read.first;
            available = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(read.second), packEnd - position));
        }
        const std::size_t room =
            bytes.room(static_cast<std::size_t>(std::min<std::uint64_t>(decodedChunkBytes, left)));
        if (room == 0) return Decoded::unchecked;
        stream.next_in = input;
        stream.avail_in = available;
        stream.next_out = output.get();
        stream.avail_out = room;
        const lzma_ret status = lzma_code(&stream, LZMA_RUN);
        const std::size_t used = available - stream.avail_in;
        const std::size_t produced = room - stream.avail_out;
        position += static_cast<std::int64_t>(used);
        left -= produced;
        if (!bytes.decoded(static_cast<std::int64_t>(produced))) return Decoded::unchecked;
        sums.add(output.get(), produced);
        if (status == LZMA_MEM_ERROR) return Decoded::unchecked;
        if (status == LZMA_STREAM_END) break;
        if (status != LZMA_OK || (used == 0 && produced == 0)) return Decoded::damaged;
    }
    if (left != 0 || !sums.hold()) return Decoded::damaged;
    return Decoded::ended;
}

// The folders of an archive's main streams, as its next header `held`
// names them: a packed header is unpacked first through `bytes`. `failed`:
// the packed header does not decode to its CRCs; nothing and not failed:
// the header names what this check does not decode.
struct SevenZipMain {
    std::optional<std::vector<SevenZipFolder>> folders;
    bool failed = false;
};

SevenZipMain sevenZipMainFolders(ItemBytes& bytes, const Bytes& held, std::uint64_t nextOffset) {
    std::optional<SevenZipHeader> header(std::in_place, held);
    std::uint64_t id = header->number();
    // A packed header: the streams record of the folder that unpacks to it.
    Bytes unpacked;
    for (int round = 0; id == 0x17; ++round) {
        if (round == sevenZipPackedHeadersMost) return {};
        const auto folders = sevenZipStreams(*header, nextOffset);
        if (!folders) return {};
        Bytes next;
        for (const SevenZipFolder& folder : *folders) {
            if (folder.unpackSize > sevenZipHeaderMost - next.size()) return {};
            const Decoded result = decodeSevenZipFolder(bytes, folder, &next);
            if (result == Decoded::unchecked) return {};
            if (result == Decoded::damaged) return {std::nullopt, !bytes.outOfBudget};
        }
        unpacked = std::move(next);
        header.emplace(unpacked);
        id = header->number();
    }
    if (id != 0x01) return {};
    std::vector<SevenZipFolder> folders;
    for (;;) {
        const std::uint64_t property = header->number();
        if (!header->ok()) return {};
        if (property == 0x00 || property == 0x05) break;  // the files' names and times follow
        if (property == 0x02) {                            // archive properties
            for (std::uint64_t type = header->number(); type != 0x00 && header->ok(); type = header->number())
                header->skip(header->number());
        } else if (property == 0x04) {  // the main streams
            auto main = sevenZipStreams(*header, nextOffset);
            if (!main) return {};
            folders = std::move(*main);
        } else {
            return {};
        }
    }
    return {std::move(folders), false};
}

// What the archive's own checks verified: all of it when every folder, and
// a packed header, decodes to its CRCs; up to its start header when one does
// not (failed) or when the header names what this check does not decode.
ContentHeld checkSevenZip(ItemBytes& bytes, std::uint64_t nextOffset, std::uint64_t nextSize) {
    const ContentHeld unchecked{sevenZipStartHeader, false};
    const auto failed = [&] { return ContentHeld{sevenZipStartHeader, !bytes.outOfBudget}; };
    if (nextSize > sevenZipHeaderMost) return unchecked;
    Bytes held;
    for (auto at = static_cast<std::int64_t>(sevenZipStartHeader + nextOffset); held.size() < nextSize;) {
        const auto [input, available] = bytes.from(at);
        if (!input) return bytes.outOfBudget ? unchecked : failed();
        const std::size_t take = std::min<std::size_t>(available, nextSize - held.size());
        held.insert(held.end(), input, input + take);
        at += static_cast<std::int64_t>(take);
    }
    const SevenZipMain main = sevenZipMainFolders(bytes, held, nextOffset);
    if (!main.folders) return main.failed ? failed() : unchecked;
    for (const SevenZipFolder& folder : *main.folders) {
        const Decoded result = decodeSevenZipFolder(bytes, folder, nullptr);
        if (result == Decoded::unchecked) return unchecked;
        if (result == Decoded::damaged) return failed();
    }
    return {bytes.length(), false};
}

// The next header the walk keeps as it sums it, to learn what the archive
// unpacks to: a real archive's is a few KiB for thousands of files.
constexpr std::uint64_t sevenZipWalkedHeaderMost = 1 * MiB;

Outcome resolve7z(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 32);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const Bytes& h = *header.bytes;
    if (crc32(h.data() + 12, 20) != le32(h.data() + 8)) return rejected();
    const std::uint64_t nextOffset = RawSourceReader::readUInt64LE(h, 12);
    const std::uint64_t nextSize = RawSourceReader::readUInt64LE(h, 20);
    const auto limit = static_cast<std::uint64_t>(reach);
    if (nextOffset > limit || nextSize > limit || 32 + nextOffset + nextSize > limit) {
        // An archive that runs on past the source's end: what is there,
        // unproven. One longer than any 7-Zip file the carver lists is a
        // start header that only looks right: the default length.
        const auto longest = static_cast<std::uint64_t>(spec.maxBytes);
        if (nextOffset > longest || nextSize > longest || 32 + nextOffset + nextSize > longest)
            return unproven(reach);
        return stoppedAt(reach, reach);
    }
    const auto length = static_cast<std::int64_t>(32 + nextOffset + nextSize);
    if (nextSize == 0) return found(length, RescueIntegrity::partial);
    // The next header's CRC-32 proves that the end the start header gives is
    // this archive's.
    std::uint32_t crc = 0;
    Bytes chunk(static_cast<std::size_t>(in.bufferFor(searchChunkBytes)));
    const bool keep = nextSize <= sevenZipWalkedHeaderMost;
    Bytes kept;
    for (std::uint64_t done = 0; done < nextSize;) {
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(chunk.size(), nextSize - done));
        const std::int64_t got = in.read(chunk.data(), want, start + 32 + nextOffset + done);
        if (got < want) return stoppedAt(length, reach);
        crc = crc32(chunk.data(), static_cast<std::size_t>(got), crc);
        if (keep) kept.insert(kept.end(), chunk.begin(), chunk.begin() + got);
        done += static_cast<std::uint64_t>(got);
    }
    if (crc != le32(h.data() + 28)) return found(length, RescueIntegrity::partial);
    // What the folders unpack to, as the header says, prices the check.
    std::optional<std::int64_t> allowance;
    if (keep) {
        ItemBytes bytes(in, start, length, decodedPerWork);
        const SevenZipMain main = sevenZipMainFolders(bytes, kept, nextOffset);
        std::optional<std::uint64_t> unpacked = main.folders ? std::optional<std::uint64_t>(0) : std::nullopt;
        if (main.folders)
            for (const SevenZipFolder& folder : *main.folders)
                if (unpacked) unpacked = checked::add(*unpacked, folder.unpackSize);
        if (unpacked) allowance = declaredOutputAllowance(length, *unpacked);
    }
    // The next header's CRC covers the header alone: the packed streams
    // before it are checked by the sums of what they unpack to, decoded
    // beside the scan.
    return decodedApart(
        found(length, RescueIntegrity::excellent), in, start,
        [nextOffset, nextSize](ItemBytes& bytes) { return checkSevenZip(bytes, nextOffset, nextSize); },
        decodedPerWork, allowance);
}

// ---- gzip --------------------------------------------------------------

// What inflating one candidate may produce: deflate can expand a thousandfold,
// so a crafted stream costs at most this much work. Bytes produced are
// priced at an eighth of a byte read against the candidate's budget.
constexpr std::int64_t gzipOutputCap = 4096 * MiB;
constexpr std::int64_t gzipOutputPerWork = 8;

// Inflates member after member; the file ends after the last member whose
// deflate data and trailer (CRC-32 and length of the data) hold.
Outcome resolveGzip(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return unproven(reach);
    struct Closer {
        z_stream* stream;
        ~Closer() { inflateEnd(stream); }
    } closer{&stream};
    // The output is only counted, never kept: a small buffer serves.
    const std::int64_t inputBytes = in.bufferFor(searchChunkBytes);
    constexpr std::size_t outputBytes = 64 * 1024;
    const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(inputBytes));
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(outputBytes);
    std::int64_t fed = 0;  // bytes handed to the decoder
    std::int64_t inflated = 0;
    std::optional<std::int64_t> end, damagedEnd;
    while (inflated < gzipOutputCap) {
        if (stream.avail_in == 0) {
            if (fed >= reach) break;
            const std::int64_t want = std::min<std::int64_t>(inputBytes, reach - fed);
            const std::int64_t got = in.read(input.get(), want, start + static_cast<std::uint64_t>(fed));
            if (got <= 0) break;
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(got);
            fed += got;
        }
        stream.next_out = output.get();
        stream.avail_out = static_cast<uInt>(outputBytes);
        const int status = inflate(&stream, Z_NO_FLUSH);
        const auto produced = static_cast<std::int64_t>(outputBytes - stream.avail_out);
        inflated += produced;
        if (!in.spend(produced / gzipOutputPerWork)) break;
        if (status == Z_STREAM_END) {
            end = fed - static_cast<std::int64_t>(stream.avail_in);
            // A further member right after it is part of the same file.
            if (stream.avail_in < 3 && fed < reach) {
                const auto more = in.exactly(start + static_cast<std::uint64_t>(*end), 3);
                if (!more) break;
                std::copy(more->begin(), more->end(), input.get());
                stream.next_in = input.get();
                stream.avail_in = 3;
                fed = *end + 3;
            }
            if (stream.avail_in < 3 || stream.next_in[0] != 0x1F || stream.next_in[1] != 0x8B ||
                stream.next_in[2] != 0x08)
                break;
            if (inflateReset(&stream) != Z_OK) break;
            continue;
        }
        if (status == Z_DATA_ERROR && stream.msg) {
            // The deflate data reached the member's trailer, whose CRC-32 or
            // length does not hold (a block in between lost or changed): the
            // member ends after its eight trailer bytes, not proven whole.
            const std::string_view message = stream.msg;
            const std::int64_t consumed = fed - static_cast<std::int64_t>(stream.avail_in);
            if (message == "incorrect data check") damagedEnd = consumed + 4;
            else if (message == "incorrect length check") damagedEnd = consumed;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (status == Z_BUF_ERROR && stream.avail_in != 0) break;
    }
    // The input read past where the decoder stopped was never looked at,
    // but for the three bytes that tell whether a further member follows.
    in.refund(static_cast<std::int64_t>(stream.avail_in) - std::min<std::int64_t>(stream.avail_in, 3));
    if (damagedEnd && *damagedEnd <= reach) return found(*damagedEnd, RescueIntegrity::partial);
    if (end) return provenEnd(in, start, *end);
    // The decoder failed, the source ended or the output cap was reached: the
    // bytes it took are the file's, its end is not known.
    return stoppedAt(fed - static_cast<std::int64_t>(stream.avail_in), reach);
}

// ---- bzip2 -------------------------------------------------------------

constexpr std::uint64_t bzBlockMagic = 0x314159265359;
constexpr std::uint64_t bzEndMagic = 0x177245385090;
constexpr std::uint64_t bits48 = (std::uint64_t{1} << 48) - 1;
// A block holds at most 900 kB before compression, and its compressed form
// is barely larger: a longer stretch without a marker is no bzip2 stream.
constexpr std::int64_t bzMarkerGap = 2 * MiB;

std::uint64_t be64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value = (value << 8) | bytes[k];
    return value;
}

// For each byte value: the bit shifts (bit b set for a magic starting b bits
// into the byte before) at which it is the first whole byte of a block magic
// (low byte) or of the end-of-stream magic (high byte).
constexpr std::array<std::uint16_t, 256> bzSecondBytes() {
    std::array<std::uint16_t, 256> table{};
    for (int b = 0; b < 8; ++b) {
        table[(bzBlockMagic >> (32 + b)) & 0xFF] |= static_cast<std::uint16_t>(1u << b);
        table[(bzEndMagic >> (32 + b)) & 0xFF] |= static_cast<std::uint16_t>(0x100u << b);
    }
    return table;
}
constexpr auto bzCandidates = bzSecondBytes();

struct BzStream {
    std::int64_t length = 0;  // to the byte that holds the stream's last bit
    bool crcHolds = false;
};

// Follows the bit-aligned block and end-of-stream markers of the stream at
// `streamStart`, folding the CRC of each block into the combined CRC the end
// of the stream carries. One pass over the stream's bytes.
std::optional<BzStream> bzStream(SourceReads& in, std::uint64_t streamStart, std::int64_t limit) {
    // A marker and the CRC after it: 80 bits from any bit of a byte, read
    // as two eight-byte words.
    constexpr std::int64_t overlap = 14;
    // Each read, overlap included, stays within what the budget allows.
    const std::int64_t chunkBytes = std::max<std::int64_t>(in.bufferFor(searchChunkBytes + overlap) - overlap, overlap);
    Bytes buffer(static_cast<std::size_t>(chunkBytes + overlap) + 16);
    std::uint32_t combined = 0;
    std::int64_t position = 4;  // the first block follows "BZh" and the level
    std::int64_t lastMarker = position;
    while (position < limit) {
        const std::int64_t want = std::min<std::int64_t>(limit - position, chunkBytes + overlap);
        const std::uint64_t from = streamStart + static_cast<std::uint64_t>(position);
        const std::int64_t got = in.read(buffer.data(), want, from);
        if (got < 11) return std::nullopt;
        const bool holes = in.touchesUnreadable(from, static_cast<std::uint64_t>(got));
        // In the last read a marker may end the bytes: the ones past them
        // read as zeros and are never part of a match.
        const bool lastRead = position + got >= limit || got < want;
        std::fill(buffer.begin() + got, buffer.end(), 0);
        const std::int64_t needed = lastRead ? 11 : overlap;
        const std::uint8_t* bytes = buffer.data();
        for (std::int64_t k = 0; k + needed <= got; ++k) {
            const std::uint16_t shifts = bzCandidates[bytes[k + 1]];
            if (!shifts) continue;
            const std::uint64_t word = be64(bytes + k);
            for (int b = 0; b < 8; ++b) {
                const bool block = (shifts >> b) & 1, last = (shifts >> (8 + b)) & 1;
                if (!block && !last) continue;
                const std::uint64_t marker = (word >> (16 - b)) & bits48;
                if (marker != (last ? bzEndMagic : bzBlockMagic)) continue;
                if (holes && in.touchesUnreadable(from + static_cast<std::uint64_t>(k), overlap)) continue;
                const auto crc = static_cast<std::uint32_t>(be64(bytes + k + 6) >> (32 - b));
                if (!last) {
                    combined = ((combined << 1) | (combined >> 31)) ^ crc;
                    lastMarker = position + k;
                    continue;
                }
                const std::int64_t endBit = (position + k) * 8 + b + 80;
                // The walk looked at the read up to the marker's CRC: the
                // rest of it is given back.
                in.refund(got - std::min(got, k + overlap));
                return BzStream{(endBit + 7) / 8, crc == combined};
            }
        }
        if (lastRead || position + got - lastMarker > bzMarkerGap) return std::nullopt;
        position += got - overlap + 1;
    }
    return std::nullopt;
}

bool bzStreamStartsAt(SourceReads& in, std::uint64_t at) {
    const auto header = in.exactly(at, 10);
    if (!header) return false;
    const Bytes& h = *header;
    return h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9' &&
           ((be64(h.data() + 2) & bits48) == bzBlockMagic || (be64(h.data() + 2) & bits48) == bzEndMagic);
}

// Before a bzip2 block gives its first byte, the decoder undoes the block's
// sort over all of it, up to the 100 kB times the level its stream header
// names (900 kB for "BZh9"), however few bytes code it: a stream of a few
// dozen bytes may cost that much before any output prices it. Each stream's
// first block is priced so when its decoding begins; later blocks come
// after output that prices them.
constexpr std::int64_t bzBlockSortWorkMost = 900'000;

std::int64_t bzBlockSortWork(ItemBytes& bytes, std::int64_t streamAt) {
    const auto [input, available] = bytes.from(streamAt + 3);
    if (!input || input[0] < '1' || input[0] > '9') return bzBlockSortWorkMost;
    return (input[0] - '0') * std::int64_t{100'000};
}

Outcome resolveBzip2(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const auto first = bzStream(in, start, reach);
    if (!first) return unproven(reach);
    if (!first->crcHolds) return found(first->length, RescueIntegrity::partial);
    // Further streams written right after (as parallel compressors do) are
    // part of the file while each one's end is proven.
    std::int64_t end = first->length;
    std::int64_t streams = 1;
    while (end < reach && bzStreamStartsAt(in, start + static_cast<std::uint64_t>(end))) {
        const auto next = bzStream(in, start + static_cast<std::uint64_t>(end), reach - end);
        if (!next || !next->crcHolds) break;
        end += next->length;
        ++streams;
    }
    // The CRCs the markers carry agree with each other; decoding the blocks
    // tells whether the data still sums to them. The check's allowance
    // holds the sort of each stream's first block besides what follows its
    // length.
    const std::int64_t allowance = checked::add(provenCheckAllowance(end),
                                                checked::multiply(streams, bzBlockSortWorkMost).value_or(INT64_MAX))
                                       .value_or(INT64_MAX);
    const auto decode = [](ItemBytes& bytes, std::int64_t position) {
        if (!bytes.price(bzBlockSortWork(bytes, position))) return StreamDecoded{Decoded::unchecked, 0};
        return decodeBzip2(bytes, position);
    };
    return decodedApart(
        provenEnd(in, start, end), in, start,
        [decode](ItemBytes& bytes) { return decodeStreams(bytes, decode, noneBetween); }, decodedPerWork, allowance);
}

// ---- Zstandard ---------------------------------------------------------

constexpr std::uint32_t zstdMagic = 0xFD2FB528;

enum class Walk { ended, broken, unreadable };

struct FrameWalk {
    Walk result = Walk::broken;
    std::int64_t position = 0;  // the frame's end, or where the walk stopped
    std::uint64_t blockMaximum = 0;
    bool checksum = false;
};

// Reads `count` bytes at `position` (at most 8); false when past the limit or
// in an unreadable block.
bool bytesAt(ForwardReader& reader, std::int64_t position, int count, std::uint8_t* into) {
    for (int k = 0; k < count; ++k) {
        const int byte = reader.at(position + k);
        if (byte < 0) return false;
        into[k] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

// One frame from its magic: the frame header, then blocks (a three-byte
// header: last-block bit, type, size) to the last one, then the optional
// content checksum.
FrameWalk walkZstdFrame(ForwardReader& reader, SourceReads& in, std::uint64_t start, std::int64_t position,
                        std::int64_t reach) {
    FrameWalk walk{Walk::broken, position};
    const auto stop = [&](std::int64_t at) {
        walk.position = at;
        walk.result = at < reach && in.touchesUnreadable(start + static_cast<std::uint64_t>(at), 8)
                          ? Walk::unreadable
                          : Walk::broken;
        return walk;
    };
    std::uint8_t descriptor = 0;
    if (!bytesAt(reader, position + 4, 1, &descriptor) || (descriptor & 0x08) != 0) return stop(position);
    const bool singleSegment = (descriptor & 0x20) != 0;
    static constexpr int dictionaryBytes[4] = {0, 1, 2, 4};
    static constexpr int contentSizeBytes[4] = {0, 2, 4, 8};
    const int sizeBytes = (descriptor >> 6) == 0 ? (singleSegment ? 1 : 0) : contentSizeBytes[descriptor >> 6];
    std::int64_t at = position + 5;
    std::uint64_t windowSize = 0;
    if (!singleSegment) {
        std::uint8_t window = 0;
        if (!bytesAt(reader, at++, 1, &window)) return stop(position);
        const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
        windowSize = base + (base / 8) * static_cast<std::uint64_t>(window & 7);
    }
    at += dictionaryBytes[descriptor & 3];
    if (singleSegment) {
        std::uint8_t field[8] = {};
        if (!bytesAt(reader, at, sizeBytes, field)) return stop(position);
        std::uint64_t contentSize = 0;
        for (int k = sizeBytes - 1; k >= 0; --k) contentSize = (contentSize << 8) | field[k];
        if (sizeBytes == 2) contentSize += 256;
        windowSize = contentSize;
    }
    at += sizeBytes;
    const std::uint64_t blockMaximum = std::min<std::uint64_t>(windowSize, 128 * KiB);
    walk.blockMaximum = blockMaximum;
    walk.checksum = (descriptor & 0x04) != 0;
    for (;;) {
        std::uint8_t h[3];
        if (!bytesAt(reader, at, 3, h)) return stop(at);
        const std::uint32_t header = h[0] | (h[1] << 8) | (h[2] << 16);
        const int type = (header >> 1) & 3;
        const std::uint32_t size = header >> 3;
        if (type == 3 || size > blockMaximum) return stop(at);
        at += 3 + (type == 1 ? 1 : static_cast<std::int64_t>(size));
        if (at > reach) return stop(reach);
        if (header & 1) break;
    }
    if (descriptor & 0x04) at += 4;
    if (at > reach) return stop(reach);
    walk.result = Walk::ended;
    walk.position = at;
    return walk;
}

// Where a frame whose block header lies in an unreadable block ends. The
// lost block ends within a block's length after that block, where the next
// header begins: from each place there a chain of headers is walked, each
// valid (a known type, a size within the frame's block maximum), read whole
// and where the one before it ends, to a last block. The frame's own chain
// is the one that runs longest (a chain begun at a wrong place breaks within
// a header or two, or falls in with the frame's own), and it ends the frame.
// Nothing when no chain of at least two headers reaches a last block (the
// headers walked are bounded, each visited once).
constexpr std::size_t zstdResumeMostHeaders = std::size_t{1} << 20;

std::optional<std::int64_t> zstdFrameEndPastUnreadable(SourceReads& in, std::uint64_t start, const FrameWalk& frame,
                                                       std::int64_t reach) {
    const std::uint64_t lostAt = start + static_cast<std::uint64_t>(frame.position);
    const auto bad = in.firstUnreadable(lostAt, lostAt + 8);
    if (!bad || frame.blockMaximum == 0) return std::nullopt;
    const auto resumeFrom = static_cast<std::int64_t>(in.unreadableEnd(*bad) - start);
    const auto blockSpan = static_cast<std::int64_t>(frame.blockMaximum) + 4;
    // The places a header may resume at, and the headers right after them,
    // read at once; headers further on are read as the chains reach them.
    const std::int64_t nearEnd = std::min(reach, resumeFrom + 2 * blockSpan + 3);
    if (resumeFrom >= nearEnd) return std::nullopt;
    Bytes near(static_cast<std::size_t>(nearEnd - resumeFrom));
    const std::int64_t got = in.read(near.data(), nearEnd - resumeFrom, start + static_cast<std::uint64_t>(resumeFrom));
    if (got <= 0) return std::nullopt;
    ForwardReader far(in, start, reach, 4 * KiB);
    const auto headerAt = [&](std::int64_t at, std::uint32_t& header) {
        if (at < resumeFrom || at + 3 > reach) return false;
        if (in.touchesUnreadable(start + static_cast<std::uint64_t>(at), 3)) return false;
        std::uint8_t h[3];
        if (at + 3 <= resumeFrom + got) {
            std::copy_n(near.data() + (at - resumeFrom), 3, h);
        } else if (!bytesAt(far, at, 3, h)) {
            return false;
        }
        header = h[0] | (h[1] << 8) | (h[2] << 16);
        return true;
    };
    struct Chain {
        std::int64_t end = -1;  // none: the chain breaks
        std::int64_t headers = 0;
    };
    std::unordered_map<std::int64_t, Chain> walked;
    const auto chainFrom = [&](std::int64_t first) {
        std::vector<std::int64_t> path;
        Chain tail;
        for (std::int64_t at = first;;) {
            if (const auto known = walked.find(at); known != walked.end()) {
                tail = known->second;
                break;
            }
            std::uint32_t header = 0;
            if (!in.spend(3) || !headerAt(at, header)) break;
            const int type = (header >> 1) & 3;
            const std::uint32_t size = header >> 3;
            // An empty raw block before the last holds nothing: no encoder
            // writes one (zeros would read as a chain of them).
            const bool empty = type == 0 && size == 0 && (header & 1) == 0;
            if (type == 3 || size > frame.blockMaximum || empty || walked.size() >= zstdResumeMostHeaders) break;
            path.push_back(at);
            const std::int64_t next = at + 3 + (type == 1 ? 1 : static_cast<std::int64_t>(size));
            if (header & 1) {
                const std::int64_t end = next + (frame.checksum ? 4 : 0);
                if (end <= reach) tail = Chain{end, 0};
                break;
            }
            at = next;
        }
        for (auto k = path.size(); k-- > 0;) {
            if (tail.end >= 0) ++tail.headers;
            walked[path[k]] = tail;
        }
        return walked.count(first) ? walked[first] : Chain{};
    };
    Chain best;
    for (std::int64_t at = resumeFrom; at < std::min(reach, resumeFrom + blockSpan) && !in.ranOut(); ++at) {
        const Chain chain = chainFrom(at);
        if (chain.end >= 0 && (chain.headers > best.headers || (chain.headers == best.headers && chain.end > best.end)))
            best = chain;
    }
    if (best.headers < 2) return std::nullopt;
    return best.end;
}

// A frame's decoder takes a window of the size its header names, and its
// pages are mapped and filled anew for each frame however little it gives:
// each frame is priced a sixty-fourth of that before it is decoded (a
// window of 8 MiB as 128 KiB read). A window larger than the decoder takes
// is priced nothing here: the decoder refuses it.
constexpr std::int64_t zstdWindowPerWork = 64;

std::int64_t zstdWindowWork(ItemBytes& bytes, std::int64_t position) {
    std::uint8_t head[14] = {};
    int got = 0;
    for (; got < 14; ++got) {
        const auto [input, available] = bytes.from(position + got);
        if (!input) break;
        head[got] = input[0];
    }
    if (got < 6) return 0;
    const std::uint8_t descriptor = head[4];
    std::uint64_t window = 0;
    if ((descriptor & 0x20) == 0) {
        const std::uint64_t base = std::uint64_t{1} << (10 + (head[5] >> 3));
        window = base + (base / 8) * static_cast<std::uint64_t>(head[5] & 7);
    } else {
        // One segment: the window is the content, whose size follows the
        // dictionary's identifier.
        static constexpr int dictionaryBytes[4] = {0, 1, 2, 4};
        static constexpr int sizeBytes[4] = {1, 2, 4, 8};
        const int at = 5 + dictionaryBytes[descriptor & 3];
        const int count = sizeBytes[descriptor >> 6];
        if (at + count > got) return 0;
        for (int k = count - 1; k >= 0; --k) window = (window << 8) | head[at + k];
        if (count == 2) window += 256;
    }
    if (window > (std::uint64_t{1} << zstdWindowLogMost)) return 0;
    return static_cast<std::int64_t>(window / zstdWindowPerWork);
}

Outcome resolveZstd(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    ForwardReader reader(in, start, reach);
    std::optional<std::int64_t> end;
    std::int64_t position = 0;
    while (position + 8 <= reach) {
        std::uint8_t magic[4];
        if (!bytesAt(reader, position, 4, magic)) break;
        const std::uint32_t value = le32(magic);
        if ((value & 0xFFFFFFF0) == 0x184D2A50) {  // a skippable frame: magic, size, data
            std::uint8_t size[4];
            if (!end || !bytesAt(reader, position + 4, 4, size)) break;
            const std::int64_t next = position + 8 + le32(size);
            if (next > reach) break;
            position = next;
            end = position;
            continue;
        }
        if (value != zstdMagic) break;
        const FrameWalk frame = walkZstdFrame(reader, in, start, position, reach);
        if (frame.result != Walk::ended) {
            if (end) break;
            // A block header in an unreadable block hides how the frame goes
            // on, not that it does: the frame's own chain of headers after
            // the block ends it, Partial, every readable byte kept; a file
            // listed past the block ends it there.
            if (frame.result == Walk::unreadable) {
                if (const auto resumed = zstdFrameEndPastUnreadable(in, start, frame, reach)) {
                    Outcome outcome = found(*resumed, RescueIntegrity::partial);
                    outcome.cutFrom = firstUnreadableStretchEnd(in, start, *resumed);
                    return outcome;
                }
                return stoppedAt(frame.position + unprovenLength, reach);
            }
            return stoppedAt(frame.position, reach);
        }
        position = frame.position;
        end = position;
    }
    if (!end) return unproven(reach);
    return decodedApart(provenEnd(in, start, *end), in, start, [](ItemBytes& bytes) {
        ZstdDecoder decoder;
        return decodeStreams(
            bytes,
            [&](ItemBytes& b, std::int64_t position) {
                if (!b.price(zstdWindowWork(b, position))) return StreamDecoded{Decoded::unchecked, 0};
                return decodeZstd(b, decoder, position);
            },
            noneBetween);
    });
}

}  // namespace

bool provenEndMayBeShort(const FileSignatureSpec& spec) {
    return spec.id == "gzip" || spec.id == "bz2" || spec.id == "xz" || spec.id == "zstd";
}

std::optional<Outcome> compressedEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                     std::int64_t reach) {
    const std::string& id = spec.id;
    if (id == "xz") return resolveXZ(in, start, reach);
    if (id == "7z") return resolve7z(in, spec, start, reach);
    if (id == "gzip") return resolveGzip(in, start, reach);
    if (id == "bz2") return resolveBzip2(in, start, reach);
    if (id == "zstd") return resolveZstd(in, start, reach);
    // No RAR walk: where a RAR archive ends is not known.
    if (id == "rar5") return unproven(reach);
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
