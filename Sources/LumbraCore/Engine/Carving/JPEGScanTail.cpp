// Whether a JPEG's scan goes on past an unreadable stretch in its data (see
// scanGoesOnPastUnreadable in JPEGScanDecode.hpp).

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <unordered_map>

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"
#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"
#include "LumbraCore/Engine/CheckedArithmetic.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// A photo whose scan is decoded again past an unreadable stretch is read
// scan by scan, the largest whole: larger ones are not told.
constexpr std::int64_t mostTailCheckedPhotoBytes = 32 * 1024 * 1024;
// The codes decoded for that, before the stretch and past it, all tries and
// scans together.
constexpr std::int64_t mostTailCheckCodes = 64 * 1024 * 1024;
// A code and the value bits after it take at most 16 + 15 bits: one of the
// first 32 bits after the stretch begins a code, or of the 32 after its
// first byte where that is the zero of a stuffed FF whose FF was lost.
constexpr int tailStartBits = 40;
// The block starts past the stretch remembered, so that tries which fall in
// step with one met before stop there.
constexpr std::size_t mostRememberedBlockStarts = 1u << 18;

// Entropy-coded bytes without their stuffed zeros and fill bytes, in the
// pieces restart markers part; another marker ends them. They are written
// over the bytes they come from (never ahead of them), so that no copy of a
// scan's data is held.
struct Unstuffed {
    std::span<const std::uint8_t> bytes;
    /// Where each piece after the first begins in `bytes`.
    std::vector<std::size_t> starts;
    /// The restart markers met, and the number (0-7) of each: of the last
    /// one where only the last piece is kept.
    std::int64_t restarts = 0;
    std::vector<int> numbers;

    std::size_t pieces() const { return starts.size() + 1; }
    std::span<const std::uint8_t> piece(std::size_t k) const {
        const std::size_t from = k == 0 ? 0 : starts[k - 1];
        const std::size_t to = k < starts.size() ? starts[k] : bytes.size();
        return bytes.subspan(from, to - from);
    }
};

