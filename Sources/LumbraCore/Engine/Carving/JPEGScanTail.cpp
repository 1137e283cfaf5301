// Whether a JPEG's scan goes on past an unreadable stretch in its data (see
// scanGoesOnPastUnreadable in JPEGScanDecode.hpp).

#include <algorithm>
#include <span>
#include <unordered_map>

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"
#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"
#include "LumbraCore/Engine/CheckedArithmetic.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// A photo whose scan is decoded again past an unreadable stretch is read
// whole: larger ones are not told.
constexpr std::int64_t mostTailCheckedPhotoBytes = 32 * 1024 * 1024;
// The most bytes of scan data past the stretch that are decoded.
constexpr std::size_t mostTailBytes = 1024 * 1024;
// The codes decoded for that, before the stretch and past it, all tries
// together.
constexpr std::int64_t mostTailCheckCodes = 64 * 1024 * 1024;
// A code and the value bits after it take at most 16 + 15 bits: one of the
// first 32 bits after the stretch begins a code, or of the 32 after its
// first byte where that is the zero of a stuffed FF whose FF was lost.
constexpr int tailStartBits = 40;
// The block starts past the stretch remembered, so that tries which fall in
// step with one met before stop there.
constexpr std::size_t mostRememberedBlockStarts = 1u << 18;

// Entropy-coded bytes without their stuffed zeros and fill bytes, in the
// pieces restart markers part; another marker ends them.
struct Unstuffed {
    std::vector<std::uint8_t> bytes;
    /// Where each piece after the first begins in `bytes`.
    std::vector<std::size_t> starts;
    /// The restart markers met.
    std::int64_t restarts = 0;

    std::size_t pieces() const { return starts.size() + 1; }
    std::span<const std::uint8_t> piece(std::size_t k) const {
        const std::size_t from = k == 0 ? 0 : starts[k - 1];
        const std::size_t to = k < starts.size() ? starts[k] : bytes.size();
        return {bytes.data() + from, to - from};
    }
};

// With `lastPieceOnly`, only the bytes after the last restart marker are
// kept (one piece), and the markers before them counted.
Unstuffed unstuffed(const std::uint8_t* data, std::size_t size, bool lastPieceOnly) {
    Unstuffed result;
    result.bytes.reserve(size);
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] != 0xFF) {
            result.bytes.push_back(data[k]);
            continue;
        }
        // An FF as the last byte: what followed it was not read.
        if (k + 1 == size) break;
        const std::uint8_t next = data[k + 1];
        if (next == 0x00) {
            result.bytes.push_back(0xFF);
            ++k;
        } else if (next >= 0xD0 && next <= 0xD7) {
            ++result.restarts;
            if (lastPieceOnly) result.bytes.clear();
            else result.starts.push_back(result.bytes.size());
            ++k;
        } else if (next != 0xFF) {
            break;
        }
    }
    return result;
}

// The bits of one piece, most significant first.
class PieceBits {
public:
    PieceBits(std::span<const std::uint8_t> bytes, std::int64_t from)
        : bytes_(bytes), at_(from), size_(8 * static_cast<std::int64_t>(bytes.size())) {}

    std::int64_t at() const { return at_; }
    /// The next bit, -1 past the piece's end.
    int bit() {
        if (at_ >= size_) return -1;
        const int value = bytes_[static_cast<std::size_t>(at_ >> 3)] >> (7 - (at_ & 7)) & 1;
        ++at_;
        return value;
    }
    /// The next `count` bits (at most 16), zeros past the piece's end.
    std::uint32_t peek(int count) const {
        const auto first = static_cast<std::size_t>(at_ >> 3);
        std::uint32_t word = 0;
        for (std::size_t k = first; k < first + 3; ++k) word = word << 8 | (k < bytes_.size() ? bytes_[k] : 0u);
        return word >> (24 - (at_ & 7) - count) & ((1u << count) - 1);
    }
    bool skip(int bits) {
        if (size_ - at_ < bits) return false;
        at_ += bits;
        return true;
    }
    /// Whether only the bits that fill the last code's byte are left, or
    /// zero bytes after them (see `onlyFillLeft` of the scan decoding).
    bool onlyFillLeft() const {
        if (size_ - at_ < 8) return true;
        const std::size_t from = static_cast<std::size_t>((at_ + 7) / 8);
        if (bytes_.size() - from > static_cast<std::size_t>(JPEGScanCheck::zeroBytesBeforeEnd)) return false;
        return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.end(),
                           [](std::uint8_t byte) { return byte == 0; });
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::int64_t at_;
    std::int64_t size_;
};

}  // namespace

