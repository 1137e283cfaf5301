// Where a carved GIF ends: its blocks walked to the trailer, and each
// image's LZW codes checked on the way.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// One image's LZW code stream, fed byte by byte from its data sub-blocks and
// decoded only as far as telling whether it holds: every code names a table
// entry that exists (a literal first after a Clear, at most the entry being
// made), the image gets no more pixels than its descriptor's width x height,
// and the stream ends with the End-of-Information code. No pixel is kept:
// the table holds only each entry's length, in fixed memory.
class GIFCodeCheck {
public:
    /// Starts on the code stream of an image of `imagePixels`.
    void start(int minimumCodeSize, std::uint64_t imagePixels) {
        imagePixels_ = imagePixels;
        pixels_ = 0;
        bits_ = 0;
        bitCount_ = 0;
        bytesAfterEnd_ = 0;
        state_ = State::decoding;
        // Pixels are indexes into a colour table of at most 256 entries.
        if (minimumCodeSize < 2 || minimumCodeSize > 8) {
            state_ = State::broken;
            return;
        }
        clear_ = 1u << minimumCodeSize;
        minimumCodeSize_ = minimumCodeSize;
        // The other entries are each written before a code may name them.
        for (unsigned code = 0; code < clear_; ++code) lengths_[code] = 1;
        restart();
    }

    void feed(std::uint8_t byte) {
        if (state_ == State::ended) ++bytesAfterEnd_;
        if (state_ != State::decoding) return;
        bits_ |= std::uint32_t{byte} << bitCount_;
        bitCount_ += 8;
        while (state_ == State::decoding && bitCount_ >= codeSize_) {
            const unsigned code = bits_ & ((1u << codeSize_) - 1);
            bits_ >>= codeSize_;
            bitCount_ -= codeSize_;
            step(code);
        }
    }

    /// The stream ended with its End-of-Information code and at most the
    /// bytes an encoder may write after it. The bits after the code fill
    /// its own byte; ffmpeg, for one, writes a whole byte more when the code
    /// ends on a byte boundary.
    bool holds() const { return state_ == State::ended && bytesAfterEnd_ <= bytesAllowedAfterEnd; }
    bool broken() const { return state_ == State::broken; }
    std::uint64_t pixels() const { return pixels_; }

private:
    static constexpr unsigned tableSize = 4096;
    static constexpr int widestCode = 12;
    static constexpr unsigned noCode = tableSize;
    static constexpr int bytesAllowedAfterEnd = 1;

    enum class State { decoding, ended, broken };

    void restart() {
        codeSize_ = minimumCodeSize_ + 1;
        nextFree_ = clear_ + 2;
        previous_ = noCode;
    }

    void step(unsigned code) {
        if (code >= tableSize) return fail();
        if (code == clear_) {
            restart();
            return;
        }
        if (code == clear_ + 1) {
            state_ = State::ended;
            return;
        }
        std::uint32_t length = 0;
        if (previous_ == noCode) {
            if (code > clear_) return fail();
            length = 1;
        } else if (code < nextFree_) {
            length = lengths_[code];
        } else if (code == nextFree_ && nextFree_ < tableSize) {
            length = lengths_[previous_] + 1u;
        } else {
            return fail();
        }
        if (previous_ != noCode && nextFree_ < tableSize) {
            lengths_[nextFree_] = static_cast<std::uint16_t>(lengths_[previous_] + 1u);
            ++nextFree_;
            if (nextFree_ == (1u << codeSize_) && codeSize_ < widestCode) ++codeSize_;
        }
        previous_ = code;
        pixels_ += length;
        if (pixels_ > imagePixels_) fail();
    }

    void fail() { state_ = State::broken; }

    std::uint64_t imagePixels_ = 0;
    State state_ = State::broken;
    int minimumCodeSize_ = 0;
    unsigned clear_ = 0;
    int codeSize_ = 0;
    unsigned nextFree_ = 0;
    unsigned previous_ = noCode;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    int bytesAfterEnd_ = 0;
    std::uint64_t pixels_ = 0;
    // Each entry is one pixel longer than an earlier one, so no length
    // reaches the table's size.
    std::array<std::uint16_t, tableSize> lengths_{};
};