// With `lastPieceOnly`, only the bytes after the last restart marker are
// kept (one piece), and the markers before them counted.
Unstuffed unstuffed(std::span<std::uint8_t> data, bool lastPieceOnly) {
    Unstuffed result;
    std::size_t to = 0;
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (data[k] != 0xFF) {
            data[to++] = data[k];
            continue;
        }
        // An FF as the last byte: what followed it was not read.
        if (k + 1 == data.size()) break;
        const std::uint8_t next = data[k + 1];
        if (next == 0x00) {
            data[to++] = 0xFF;
            ++k;
        } else if (next >= 0xD0 && next <= 0xD7) {
            ++result.restarts;
            if (lastPieceOnly) {
                to = 0;
                result.numbers.assign(1, next - 0xD0);
            } else {
                result.starts.push_back(to);
                result.numbers.push_back(next - 0xD0);
            }
            ++k;
        } else if (next != 0xFF) {
            break;
        }
    }
    result.bytes = data.first(to);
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
    /// The next `count` bits (at most 15) as a number; -1 past the piece's end.
    std::int32_t take(int count) {
        if (size_ - at_ < count) return -1;
        std::int32_t value = 0;
        for (int k = 0; k < count; ++k) value = value << 1 | bit();
        return value;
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

// Counts the blocks a scan's bytes code, before an unreadable stretch and
// after it, or in a whole scan met after it, with plain decoding (a code a
// lookup, a longer one bit by bit): it is asked rarely (a photo listed beside
// a longer copy of its start), and its work, shared by every scan of one
// photo, is bounded by `mostTailCheckCodes`. Sequential scans are decoded, and
// the progressive scans whose codes do not rest on what earlier scans made of
// each coefficient: first scans of the DC or of a band of AC coefficients, and
// refinements of the DC (a bit a block). A refinement of AC coefficients,
// whose codes do, is not told.
class ScanTail {
public:
    ScanTail(const JPEGScanCheck& check, std::int64_t& work) : check_(check), work_(work) {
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
        if (check.progressive_) {
            if (scan.ss == 0) kind_ = scan.ah == 0 ? Kind::dcFirst : Kind::dcRefinement;
            else kind_ = scan.ah == 0 ? Kind::acFirst : Kind::acRefinement;
        }
        dcMost_ = check.precision_ + 3;
        acMost_ = check.precision_ + 2;
    }

    /// Whether the scan's blocks can be counted here.
    bool decodable() const { return kind_ != Kind::acRefinement && !slots_.empty() && slots_.size() <= 10; }
    bool ranOut() const { return work_ > mostTailCheckCodes; }

    /// See scanGoesOnPastUnreadable: `before` the scan's bytes up to the
    /// stretch, `after` those from its end up to the marker that ends the
    /// scan, `listedBits` the bits from the stretch's start up to the listed
    /// file's end marker.
    std::optional<bool> goesOn(std::span<std::uint8_t> before, std::span<std::uint8_t> after,
                               std::vector<std::uint64_t>* masks, std::int64_t listedBits) {
        if (kind_ == Kind::acRefinement) return refinementGoesOn(before, masks, listedBits);
        if (!decodable()) return std::nullopt;
        const auto blocksPerMcu = static_cast<std::int64_t>(slots_.size());
        const auto total = checked::multiply(mcus_, blocksPerMcu);
        if (!total) return std::nullopt;
        const std::int64_t interval = check_.restartInterval_;
        const auto intervalBlocks = checked::multiply(interval, blocksPerMcu);
        if (!intervalBlocks) return std::nullopt;

        // Before the stretch: every restart marker begins the interval after
        // the last one, and the blocks of the last piece are counted.
        const Unstuffed lead = unstuffed(before, true);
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
                std::int64_t blocks = 0;
                const Block got = block(bits, slot, 0, blocks);
                if (got == Block::ranOut) break;
                if (got != Block::whole || (done += blocks) > *total) return std::nullopt;
            }
        }
        if (ranOut()) return std::nullopt;
        // The block under way at the stretch is among those left.
        std::int64_t left = *total - done;

        // After it: pieces after a restart marker begin with an MCU, from
        // their first bit, each a whole interval but the last; their markers
        // are numbered one after the other, and the intervals, with those the
        // stretch held, are no more than the frame has.
        const Unstuffed tail = unstuffed(after, false);
        if (tail.pieces() > 1) {
            if (interval == 0) return false;
            const int lastBefore = lead.numbers.empty() ? 7 : lead.numbers.back();
            const std::int64_t lostIntervals = (tail.numbers.front() - lastBefore - 1 + 16) % 8;
            for (std::size_t k = 1; k < tail.numbers.size(); ++k)
                if (tail.numbers[k] != (tail.numbers[k - 1] + 1) % 8) return false;
            const std::int64_t intervals = (mcus_ + interval - 1) / interval;
            if (lead.restarts + lostIntervals + tail.restarts > intervals - 1) return false;
        }
        for (std::size_t k = 1; k < tail.pieces(); ++k) {
            const std::optional<std::int64_t> blocks = blocksFrom(tail.piece(k), 0, 0, 0, left);
            if (ranOut()) return std::nullopt;
            if (!blocks || (k + 1 < tail.pieces() ? *blocks != *intervalBlocks : *blocks > *intervalBlocks))
                return false;
            left -= *blocks;
        }
        if (left < 0) return false;
        // The first piece ends an interval, where there are.
        std::int64_t firstMost = interval > 0 ? std::min(left, *intervalBlocks) : left;
        // The first piece begins where the stretch left it: inside a code,
        // inside a block, in any block of an MCU. Each try begins at one of
        // the first bits, in one block of the MCU, with a block's first code
        // or with a code of its coefficients at any position (a block that
        // ends with its last coefficient has no end code to stop at).
        const std::span<const std::uint8_t> first = tail.piece(0);
        if (kind_ == Kind::dcRefinement) return 8 * static_cast<std::int64_t>(first.size()) - 7 <= firstMost;
        const std::int64_t starts = std::min<std::int64_t>(tailStartBits, 8 * static_cast<std::int64_t>(first.size()));
        if (starts == 0) return true;
        remembered_.clear();
        const JPEGScanCheck::Scan& scan = check_.scan_;
        const int firstPosition = kind_ == Kind::acFirst ? scan.ss : 1;
        const int lastPosition = kind_ == Kind::acFirst ? scan.se : kind_ == Kind::dcFirst ? 0 : 63;
        for (std::int64_t bit = 0; bit < starts; ++bit)
            for (std::size_t slot = 0; slot < slots_.size(); ++slot)
                for (int from = 0; from <= lastPosition; from = from == 0 ? firstPosition : from + 1) {
                    if (blocksFrom(first, bit, slot, from, firstMost, true)) return true;
                    if (ranOut()) return std::nullopt;
                }
        return false;
    }

    /// Whether a whole scan's data, from its first byte to the marker that
    /// ends it, codes exactly the frame's blocks; nullopt where it cannot be
    /// told.
    std::optional<bool> codesTheFrame(std::span<std::uint8_t> data) {
        if (!decodable()) return std::nullopt;
        const auto blocksPerMcu = static_cast<std::int64_t>(slots_.size());
        const auto total = checked::multiply(mcus_, blocksPerMcu);
        const std::int64_t interval = check_.restartInterval_;
        const auto intervalBlocks = checked::multiply(interval, blocksPerMcu);
        if (!total || !intervalBlocks) return std::nullopt;
        const Unstuffed scan = unstuffed(data, false);
        if (scan.pieces() > 1 && interval == 0) return false;
        std::int64_t left = *total;
        for (std::size_t k = 0; k < scan.pieces(); ++k) {
            if (k > 0 && scan.numbers[k - 1] != static_cast<int>((k - 1) % 8)) return false;
            const std::int64_t most = interval > 0 ? std::min(left, *intervalBlocks) : left;
            std::optional<std::int64_t> blocks;
            if (kind_ == Kind::dcRefinement) {
                // A bit a block, the last byte filled.
                const auto bits = 8 * static_cast<std::int64_t>(scan.piece(k).size());
                if (most <= bits && most > bits - 8) blocks = most;
            } else {
                blocks = blocksFrom(scan.piece(k), 0, 0, 0, most);
            }
            if (ranOut()) return std::nullopt;
            if (!blocks || (k + 1 < scan.pieces() && *blocks != *intervalBlocks)) return false;
            left -= *blocks;
        }
        return left == 0;
    }

    /// Follows a whole scan of a band of AC coefficients, read before the
    /// stretch, into `masks` (by block of its component: the coefficients
    /// made non-zero so far); false where it does not decode to them.
    bool followBand(std::span<std::uint8_t> data, std::vector<std::uint64_t>& masks) {
        if (kind_ != Kind::acFirst && kind_ != Kind::acRefinement) return false;
        if (static_cast<std::int64_t>(masks.size()) != mcus_) return false;
        const Unstuffed scan = unstuffed(data, false);
        const std::int64_t interval = check_.restartInterval_;
        if (scan.pieces() > 1 && interval == 0) return false;
        for (std::size_t k = 0; k < scan.pieces(); ++k) {
            auto first = static_cast<std::int64_t>(k);
            if (k > 0 && !checked::multiply(first, interval)) return false;
            first = k == 0 ? 0 : first * interval;
            if (first > mcus_) return false;
            const std::int64_t last = interval > 0 ? std::min(mcus_, first + interval) : mcus_;
            PieceBits bits(scan.piece(k), 0);
            std::int64_t eobRun = 0;
            for (std::int64_t at = first; at < last;) {
                std::int64_t covered = 1;
                const Block got = kind_ == Kind::acFirst ? block(bits, 0, 0, covered, &masks[static_cast<std::size_t>(at)])
                                                         : refine(bits, masks[static_cast<std::size_t>(at)], eobRun);
                // A block visited is work, however few bits code it.
                ++work_;
                if (got != Block::whole || ranOut()) return false;
                at += covered;
                if (at > last) return false;
            }
        }
        return true;
    }