// Counts the blocks a sequential scan's bytes code, before an unreadable
// stretch and after it, with plain decoding (a code a lookup, a longer one
// bit by bit): it is asked rarely (a photo listed beside a longer copy of its
// start), and its work is bounded by `mostTailCheckCodes`.
class ScanTail {
public:
    explicit ScanTail(const JPEGScanCheck& check) : check_(check) {
        const JPEGScanCheck::Scan& scan = check.scan_;
        if (scan.count > 1) {
            for (int k = 0; k < scan.count; ++k) {
                const JPEGScanCheck::Component& component =
                    check.components_[static_cast<std::size_t>(scan.components[static_cast<std::size_t>(k)])];
                for (int b = 0; b < component.h * component.v; ++b) slots_.push_back(k);
            }
            mcus_ = check.mcusWide_ * check.mcusHigh_;
        } else {
            const JPEGScanCheck::Component& component =
                check.components_[static_cast<std::size_t>(scan.components[0])];
            slots_.push_back(0);
            mcus_ = component.blocksWide * component.blocksHigh;
        }
        dcMost_ = check.precision_ + 3;
        acMost_ = check.precision_ + 2;
    }

    /// See scanGoesOnPastUnreadable: `before` the scan's bytes up to the
    /// stretch, `after` those from its end up to the marker that ends the scan.
    std::optional<bool> goesOn(const std::uint8_t* before, std::size_t beforeSize, const std::uint8_t* after,
                               std::size_t afterSize) {
        const auto blocksPerMcu = static_cast<std::int64_t>(slots_.size());
        if (slots_.empty() || slots_.size() > 10) return std::nullopt;
        const auto total = checked::multiply(mcus_, blocksPerMcu);
        if (!total) return std::nullopt;
        const std::int64_t interval = check_.restartInterval_;
        const auto intervalBlocks = checked::multiply(interval, blocksPerMcu);
        if (!intervalBlocks) return std::nullopt;

        // Before the stretch: every restart marker begins the interval after
        // the last one, and the blocks of the last piece are counted.
        const Unstuffed lead = unstuffed(before, beforeSize, true);
        std::int64_t done = 0;
        if (lead.restarts > 0) {
            if (interval == 0) return std::nullopt;
            const auto intervals = checked::multiply(lead.restarts, *intervalBlocks);
            if (!intervals || *intervals > *total) return std::nullopt;
            done = *intervals;
        }
        {
            PieceBits bits(lead.piece(0), 0);
            for (std::size_t slot = 0;; slot = (slot + 1) % slots_.size()) {
                const Block got = block(bits, slot, false);
                if (got == Block::ranOut) break;
                if (got != Block::whole || ++done > *total) return std::nullopt;
            }
        }
        if (workRanOut_) return std::nullopt;
        // The block under way at the stretch is among those left.
        std::int64_t left = *total - done;

        // After it: pieces after a restart marker begin with an MCU, from
        // their first bit, each a whole interval but the last.
        if (afterSize > mostTailBytes) return std::nullopt;
        const Unstuffed tail = unstuffed(after, afterSize, false);
        if (tail.pieces() > 1 && interval == 0) return false;
        for (std::size_t k = 1; k < tail.pieces(); ++k) {
            const std::optional<std::int64_t> blocks = blocksFrom(tail.piece(k), 0, 0, false, left);
            if (workRanOut_) return std::nullopt;
            if (!blocks || (k + 1 < tail.pieces() ? *blocks != *intervalBlocks : *blocks > *intervalBlocks))
                return false;
            left -= *blocks;
        }
        if (left < 0) return false;
        // The first piece begins where the stretch left it: inside a code,
        // inside a block, in any block of an MCU. Each try begins at one of
        // the first bits, in one block of the MCU, with a block's first code
        // or with its coefficients.
        const std::span<const std::uint8_t> first = tail.piece(0);
        const std::int64_t starts = std::min<std::int64_t>(tailStartBits, 8 * static_cast<std::int64_t>(first.size()));
        if (starts == 0) return true;
        remembered_.clear();
        for (std::int64_t bit = 0; bit < starts; ++bit)
            for (std::size_t slot = 0; slot < slots_.size(); ++slot)
                for (const bool inside : {true, false}) {
                    if (blocksFrom(first, bit, slot, inside, left, true)) return true;
                    if (workRanOut_) return std::nullopt;
                }
        return false;
    }

private:
    enum class Block { whole, broken, ranOut };