// A GIF's blocks from the header to the trailer. The footer bytes 00 3B also
// occur inside compressed image data, so only the walk proves where the file
// ends, and each image's code stream is decoded to its end code: noise that
// overwrote the file's tail, or the next file after a cut, breaks the codes
// even where its bytes happen to chain as sub-blocks. Past an unreadable
// block the walk resumes at the first position behind it where a chain of
// data sub-blocks ends with its zero size and the next block's introducer (a
// sub-block is at most 256 bytes, so one begins within that many bytes of the
// block's end), and from where the blocks go on to the trailer or to another
// unreadable block; the code stream the block cut into cannot be checked,
// the later ones are.
class GIFWalk {
public:
    GIFWalk(SourceReads& source, std::uint64_t start, std::int64_t limit)
        : source_(source), start_(start), limit_(limit), reader_(source, start, limit) {}

    struct Result {
        std::optional<std::int64_t> end;           ///< the length including the trailer
        std::optional<std::int64_t> unreadableAt;  ///< the walk stopped at an unreadable byte here
        bool codesBroken = false;                  ///< an image's code stream did not hold
    };

    Result walk() {
        Result result;
        const int screenPacked = byteAt(10);
        if (screenPacked < 0 || byteAt(12) < 0) return stopped(result);
        std::int64_t position = 13 + colourTableBytes(screenPacked);
        for (int resumes = 0;; ++resumes) {
            unreadableAt_.reset();
            codesBroken_ = false;
            const auto end = blocksFrom(position);
            result.codesBroken = result.codesBroken || codesBroken_;
            if (end) {
                result.end = end;
                return result;
            }
            if (!unreadableAt_ || resumes >= maxResumes) return stopped(result);
            const auto stretchEnd = static_cast<std::int64_t>(
                source_.unreadableEnd(start_ + static_cast<std::uint64_t>(*unreadableAt_)) - start_);
            const std::optional<std::int64_t> lostAt = unreadableAt_;
            auto next = resumeAfter(stretchEnd);
            if (!next) {
                // Nothing behind the block checks: the file ends with it.
                unreadableAt_ = lostAt;
                return stopped(result);
            }
            position = *next;
        }
    }

private:
    static constexpr int maxResumes = 64;
    // Decoded pixels are counted, not written: eight cost one byte of work.
    static constexpr std::uint64_t pixelsPerWork = 8;

    Result& stopped(Result& result) {
        result.unreadableAt = unreadableAt_;
        return result;
    }

    static std::int64_t colourTableBytes(int packed) {
        return (packed & 0x80) ? std::int64_t{3} << ((packed & 0x07) + 1) : 0;
    }

    int byteAt(std::int64_t position) {
        const int byte = reader_.at(position);
        if (byte < 0 && position >= 0 && position < limit_ &&
            source_.touchesUnreadable(start_ + static_cast<std::uint64_t>(position), 1))
            unreadableAt_ = position;
        return byte;
    }

    // Data sub-blocks: a size byte, that many bytes, until a zero size.
    std::optional<std::int64_t> skipSubBlocks(std::int64_t position) {
        while (true) {
            const int size = byteAt(position);
            if (size < 0) return std::nullopt;
            position += 1 + size;
            if (size == 0) return position;
        }
    }

    // The image data whose LZW minimum code size byte is at `position`, for
    // an image of `imagePixels`: the position past its sub-blocks, or nullopt
    // where they break. A code stream that does not hold sets `codesBroken_`;
    // the sub-blocks are still followed, so the walk ends where it did
    // without the check.
    std::optional<std::int64_t> imageData(std::int64_t position, std::uint64_t imagePixels) {
        const int minimumCodeSize = byteAt(position);
        if (minimumCodeSize < 1 || minimumCodeSize > 12) return std::nullopt;
        codes_.start(minimumCodeSize, imagePixels);
        std::uint64_t charged = 0;
        ++position;
        while (true) {
            const int size = byteAt(position);
            if (size < 0) return std::nullopt;
            if (size == 0) {
                if (!codes_.holds()) codesBroken_ = true;
                return position + 1;
            }
            if (!codes_.broken()) {
                for (int k = 1; k <= size; ++k) {
                    const int byte = byteAt(position + k);
                    if (byte < 0) return std::nullopt;
                    codes_.feed(static_cast<std::uint8_t>(byte));
                }
                const std::uint64_t work = codes_.pixels() / pixelsPerWork;
                if (!source_.spend(static_cast<std::int64_t>(work - charged))) return std::nullopt;
                charged = work;
            }
            position += 1 + size;
        }
    }