private:
    enum class Block { whole, broken, ranOut };

    /// A refinement of AC coefficients: its codes rest on the coefficients
    /// earlier scans made non-zero (`masks`), so the bytes after the stretch
    /// cannot be decoded from an unknown block, and nearly any bits decode
    /// as some block's. But each block left takes at least a correction bit
    /// for each coefficient already non-zero: the scan goes on where the
    /// blocks after the one under way need more bits than `listedBits`, as
    /// it cannot have ended where the listed file does. Where it could have,
    /// the bytes after the stretch are not shown to be its own: false.
    std::optional<bool> refinementGoesOn(std::span<std::uint8_t> before, std::vector<std::uint64_t>* masks,
                                         std::int64_t listedBits) {
        if (!masks || static_cast<std::int64_t>(masks->size()) != mcus_ || check_.restartInterval_ != 0)
            return std::nullopt;
        const Unstuffed lead = unstuffed(before, true);
        if (lead.restarts > 0) return std::nullopt;
        std::int64_t done = 0;
        {
            PieceBits bits(lead.piece(0), 0);
            std::int64_t eobRun = 0;
            for (; done < mcus_; ++done) {
                ++work_;
                const Block got = refine(bits, (*masks)[static_cast<std::size_t>(done)], eobRun);
                if (got == Block::ranOut) break;
                if (got != Block::whole) return std::nullopt;
            }
            if (ranOut() || done >= mcus_) return std::nullopt;
        }
        const JPEGScanCheck::Scan& scan = check_.scan_;
        const int band = scan.se - scan.ss + 1;
        const std::uint64_t bandMask = (band == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << band) - 1)) << scan.ss;
        std::int64_t least = 0;
        work_ += mcus_ - done;
        if (ranOut()) return std::nullopt;
        for (std::int64_t at = done + 1; at < mcus_; ++at)
            least += std::popcount((*masks)[static_cast<std::size_t>(at)] & bandMask);
        return least > listedBits;
    }

    /// One block of a refinement of AC coefficients, `mask` its
    /// coefficients already non-zero (those it makes so added), `eobRun` the
    /// blocks left of an end-of-band run.
    Block refine(PieceBits& bits, std::uint64_t& mask, std::int64_t& eobRun) {
        const JPEGScanCheck::Scan& scan = check_.scan_;
        const JPEGScanCheck::Table& ac = check_.acTables_[static_cast<std::size_t>(scan.acTables[0])];
        int k = scan.ss;
        if (eobRun == 0) {
            for (; k <= scan.se; ++k) {
                const int rs = symbol(bits, ac);
                if (rs == -2) return Block::ranOut;
                if (rs < 0) return Block::broken;
                int run = rs >> 4;
                const int size = rs & 15;
                if (size > 1) return Block::broken;
                if (size == 1 && !bits.skip(1)) return Block::ranOut;
                if (size == 0 && run != 15) {
                    eobRun = std::int64_t{1} << run;
                    if (run > 0) {
                        const std::int32_t extra = bits.take(run);
                        if (extra < 0) return Block::ranOut;
                        eobRun += extra;
                    }
                    break;
                }
                for (; k <= scan.se; ++k) {
                    if (mask >> k & 1) {
                        if (!bits.skip(1)) return Block::ranOut;
                    } else if (--run < 0) {
                        break;
                    }
                }
                if (size == 1) {
                    if (k > scan.se) return Block::broken;
                    mask |= std::uint64_t{1} << k;
                }
            }
        }
        if (eobRun > 0) {
            for (; k <= scan.se; ++k)
                if ((mask >> k & 1) && !bits.skip(1)) return Block::ranOut;
            --eobRun;
        }
        return Block::whole;
    }

    enum class Kind { sequential, dcFirst, dcRefinement, acFirst, acRefinement };

    /// The next symbol of `table`: -1 where the bits name no code, -2 where they end first.
    int symbol(PieceBits& bits, const JPEGScanCheck::Table& table) {
        if (++work_ > mostTailCheckCodes) return -1;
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

    /// One block of MCU slot `slot` (and, in a progressive band, the blocks
    /// an end-of-band run after it covers: `blocks` counts them all); from
    /// its first code, or, where `from` is not 0, from the code of its
    /// coefficients at position `from` on.
    Block block(PieceBits& bits, std::size_t slot, int from, std::int64_t& blocks, std::uint64_t* mask = nullptr) {
        blocks = 1;
        const JPEGScanCheck::Scan& scan = check_.scan_;
        const auto k = static_cast<std::size_t>(slots_[slot]);
        if (kind_ == Kind::dcRefinement) return bits.skip(1) ? Block::whole : Block::ranOut;
        if (from == 0 && kind_ != Kind::acFirst) {
            const JPEGScanCheck::Table& dc = check_.dcTables_[static_cast<std::size_t>(scan.dcTables[k])];
            const int size = symbol(bits, dc);
            if (size == -2) return Block::ranOut;
            if (size < 0 || size > dcMost_) return Block::broken;
            if (!bits.skip(size)) return Block::ranOut;
        }
        if (kind_ == Kind::dcFirst) return Block::whole;
        const JPEGScanCheck::Table& ac = check_.acTables_[static_cast<std::size_t>(scan.acTables[k])];
        const int last = kind_ == Kind::acFirst ? scan.se : 63;
        for (int position = from > 0 ? from : kind_ == Kind::acFirst ? scan.ss : 1; position <= last;) {
            const int rs = symbol(bits, ac);
            if (rs == -2) return Block::ranOut;
            if (rs < 0) return Block::broken;
            const int run = rs >> 4;
            const int size = rs & 15;
            if (size == 0) {
                if (run != 15) {
                    // The end of the block, and in a band the blocks of the
                    // run after it.
                    if (kind_ == Kind::acFirst && run > 0) {
                        const std::int32_t extra = bits.take(run);
                        if (extra < 0) return Block::ranOut;
                        blocks = (std::int64_t{1} << run) + extra;
                    }
                    break;
                }
                position += 16;
                if (position > last + 1) return Block::broken;
                continue;
            }
            position += run;
            if (size > acMost_) return Block::broken;
            if (position > last) return Block::broken;
            if (!bits.skip(size)) return Block::ranOut;
            if (mask) *mask |= std::uint64_t{1} << position;
            ++position;
        }
        return Block::whole;
    }

    /// The blocks `piece` codes from bit `bit` on, its first in MCU slot
    /// `slot` (from its coefficient at `from`, where not 0), where they end
    /// with only fill bits after the last block of an MCU and are no more
    /// than `most`; nullopt where not. A try that meets a block start an
    /// earlier one met with no more blocks stops there.
    std::optional<std::int64_t> blocksFrom(std::span<const std::uint8_t> piece, std::int64_t bit, std::size_t slot,
                                           int from, std::int64_t most, bool remember = false) {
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
            if (slot == 0 && bits.onlyFillLeft() && (!firstBlock || from == 0)) return blocks;
            if (blocks >= most) return std::nullopt;
            std::int64_t covered = 0;
            if (block(bits, slot, firstBlock ? from : 0, covered) != Block::whole) return std::nullopt;
            blocks += covered;
            if (blocks > most) return std::nullopt;
            slot = (slot + 1) % slots_.size();
        }
    }

    const JPEGScanCheck& check_;
    /// By block of an MCU: the scan's component it belongs to.
    std::vector<int> slots_;
    std::int64_t mcus_ = 0;
    Kind kind_ = Kind::sequential;
    int dcMost_ = 11;
    int acMost_ = 10;
    std::int64_t& work_;
    std::unordered_map<std::int64_t, std::int64_t> remembered_;
};