    /// The next symbol of `table`: -1 where the bits name no code, -2 where they end first.
    int symbol(PieceBits& bits, const JPEGScanCheck::Table& table) {
        if (++work_ > mostTailCheckCodes) {
            workRanOut_ = true;
            return -1;
        }
        // Codes up to the lookahead's length by one lookup.
        if (const std::uint16_t entry = table.fast[bits.peek(JPEGScanCheck::lookaheadBits)]; entry != 0)
            return bits.skip(entry >> 8) ? entry & 0xFF : -2;
        std::int32_t code = 0;
        for (int length = 1; length <= 16; ++length) {
            const int bit = bits.bit();
            if (bit < 0) return -2;
            code = code << 1 | bit;
            if (code <= table.largest[static_cast<std::size_t>(length)]) {
                const std::int32_t index = code + table.offset[static_cast<std::size_t>(length)];
                if (index < 0 || index > 255) return -1;
                return table.symbols[static_cast<std::size_t>(index)];
            }
        }
        return -1;
    }

    /// One block of MCU slot `slot`; `inside`: from one of its coefficients
    /// on, the position unknown, so that it ends at its end of block or
    /// wherever its coefficients would pass the last.
    Block block(PieceBits& bits, std::size_t slot, bool inside) {
        const JPEGScanCheck::Scan& scan = check_.scan_;
        const auto k = static_cast<std::size_t>(slots_[slot]);
        const JPEGScanCheck::Table& dc = check_.dcTables_[static_cast<std::size_t>(scan.dcTables[k])];
        const JPEGScanCheck::Table& ac = check_.acTables_[static_cast<std::size_t>(scan.acTables[k])];
        if (!inside) {
            const int size = symbol(bits, dc);
            if (size == -2) return Block::ranOut;
            if (size < 0 || size > dcMost_) return Block::broken;
            if (!bits.skip(size)) return Block::ranOut;
        }
        for (int position = 1; position < 64;) {
            const int rs = symbol(bits, ac);
            if (rs == -2) return Block::ranOut;
            if (rs < 0) return Block::broken;
            const int run = rs >> 4;
            const int size = rs & 15;
            if (size == 0) {
                if (run != 15) break;
                position += 16;
                if (position > 64) return inside ? Block::whole : Block::broken;
                continue;
            }
            position += run;
            if (size > acMost_) return Block::broken;
            if (position > 63) return inside ? Block::whole : Block::broken;
            if (!bits.skip(size)) return Block::ranOut;
            ++position;
        }
        return Block::whole;
    }