    // From the introducer at `position` to the trailer; the length including
    // it, or nullopt when the structure breaks, runs past the limit or leads
    // into an unreadable block (then `unreadableAt_` says where).
    std::optional<std::int64_t> blocksFrom(std::int64_t position) {
        while (true) {
            const int introducer = byteAt(position);
            if (introducer == 0x3B) return position + 1;
            std::optional<std::int64_t> next;
            if (introducer == 0x21) {
                if (byteAt(position + 1) < 0) return std::nullopt;
                next = skipSubBlocks(position + 2);
            } else if (introducer == 0x2C) {
                std::uint64_t pixels = 1;
                for (const std::int64_t at : {position + 5, position + 7}) {
                    const int low = byteAt(at), high = byteAt(at + 1);
                    if (low < 0 || high < 0) return std::nullopt;
                    pixels *= static_cast<std::uint64_t>(low | high << 8);
                }
                const int packed = byteAt(position + 9);
                if (packed < 0) return std::nullopt;
                next = imageData(position + 10 + colourTableBytes(packed), pixels);
            } else {
                return std::nullopt;
            }
            if (!next) return std::nullopt;
            position = *next;
        }
    }

    // The introducer where the walk goes on past an unreadable stretch that
    // ends at `from`, or nullopt.
    std::optional<std::int64_t> resumeAfter(std::int64_t from) {
        for (std::int64_t candidate = from; candidate < from + 256 && candidate < limit_; ++candidate) {
            unreadableAt_.reset();
            const auto chainEnd = skipSubBlocks(candidate);
            if (!chainEnd) continue;
            const int introducer = byteAt(*chainEnd);
            if (introducer != 0x2C && introducer != 0x21 && introducer != 0x3B) continue;
            // The blocks from there must go on to the trailer or to another
            // unreadable block, which the next resume handles.
            if (blocksFrom(*chainEnd) || unreadableAt_) return chainEnd;
        }
        return std::nullopt;
    }

    SourceReads& source_;
    std::uint64_t start_;
    std::int64_t limit_;
    ForwardReader reader_;
    std::optional<std::int64_t> unreadableAt_;
    bool codesBroken_ = false;
    GIFCodeCheck codes_;
};

}  // namespace

Outcome resolveGIF(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    GIFWalk::Result walk = GIFWalk(in, start, reach).walk();
    if (walk.end) {
        if (*walk.end < spec.minBytes) return rejected();
        // Image data whose codes break was cut or overwritten: the trailer
        // the blocks led to may be a later file's, so the end is only
        // claimed, and a file found inside ends it.
        if (walk.codesBroken) {
            return claimedEnd(*walk.end);
        }
        // Past an unreadable block the file keeps its full length; the block
        // makes it Partial.
        return found(*walk.end, RescueIntegrity::excellent);
    }
    if (walk.unreadableAt) {
        // The blocks lead into an unreadable one, past which they cannot be
        // followed: the GIF ends with it. The footer bytes 00 3B occur in any
        // data, so a pair found past the block would prove nothing.
        const auto stretchEnd =
            static_cast<std::int64_t>(in.unreadableEnd(start + static_cast<std::uint64_t>(*walk.unreadableAt)) - start);
        return found(std::min(reach, stretchEnd), RescueIntegrity::partial);
    }
    Outcome outcome = resolveGeneric(in, spec, start, reach);
    // A footer found by search may sit inside the image data; after image
    // data whose codes break, anywhere.
    if (outcome.integrity == RescueIntegrity::excellent)
        outcome.integrity = walk.codesBroken ? RescueIntegrity::partial : RescueIntegrity::good;
    return outcome;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