namespace {

// What the scans after an unreadable stretch may be. The stretch may have
// held the end of its scan and whole segments after it (tables, a restart
// interval, scans), so a later scan need not follow the last one met: only
// what no lost scan explains is another photo's (a component a sequential
// frame coded again, a coefficient coded again from its first bits or
// refined from bits it was not coded to), and only tables defined after the
// stretch decode.
struct PastTheStretch {
    /// By component and coefficient: the bits it was last coded to, -1 before.
    std::array<std::array<std::int8_t, 64>, 4> coefficientBits{};
    bool progressive = false;
    std::array<bool, 4> dcTablesKnown{};
    std::array<bool, 4> acTablesKnown{};
    bool restartIntervalKnown = false;

    /// Whether a scan with this start-of-scan segment can follow; its
    /// coefficients are taken as coded by it.
    /// `ids`: the frame's components.
    bool allows(const std::vector<std::uint8_t>& ids, const std::vector<std::uint8_t>& bytes) {
        const int count = bytes.size() > 2 ? bytes[2] : 0;
        if (count < 1 || count > 4 || bytes.size() != 6 + 2 * static_cast<std::size_t>(count)) return false;
        const std::size_t tail = 3 + 2 * static_cast<std::size_t>(count);
        const int ss = bytes[tail], se = bytes[tail + 1];
        const int ah = progressive ? bytes[tail + 2] >> 4 : 0, al = progressive ? bytes[tail + 2] & 0x0F : 0;
        if (progressive && (se > 63 || ss > se || (ah != 0 && al != ah - 1))) return false;
        for (int k = 0; k < count; ++k) {
            const auto found = std::find(ids.begin(), ids.end(), bytes[3 + 2 * static_cast<std::size_t>(k)]);
            if (found == ids.end()) return false;
            auto& bits = coefficientBits[static_cast<std::size_t>(found - ids.begin())];
            for (int c = progressive ? ss : 0; c <= (progressive ? se : 63); ++c) {
                std::int8_t& last = bits[static_cast<std::size_t>(c)];
                if (last >= 0 && (ah == 0 || ah > last)) return false;
                last = static_cast<std::int8_t>(progressive ? al : 0);
            }
        }
        return true;
    }