    /// The blocks `piece` codes from bit `bit` on, its first in MCU slot
    /// `slot`, where they end with only fill bits after the last block of an
    /// MCU and are no more than `most`; nullopt where not. A try that meets a
    /// block start an earlier one met with no more blocks stops there.
    std::optional<std::int64_t> blocksFrom(std::span<const std::uint8_t> piece, std::int64_t bit, std::size_t slot,
                                           bool inside, std::int64_t most, bool remember = false) {
        PieceBits bits(piece, bit);
        std::int64_t blocks = 0;
        for (bool firstBlock = true;; firstBlock = false) {
            if (!firstBlock && remember && remembered_.size() < mostRememberedBlockStarts) {
                const std::int64_t key = bits.at() * 16 + static_cast<std::int64_t>(slot);
                const auto [seen, added] = remembered_.try_emplace(key, blocks);
                if (!added) {
                    if (seen->second <= blocks) return std::nullopt;
                    seen->second = blocks;
                }
            }
            if (slot == 0 && bits.onlyFillLeft() && (!firstBlock || !inside)) return blocks;
            if (blocks >= most) return std::nullopt;
            if (block(bits, slot, firstBlock && inside) != Block::whole) return std::nullopt;
            ++blocks;
            slot = (slot + 1) % slots_.size();
        }
    }

    const JPEGScanCheck& check_;
    /// By block of an MCU: the scan's component it belongs to.
    std::vector<int> slots_;
    std::int64_t mcus_ = 0;
    int dcMost_ = 11;
    int acMost_ = 10;
    std::int64_t work_ = 0;
    bool workRanOut_ = false;
    std::unordered_map<std::int64_t, std::int64_t> remembered_;
};

std::optional<bool> scanGoesOnPastUnreadable(int fd, int blockSize, std::uint64_t start, std::int64_t length) {
    if (length <= 0 || length > mostTailCheckedPhotoBytes) return std::nullopt;
    SourceReads in(fd, blockSize);
    JPEGScanLog log;
    const std::optional<JPEGWalk> walk = walkJPEG(in, start, length, &log);
    if (!walk || walk->length != length || walk->foundBySearch) return std::nullopt;
    JPEGScanCheck check;
    for (std::size_t at = 0; at < log.steps.size(); ++at) {
        const JPEGScanLog::Step& step = log.steps[at];
        if (step.dataFrom < 0) {
            check.segment(step.code, step.segment ? &*step.segment : nullptr);
            continue;
        }
        // The data up to the FF of the marker that ends it.
        const std::int64_t size = step.dataTo - 2 - step.dataFrom;
        if (size <= 0 || !checked::fitsWithin(step.dataFrom, size, length)) return std::nullopt;
        std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
        const std::uint64_t from = start + static_cast<std::uint64_t>(step.dataFrom);
        const RawSourceReader::RangeRead got =
            RawSourceReader::readAroundBadBlocks(fd, data.data(), size, from, blockSize, UINT64_MAX);
        if (got.bytesPlaced != size) return std::nullopt;
        if (got.unreadable.empty()) continue;
        if (check.verdict_ != JPEGScanVerdict::whole || check.progressive_ || !check.scan_.decodable ||
            at + 1 != log.steps.size())
            return std::nullopt;
        // The stretch: adjacent failed blocks joined; one more further on is
        // not told.
        const RawSourceReader::UnreadableRange& bad = got.unreadable.front();
        if (got.unreadable.size() > 1) return std::nullopt;
        const std::uint64_t end = from + static_cast<std::uint64_t>(size);
        const std::uint64_t badFrom = std::max(bad.offset, from);
        const std::uint64_t badTo = std::min(bad.offset + bad.length, end);
        if (badFrom >= badTo) return std::nullopt;
        const std::size_t beforeSize = static_cast<std::size_t>(badFrom - from);
        const std::size_t afterFrom = static_cast<std::size_t>(badTo - from);
        return ScanTail(check).goesOn(data.data(), beforeSize, data.data() + afterFrom, data.size() - afterFrom);
    }
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