    /// Whether the tables and restart interval the scan now set up uses
    /// were all given after the stretch, or cannot have changed in it.
    /// `dcTables` and `acTables`: the slots of the tables the scan decodes
    /// with, -1 for none; `interval` the restart interval it would be decoded with.
    bool decodesWith(const std::vector<int>& dcTables, const std::vector<int>& acTables, std::int64_t interval,
                     bool restartsMet) const {
        for (const int slot : dcTables)
            if (slot >= 0 && !dcTablesKnown[static_cast<std::size_t>(slot)]) return false;
        for (const int slot : acTables)
            if (slot >= 0 && !acTablesKnown[static_cast<std::size_t>(slot)]) return false;
        return restartIntervalKnown || (interval == 0 && !restartsMet);
    }

    void tablesGiven(const std::vector<std::uint8_t>& bytes) {
        // Each table: its class and slot, 16 counts, the symbols counted.
        for (std::size_t at = 2; at + 17 <= bytes.size();) {
            const int slot = bytes[at] & 0x0F;
            if (slot < 4) ((bytes[at] >> 4) == 0 ? dcTablesKnown : acTablesKnown)[static_cast<std::size_t>(slot)] = true;
            std::size_t symbols = 0;
            for (std::size_t k = 1; k <= 16; ++k) symbols += bytes[at + k];
            at += 17 + symbols;
        }
    }
};

bool holdsRestartMarkers(const std::vector<std::uint8_t>& data) {
    for (std::size_t k = 0; k + 1 < data.size(); ++k)
        if (data[k] == 0xFF && data[k + 1] >= 0xD0 && data[k + 1] <= 0xD7) return true;
    return false;
}

}  // namespace

std::optional<bool> scanGoesOnPastUnreadable(int fd, int blockSize, std::uint64_t start, std::int64_t length,
                                             std::int64_t listedLength) {
    if (length <= 0 || length > mostTailCheckedPhotoBytes) return std::nullopt;
    // The bits from `offset` (inside the photo) up to the end marker of the
    // listed file, were it the photo's.
    auto listedBits = [&](std::uint64_t offset) {
        const auto into = static_cast<std::int64_t>(offset - start);
        return 8 * std::max<std::int64_t>(0, std::min(listedLength, length) - 2 - into);
    };
    SourceReads in(fd, blockSize);
    JPEGScanLog log;
    const std::optional<JPEGWalk> walk = walkJPEG(in, start, length, &log);
    if (!walk || walk->length != length || walk->foundBySearch) return std::nullopt;
    JPEGScanCheck check;
    std::int64_t work = 0;
    // A sequential frame codes each component in one scan.
    std::array<bool, 4> coded{};
    // Once the stretch is met: what its scan's bytes after it showed (where
    // the end marker follows them; else they may be a lost segment's), what
    // may come after it, and whether a scan after it followed.
    std::optional<std::optional<bool>> stretchScan;
    std::optional<PastTheStretch> past;
    bool laterScan = false;
    // By component, for progressive frames: the coefficients its bands made
    // non-zero, block by block (at most `mostRefinedBlocks` blocks in all),
    // while they are known.
    std::array<std::vector<std::uint64_t>, 4> masks;
    std::array<bool, 4> masksKnown{true, true, true, true};
    std::int64_t maskedBlocks = 0;
    for (std::size_t at = 0; at < log.steps.size(); ++at) {
        const JPEGScanLog::Step& step = log.steps[at];
        if (step.dataFrom < 0) {
            if (past) {
                if (!step.segment && JPEGScanCheck::wantsSegment(step.code)) return std::nullopt;
                if (step.code == 0xDA) {
                    // A scan after the stretch that no lost scan explains is another photo's.
                    std::vector<std::uint8_t> ids;
                    for (int c = 0; c < check.componentCount_; ++c)
                        ids.push_back(check.components_[static_cast<std::size_t>(c)].id);
                    if (!past->allows(ids, *step.segment)) return false;
                    laterScan = true;
                }
                if (step.code == 0xC4) past->tablesGiven(*step.segment);
                if (step.code == 0xDD) past->restartIntervalKnown = true;
                // Past the stretch the check keeps the tables and the scan in
                // hand; the order of the scans is judged above.
                check.verdict_ = JPEGScanVerdict::whole;
                check.segment(step.code, step.segment ? &*step.segment : nullptr);
                continue;
            }
            check.segment(step.code, step.segment ? &*step.segment : nullptr);
            if (step.code != 0xDA || check.verdict_ != JPEGScanVerdict::whole || check.progressive_) continue;
            for (int k = 0; k < check.scan_.count; ++k) {
                bool& done = coded[static_cast<std::size_t>(check.scan_.components[static_cast<std::size_t>(k)])];
                if (done) check.verdict_ = JPEGScanVerdict::broken;
                done = true;
            }
            continue;
        }
        // The data up to the FF of the marker that ends it.
        const std::int64_t size = step.dataTo - 2 - step.dataFrom;
        if (size <= 0 || !checked::fitsWithin(step.dataFrom, size, length)) return std::nullopt;
        if (check.verdict_ != JPEGScanVerdict::whole || !check.scan_.decodable) {
            if (past) continue;
            return std::nullopt;
        }
        std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
        const std::uint64_t from = start + static_cast<std::uint64_t>(step.dataFrom);
        const RawSourceReader::RangeRead got =
            RawSourceReader::readAroundBadBlocks(fd, data.data(), size, from, blockSize, UINT64_MAX);
        if (got.bytesPlaced != size) return std::nullopt;
        if (past) {
            // A scan after the stretch, read whole and decoded with tables
            // given after it, codes the frame's blocks.
            const JPEGScanCheck::Scan& scan = check.scan_;
            const bool dcRefinement = check.progressive_ && scan.ss == 0 && scan.ah > 0;
            std::vector<int> dcTables, acTables;
            for (int k = 0; k < scan.count && !dcRefinement; ++k) {
                const auto slot = static_cast<std::size_t>(k);
                dcTables.push_back(!check.progressive_ || scan.ss == 0 ? scan.dcTables[slot] : -1);
                acTables.push_back(!check.progressive_ || scan.ss > 0 ? scan.acTables[slot] : -1);
            }
            if (!got.unreadable.empty() ||
                !past->decodesWith(dcTables, acTables, check.restartInterval_, holdsRestartMarkers(data)))
                continue;
            if (ScanTail(check, work).codesTheFrame(data) == false) return false;
            if (work > mostTailCheckCodes) return std::nullopt;
            continue;
        }
        const auto component = static_cast<std::size_t>(check.scan_.components[0]);
        const bool band = check.progressive_ && check.scan_.ss > 0;
        if (got.unreadable.empty()) {
            // A band read before the stretch: which coefficients it made
            // non-zero, for a refinement the stretch lies in.
            if (!band || !masksKnown[component]) continue;
            if (masks[component].empty()) {
                const JPEGScanCheck::Component& of = check.components_[component];
                const auto blocks = checked::multiply(of.blocksWide, of.blocksHigh);
                maskedBlocks += blocks.value_or(0);
                if (!blocks || maskedBlocks > JPEGScanCheck::mostRefinedBlocks) {
                    masksKnown[component] = false;
                    continue;
                }
                masks[component].assign(static_cast<std::size_t>(*blocks), 0);
            }
            if (!ScanTail(check, work).followBand(data, masks[component])) masksKnown[component] = false;
            if (work > mostTailCheckCodes) return std::nullopt;
            continue;
        }
        // The stretch: adjacent failed blocks joined; one more further on is
        // not told.
        const RawSourceReader::UnreadableRange& bad = got.unreadable.front();
        if (got.unreadable.size() > 1) return std::nullopt;
        const std::uint64_t end = from + static_cast<std::uint64_t>(size);
        const std::uint64_t badFrom = std::max(bad.offset, from);
        const std::uint64_t badTo = std::min(bad.offset + bad.length, end);
        if (badFrom >= badTo) return std::nullopt;
        const auto beforeSize = static_cast<std::size_t>(badFrom - from);
        const auto afterFrom = static_cast<std::size_t>(badTo - from);
        const std::span<std::uint8_t> bytes(data);
        stretchScan = ScanTail(check, work)
                          .goesOn(bytes.first(beforeSize), bytes.subspan(afterFrom),
                                  band && masksKnown[component] && !masks[component].empty() ? &masks[component]
                                                                                            : nullptr,
                                  listedBits(badFrom));
        masks = {};
        if (work > mostTailCheckCodes) return std::nullopt;
        if (at + 1 == log.steps.size()) {
            if (*stretchScan == false) return false;
            continue;
        }
        // Segments follow: the bytes after the stretch may be the rest of one
        // whose marker it held.
        stretchScan = std::optional<bool>();
        past.emplace();
        past->progressive = check.progressive_;
        for (int c = 0; c < check.componentCount_; ++c) {
            auto& bits = past->coefficientBits[static_cast<std::size_t>(c)];
            if (check.progressive_) {
                bits = check.components_[static_cast<std::size_t>(c)].coefficientBits;
            } else {
                bits.fill(coded[static_cast<std::size_t>(c)] ? 0 : -1);
            }
        }
    }
    if (!stretchScan) return std::nullopt;
    // Bytes that go on as the scan up to the end marker, or a scan after the
    // stretch that continues the photo's scans, none of them against it.
    if (*stretchScan == true || laterScan) return true;
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
