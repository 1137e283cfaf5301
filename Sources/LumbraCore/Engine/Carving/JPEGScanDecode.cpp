#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

std::atomic<bool> plainDecodingForced{false};
std::atomic<bool> pairedDecoding{true};

// Whether the processor runs its bit deposit in microcode: AMD's (and
// Hygon's, of the same design) before family 25 take up to hundreds of
// cycles for one, where counting set bits takes a few. The vendor and
// family come from the processor itself; nothing else here asks.
bool depositIsMicrocoded() {
#if defined(__x86_64__) && defined(__GNUC__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    if (std::strcmp(vendor, "AuthenticAMD") != 0 && std::strcmp(vendor, "HygonGenuine") != 0) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    unsigned family = (a >> 8) & 0xF;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    return family < 25;
#else
    return false;
#endif
}
// Read in the hottest loops: a plain value, set once at start (and by the
// hook for benchmarks while nothing decodes).
bool depositWithoutInstruction = depositIsMicrocoded();

constexpr std::int64_t readBytes = 256 * KiB;
constexpr std::int64_t firstReadBytes = 16 * KiB;
// The most scans of a photo decoded together.
constexpr std::size_t mostScansDecodedTogether = 8;
// The fewest blocks a photo must have for its scans to be decoded together:
// in smaller ones, what setting the lanes up takes (a copy of the tables for
// each scan, a read buffer each) costs more than they save. A progressive
// photo of 1200 x 900 gains with 4:4:4 sampling (51,000 blocks) and loses
// with 4:2:0 (25,000).
constexpr std::int64_t fewestBlocksDecodedTogether = 40'000;
// How many MCUs are decoded between two charges to the budget.
constexpr std::int64_t mcusPerCharge = 4096;

bool isStartOfFrame(std::uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// The set bits of a mask, in registers: without a popcount instruction in the
// target, std::popcount is a library call, and refinement scans count bits
// for every block.
template <bool HardwareBits = false>
[[gnu::always_inline]] inline int bitCount(std::uint64_t x) {
    if constexpr (HardwareBits) return std::popcount(x);
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// By k * 256 + byte: where the byte's set bit after its first k set bits is.
constexpr auto setBitInByte = [] {
    std::array<std::uint8_t, 8 * 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned rest = byte;
        for (unsigned k = 0; k < 8; ++k) {
            table[k * 256 + byte] = static_cast<std::uint8_t>(rest == 0 ? 8 : std::countr_zero(rest));
            rest &= rest == 0 ? 0 : rest - 1;
        }
    }
    return table;
}();

// The set bits of one mask, ready for asking where the one after the first
// `n` of them is: the running count of set bits up to each of its bytes,
// computed once, answers each question with a few operations.
class SetBits {
public:
    [[gnu::always_inline]] explicit SetBits(std::uint64_t x) : x_(x) {
        std::uint64_t counts = x - ((x >> 1) & 0x5555555555555555ULL);
        counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
        counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
        // Byte i: the set bits in bytes 0...i, at most 64.
        upTo_ = counts * ones;
    }
    /// Where the set bit after the first `n` (at most 126) is, 64 when there are no more than `n`.
    [[gnu::always_inline]] int after(int n) const {
        // Bytes whose count reaches n + 1 get their top bit.
        const std::uint64_t reached =
            ((upTo_ | 0x8080808080808080ULL) - static_cast<std::uint64_t>(n + 1) * ones) & 0x8080808080808080ULL;
        if (reached == 0) return 64;
        const int shift = std::countr_zero(reached) & ~7;
        // The set bits in the bytes before that one.
        const int before = static_cast<int>(((upTo_ << 8) >> shift) & 0xFF);
        const unsigned byte = static_cast<unsigned>(x_ >> shift) & 0xFF;
        return shift + setBitInByte[static_cast<std::size_t>(n - before) * 256 + byte];
    }

private:
    static constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint64_t x_;
    std::uint64_t upTo_;
};

// The set bit of `x` after its first `n`, alone, given `nth` = 1 << n (0 for
// an n past 63); 0 when there are no more than `n`: one bit deposit. Only
// for processors with BMI2 (the instruction is written out, so that the
// build for any x86-64 holds it unused). Where the deposit is microcoded the
// set bits are counted a byte at a time instead, in a constant number of
// steps: a loop over the run's bits costs a mispredicted branch per code.
[[gnu::always_inline]] inline std::uint64_t nthSetBitOf(std::uint64_t x, std::uint64_t nth) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (depositWithoutInstruction) {
        if (nth == 0) return 0;
        const int at = SetBits(x).after(std::countr_zero(nth));
        return at > 63 ? 0 : std::uint64_t{1} << at;
    }
    std::uint64_t bit;
    asm("pdep %2, %1, %0" : "=r"(bit) : "r"(nth), "rm"(x));
    return bit;
#else
    (void)x;
    (void)nth;
    return 0;
#endif
}
// Where that bit is, 64 when there is none.
[[gnu::always_inline]] inline int nthSetBitByDeposit(std::uint64_t x, std::uint64_t nth) {
    return std::countr_zero(nthSetBitOf(x, nth));
}

// A lookahead step: the bits the code and its value take, and how far an AC
// symbol moves in the block (its zeros and its coefficient, or the sixteen
// zeros of ZRL), or that it ends the block.
namespace step {
constexpr unsigned bitsMask = 0x1F;
constexpr unsigned advanceShift = 5;
constexpr unsigned advanceMask = 0x1F;
constexpr unsigned endOfBlock = 1u << 10;
constexpr unsigned zeroRun = 1u << 11;
// Sizes past these (12-bit samples) take the general decoding.
constexpr int largestDCSize = 11;
constexpr int largestACSize = 10;
}  // namespace step

// A code of a refinement scan: its run in the low six bits (so that a shift
// by the whole step is a shift by the run: shifts take their count's low six
// bits), whether it brings a coefficient or ends the band (ZRL does
// neither), and the bits it and its new coefficient's sign take.
namespace refinement {
constexpr unsigned runMask = 0x0F;
constexpr unsigned endOfBand = 1u << 6;
constexpr unsigned coefficient = 1u << 7;
constexpr unsigned bitsShift = 8;
constexpr unsigned bitsMask = 0x1F;
}  // namespace refinement

/// The refinement step of a code `length` bits long for `rs`; 0 for a
/// coefficient size a refinement cannot have.
constexpr unsigned refinementStep(unsigned length, unsigned rs) {
    const unsigned run = rs >> 4;
    const unsigned size = rs & 15;
    if (size == 1) return (length + 1) << refinement::bitsShift | refinement::coefficient | run;
    if (size != 0) return 0;
    return length << refinement::bitsShift | (run == 15 ? 0 : refinement::endOfBand) | run;
}

// The AC steps of a sequential block one lookahead takes: two where both
// codes fit it, else one. The bits they take, how far they move in the block
// together, or that the last ends it.
namespace blockStep {
constexpr unsigned bitsMask = 0x1F;
constexpr unsigned endOfBlock = 1u << 5;
constexpr unsigned advanceShift = 8;
}  // namespace blockStep

// The steps of a first band's blocks: the bits one or two codes take, how
// far each moves (its run and its coefficient; 0 for none), and whether the
// block ends after them.
namespace bandStep {
constexpr unsigned bitsMask = 0x1F;
constexpr unsigned endOfBlock = 1u << 5;
constexpr unsigned firstShift = 6;
constexpr unsigned secondShift = 11;
constexpr unsigned advanceMask = 0x1F;
}  // namespace bandStep

// The tables a scan uses where no DHT segment defined the slot it names:
// the typical tables of the JPEG standard (luminance in slot 0, chrominance
// in slot 1), which Motion-JPEG frames and the snapshots of webcams and IP
// cameras leave out and every decoder supplies. Each is a DHT segment of
// one table, length field first.
std::vector<std::uint8_t> standardTableSegment(int tableClass, int slot) {
    static constexpr std::uint8_t dcCounts[2][16] = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                                     {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}};
    static constexpr std::uint8_t acCounts[2][16] = {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
                                                     {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
    // The AC symbols: a run of zeros and a size each; past the common ones
    // listed first, every other run (0...15) and size (1...10), in order.
    static constexpr std::uint8_t acFirst[2][43] = {
        {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
         0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1,
         0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19},
        {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
         0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09,
         0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1}};
    std::vector<std::uint8_t> symbols;
    if (tableClass == 0) {
        for (std::uint8_t size = 0; size <= 11; ++size) symbols.push_back(size);
    } else {
        symbols.assign(acFirst[slot], acFirst[slot] + 43);
        // The rest, in order, leaving out what the first ones hold.
        for (unsigned run = 0; run < 16; ++run)
            for (unsigned size = 1; size <= 10; ++size) {
                const auto symbol = static_cast<std::uint8_t>(run << 4 | size);
                if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.push_back(symbol);
            }
    }
    const std::uint8_t* counts = tableClass == 0 ? dcCounts[slot] : acCounts[slot];
    const std::size_t length = 2 + 1 + 16 + symbols.size();
    std::vector<std::uint8_t> segment(length);
    segment[0] = static_cast<std::uint8_t>(length >> 8);
    segment[1] = static_cast<std::uint8_t>(length & 0xFF);
    segment[2] = static_cast<std::uint8_t>(tableClass << 4 | slot);
    std::copy_n(counts, 16, segment.begin() + 3);
    std::copy(symbols.begin(), symbols.end(), segment.begin() + 19);
    return segment;
}

}  // namespace

// Reads one scan's entropy-coded data into a 64-bit buffer, most significant
// bit first, dropping stuffed zeros and fill bytes, and decodes its codes.
// It stops loading at the first marker; bits asked for past it are zeros,
// counted, so a scan that needed more bits than its data holds is known.
class ScanDecoder {
public:
    ScanDecoder(JPEGScanCheck& check, SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t limit)
        : check_(check),
          in_(in),
          start_(start),
          limit_(limit),
          bufferBytes_(std::max<std::int64_t>(in.bufferFor(readBytes), 2)),
          nextReadBytes_(std::min(bufferBytes_, firstReadBytes)),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bufferBytes_))),
          bufferStart_(from) {}

    /// Decodes the scan when it can, then finds the marker that ends it.
    std::optional<JPEGScanCheck::DataEnd> run() {
        if (check_.verdict_ == JPEGScanCheck::Verdict::whole && check_.scan_.decodable) {
            const JPEGScanCheck::Verdict verdict = decodeScan();
            if (verdict != JPEGScanCheck::Verdict::whole) check_.giveUp(verdict);
        }
        auto end = findMarker();
        // What the last read placed past the marker is the next segment's,
        // which the walk reads itself: it is not this scan's work.
        const std::int64_t usedTo = end ? end->marker + 2 : bufferStart_ + bufferLength_;
        in_.refund(bufferStart_ + bufferLength_ - usedTo);
        return end;
    }

    /// Where the logged scan whose data is `log.steps[at]` refines one
    /// component and the next scans each another, with only tables and their
    /// headers between them: decodes them together, with the segments
    /// between, and moves `at` to the last one's data. What the check then
    /// holds is what decoding them one after the other gives, the work done
    /// included. False, with nothing changed, where no two can be decoded so.
    static bool decodeWithNextScans(JPEGScanCheck& check, SourceReads& in, int fd, int blockSize,
                                   std::uint64_t start, const JPEGScanLog& log,
                                   const std::vector<RawSourceReader::UnreadableRange>& known, std::size_t& at,
                                   int& together);

private:
    using Verdict = JPEGScanCheck::Verdict;
    using Table = JPEGScanCheck::Table;
    static constexpr int lookahead = JPEGScanCheck::lookaheadBits;

    // Bytes -------------------------------------------------------------

    /// At least two bytes from `position_` on in the buffer, unless the data
    /// ends first; false when not even one is left.
    bool ensureTwo() {
        if (bufferLength_ - position_ >= 2) return true;
        if (sourceEnded_) return bufferLength_ - position_ >= 1;
        const std::int64_t from = bufferStart_ + position_;
        // Reads grow from a small first one: a short scan costs a short read.
        const std::int64_t want = std::min(nextReadBytes_, limit_ - from);
        nextReadBytes_ = std::min(bufferBytes_, nextReadBytes_ * 2);
        std::int64_t got = 0;
        if (want > 0) {
            got = std::max<std::int64_t>(0, in_.read(buffer_.get(), want, start_ + static_cast<std::uint64_t>(from)));
            if (in_.touchesUnreadable(start_ + static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(got)))
                metUnreadable_ = true;
        }
        bufferStart_ = from;
        position_ = 0;
        bufferLength_ = got;
        if (got < want || want <= 0 || from + got >= limit_) sourceEnded_ = true;
        return bufferLength_ >= 1;
    }

    void push(std::uint8_t byte) {
        bits_ |= static_cast<std::uint64_t>(byte) << (56 - count_);
        count_ += 8;
    }

    /// Loads bytes until more than 56 bits are held or a marker (or the
    /// data's end) is met; past it, zeros.
    void fill() {
        while (count_ <= 56) {
            if (stopped_) {
                count_ += 8;
                padded_ += 8;
                continue;
            }
            if (bufferLength_ - position_ >= 9) {
                std::uint64_t word;
                std::memcpy(&word, buffer_.get() + position_, 8);
                word = __builtin_bswap64(word);
                const std::uint64_t inverted = ~word;
                // No FF among the eight bytes: take as many whole ones as fit.
                if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
                    const int take = (64 - count_) >> 3;
                    bits_ |= take == 8 ? word : (word >> (64 - 8 * take)) << (64 - count_ - 8 * take);
                    count_ += 8 * take;
                    position_ += take;
                    continue;
                }
            } else if (!ensureTwo()) {
                stopped_ = true;
                continue;
            }
            const std::uint8_t byte = buffer_[static_cast<std::size_t>(position_)];
            if (byte != 0xFF) {
                ++position_;
                push(byte);
                continue;
            }
            if (bufferLength_ - position_ < 2) {
                // An FF as the data's last byte: no marker follows.
                stopped_ = true;
                continue;
            }
            const std::uint8_t next = buffer_[static_cast<std::size_t>(position_ + 1)];
            if (next == 0x00) {
                position_ += 2;
                push(0xFF);
            } else if (next == 0xFF) {
                ++position_;
            } else {
                stopped_ = true;
                atMarker_ = true;
            }
        }
    }

    /// The common refill, inline: eight bytes with no FF among them, into a
    /// bit buffer held in registers. False where `fill` must look at the bytes.
    [[gnu::always_inline]] bool quickFill(std::uint64_t& bits, int& count) {
        return quickFillAt(buffer_.get(), quickLastByte(), position_, bits, count);
    }
    /// The last position from which `quickFillAt` may load eight bytes; -1 once loading stopped.
    std::int64_t quickLastByte() const { return stopped_ ? -1 : bufferLength_ - 9; }
    /// The eight bytes at `at` as one big-endian word; false when one of them is FF.
    [[gnu::always_inline]] static bool wordWithoutFF(const std::uint8_t* data, std::int64_t at, std::uint64_t& word) {
        std::memcpy(&word, data + at, 8);
        word = __builtin_bswap64(word);
        const std::uint64_t inverted = ~word;
        return ((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0;
    }
    /// `quickFill` for a decoding that holds the read position in registers too.
    [[gnu::always_inline]] static bool quickFillAt(const std::uint8_t* data, std::int64_t quickLast, std::int64_t& at,
                                                   std::uint64_t& bits, int& count) {
        std::uint64_t word;
        if (at > quickLast || !wordWithoutFF(data, at, word)) return false;
        const int take = (64 - count) >> 3;
        bits |= take == 8 ? word : (word >> (64 - 8 * take)) << (64 - count - 8 * take);
        count += 8 * take;
        at += take;
        return true;
    }
    [[gnu::always_inline]] void need(int bits) {
        if (count_ < bits && !quickFill(bits_, count_)) fill();
    }
    /// Drops `bits` (at most 32) bits.
    void skip(int bits) {
        bits_ <<= bits;
        count_ -= bits;
    }
    std::uint32_t take(int bits) {
        if (bits == 0) return 0;
        const auto value = static_cast<std::uint32_t>(bits_ >> (64 - bits));
        skip(bits);
        return value;
    }
    /// Drops `bits` bits, any number, loading as it goes.
    void drop(std::int64_t bits) {
        while (bits > 0) {
            if (count_ == 0 || (count_ < bits && count_ <= 56)) fill();
            const int piece = static_cast<int>(std::min<std::int64_t>({bits, count_, 32}));
            skip(piece);
            bits -= piece;
        }
    }
    /// Whether bits past the data were used: the scan held fewer codes than it needed.
    bool overran() const { return count_ < padded_; }
    /// At the marker after the scan's last block: whether what is left is
    /// only the bits that fill the last code's byte, or, before the end
    /// marker, zero bytes after them (encoders pad so, and decoders read on
    /// over them).
    bool onlyFillLeft() const {
        const int left = count_ - padded_;
        if (left < 8) return true;
        const int zeroBytes = left / 8;
        if (zeroBytes > JPEGScanCheck::zeroBytesBeforeEnd || buffer_[static_cast<std::size_t>(position_ + 1)] != 0xD9)
            return false;
        return (bits_ << (left % 8)) >> (64 - 8 * zeroBytes) == 0;
    }

    /// The next symbol of `table`, or -1 when the bits name no code. Needs 16 bits held.
    [[gnu::always_inline]] int decode(const Table& table) {
        const std::uint16_t entry = table.fast[static_cast<std::size_t>(bits_ >> (64 - lookahead))];
        if (entry != 0) {
            skip(entry >> 8);
            return entry & 0xFF;
        }
        for (int length = lookahead + 1; length <= 16; ++length) {
            const auto code = static_cast<std::int32_t>(bits_ >> (64 - length));
            if (code <= table.largest[static_cast<std::size_t>(length)]) {
                const std::int32_t index = code + table.offset[static_cast<std::size_t>(length)];
                if (index < 0 || index > 255) return -1;
                skip(length);
                return table.symbols[static_cast<std::size_t>(index)];
            }
        }
        return -1;
    }

    /// The bit buffer and the read position, copied for one block's decoding
    /// so that they stay in registers: `sync` hands them back before a call
    /// that reads the members, `reload` takes them again after it.
    struct HeldBits {
        ScanDecoder* decoder;
        const std::uint8_t* data;
        std::uint64_t bits;
        int count;
        std::int64_t at;
        std::int64_t quickLast;

        [[gnu::always_inline]] explicit HeldBits(ScanDecoder& owner)
            : decoder(&owner),
              data(owner.buffer_.get()),
              bits(owner.bits_),
              count(owner.count_),
              at(owner.position_),
              quickLast(owner.quickLastByte()) {}
        [[gnu::always_inline]] void sync() {
            decoder->bits_ = bits;
            decoder->count_ = count;
            decoder->position_ = at;
        }
        [[gnu::always_inline]] void reload() {
            bits = decoder->bits_;
            count = decoder->count_;
            at = decoder->position_;
            quickLast = decoder->quickLastByte();
        }
        /// At least 32 bits held where the data has them: eight bytes at a time
        /// where none is FF, through `fill` where one is.
        [[gnu::always_inline]] void refill() {
            if (count < 32 && !quickFillAt(data, quickLast, at, bits, count)) {
                sync();
                decoder->fill();
                reload();
            }
        }
        /// `refill` without asking first whether bits are needed: where the
        /// next eight bytes hold no FF, the buffer is topped up from them, the
        /// leading bits of the byte that does not fit whole placed below the
        /// held ones (the next load places the same bits there again).
        [[gnu::always_inline]] void topUp() {
            if (at <= quickLast && count < 64) [[likely]] {
                std::uint64_t word;
                if (wordWithoutFF(data, at, word)) [[likely]] {
                    bits |= word >> count;
                    at += (63 - count) >> 3;
                    count |= 56;
                    return;
                }
            }
            refill();
        }
        /// Drops `n` bits (any number), leaving at least `keep` (at most 32)
        /// held where the data has them: in registers where that many more
        /// are held, else through the decoder.
        [[gnu::always_inline]] void dropKeeping(int n, int keep) {
            if (n <= count - keep) [[likely]] {
                bits <<= n;
                count -= n;
                return;
            }
            sync();
            decoder->drop(n);
            reload();
            if (keep > 0) refill();
        }
    };

    // Scans ---------------------------------------------------------------

    /// One block of a sequential scan: the DC difference, then AC run/size
    /// codes up to the end of the block. The common codes take one lookahead
    /// step each, or two short ones one step together, with the bit buffer
    /// held in registers; `held` is handed back when it fails.
    [[gnu::always_inline]] bool sequentialBlock(HeldBits& held, const Table& dcTable, const Table& ac, int dcMost,
                                                int acMost) {
        held.refill();
        if (const unsigned dcStep = dcTable.steps[static_cast<std::size_t>(held.bits >> (64 - lookahead))]; dcStep != 0) {
            held.bits <<= dcStep & step::bitsMask;
            held.count -= static_cast<int>(dcStep & step::bitsMask);
        } else {
            held.sync();
            const int dc = decode(dcTable);
            if (dc < 0 || dc > dcMost) return false;
            skip(dc);
            held.reload();
        }
        held.topUp();
        for (int position = 1; position < 64;) {
            // A lookup reads the top of the bits held, which a top-up leaves
            // as they are: it is made first, so that it does not wait for the
            // top-up. A step takes at most 21 bits of the 32 a top-up leaves.
            const auto index = static_cast<std::size_t>(held.bits >> (64 - lookahead));
            held.topUp();
            if (const unsigned steps = ac.blockSteps[index]; steps != 0) {
                const int next = position + static_cast<int>(steps >> blockStep::advanceShift);
                const bool ends = (steps & blockStep::endOfBlock) != 0;
                if (next < 64 || (next == 64 && !ends)) {
                    held.bits <<= steps & blockStep::bitsMask;
                    held.count -= static_cast<int>(steps & blockStep::bitsMask);
                    if (ends) break;
                    position = next;
                    continue;
                }
                // Two codes where the block ends after the first, or codes
                // that move past its end: one step.
            }
            if (const unsigned acStep = ac.steps[index]; acStep != 0) {
                held.bits <<= acStep & step::bitsMask;
                held.count -= static_cast<int>(acStep & step::bitsMask);
                if (acStep & step::endOfBlock) break;
                position += static_cast<int>(acStep >> step::advanceShift & step::advanceMask);
                if (position > 64) return held.sync(), false;
                continue;
            }
            held.sync();
            const int rs = decode(ac);
            if (rs < 0) return false;
            const int run = rs >> 4;
            const int size = rs & 15;
            held.reload();
            if (size == 0) {
                if (run != 15) break;
                position += 16;
                if (position > 64) return held.sync(), false;
            } else {
                position += run;
                if (position > 63 || size > acMost) return held.sync(), false;
                held.bits <<= size;
                held.count -= size;
                ++position;
            }
            // A long code and its value may leave fewer bits than a lookup reads.
            held.refill();
        }
        return true;
    }

    /// The scan's decoding, built twice: for any x86-64 and, where the
    /// processor has them, with its bit-counting and shift instructions.
    Verdict decodeScan() {
#if defined(__x86_64__) && defined(__GNUC__)
        if (JPEGScanCheck::fasterDecodingAvailable()) return decodeScanWithHardwareBits();
#endif
        return decodeScanWith<false>();
    }
#if defined(__x86_64__) && defined(__GNUC__)
    [[gnu::target("popcnt,bmi,bmi2")]] Verdict decodeScanWithHardwareBits() { return decodeScanWith<true>(); }
#endif

    /// One block of a progressive scan's first pass over a band of AC
    /// coefficients, up to the band's end or an end-of-band run, each
    /// coefficient coded marked in `mask`. The bit buffer is held in
    /// registers; `held` is handed back when it fails.
    [[gnu::always_inline]] bool firstBandBlock(HeldBits& held, const Table& ac, std::uint64_t& mask, int ss, int se,
                                               int acMost, std::int64_t& eobRun) {
        held.topUp();
        for (int position = ss; position <= se;) {
            // The lookup first, then the top-up (see `sequentialBlock`).
            const auto index = static_cast<std::size_t>(held.bits >> (64 - lookahead));
            held.topUp();
            if (const unsigned steps = ac.bandSteps[index]; steps != 0) {
                const int first = static_cast<int>(steps >> bandStep::firstShift & bandStep::advanceMask);
                const int second = static_cast<int>(steps >> bandStep::secondShift & bandStep::advanceMask);
                const bool ends = (steps & bandStep::endOfBlock) != 0;
                // Every coefficient inside the band; an end of block after a
                // coefficient only where the band goes on past it (a block
                // whose band is full ends without one, and the code after it
                // is the next block's).
                if (position + first + second + (ends && first != 0) <= se + 1) {
                    held.bits <<= steps & bandStep::bitsMask;
                    held.count -= static_cast<int>(steps & bandStep::bitsMask);
                    // Each coefficient lands on the last position its code
                    // moves over; a code that moves nowhere brings none.
                    mask |= std::uint64_t{first != 0} << ((position + first - 1) & 63) |
                            std::uint64_t{second != 0} << ((position + first + second - 1) & 63);
                    position += first + second;
                    // The end of this block alone: a run of one.
                    if (ends) break;
                    continue;
                }
            }
            if (const unsigned acStep = ac.steps[index]; acStep != 0) {
                held.bits <<= acStep & step::bitsMask;
                held.count -= static_cast<int>(acStep & step::bitsMask);
                // The end of this block alone: a run of one.
                if (acStep & step::endOfBlock) break;
                position += static_cast<int>(acStep >> step::advanceShift & step::advanceMask);
                if (position > se + 1) return held.sync(), false;
                // A coefficient lands on the last position it moves over.
                if (!(acStep & step::zeroRun)) mask |= std::uint64_t{1} << (position - 1);
                continue;
            }
            held.sync();
            const int rs = decode(ac);
            if (rs < 0) return false;
            held.reload();
            const int run = rs >> 4;
            const int size = rs & 15;
            if (size == 0) {
                if (run != 15) {
                    // At least 16 bits are left after a code of at most 16.
                    eobRun = (std::int64_t{1} << run) - 1 + (run == 0 ? 0 : static_cast<std::int64_t>(held.bits >> (64 - run)));
                    held.bits <<= run;
                    held.count -= run;
                    break;
                }
                position += 16;
                if (position > se + 1) return held.sync(), false;
            } else {
                position += run;
                if (position > se || size > acMost) return held.sync(), false;
                held.bits <<= size;
                held.count -= size;
                mask |= std::uint64_t{1} << position;
                ++position;
            }
            // A long code and its value may leave fewer bits than a lookup reads.
            held.refill();
        }
        return true;
    }

    /// The MCUs from `mcu` up to `last` of a scan that refines no AC
    /// coefficient: a sequential scan, or a progressive scan's DC scan or
    /// first pass over a band. None of them but the first begins a restart
    /// interval or is charged to the budget, so the bit buffer stays in
    /// registers throughout. `mcu` is left at the MCU after the last one
    /// decoded; an end-of-band run may take it past `last`, up to `runEnd`.
    [[gnu::always_inline]] Verdict unrefinedBlocks(std::int64_t& mcu, std::int64_t last, std::int64_t runEnd,
                                                   const std::array<int, 10>& mcuBlocks, int blocksPerMcu,
                                                   std::uint64_t* nonZero, std::int64_t& eobRun) {
        const JPEGScanCheck::Scan& scan = check_.scan_;
        const int dcMost = check_.precision_ + 3;
        const int acMost = check_.precision_ + 2;
        const auto dcTable = [&](int k) -> const Table& {
            return check_.dcTables_[static_cast<std::size_t>(scan.dcTables[static_cast<std::size_t>(k)])];
        };
        const auto acTable = [&](int k) -> const Table& {
            return check_.acTables_[static_cast<std::size_t>(scan.acTables[static_cast<std::size_t>(k)])];
        };
        HeldBits held(*this);
        const std::int64_t first = mcu;
        // What a read met shows at the next MCU, as the caller's loop has it.
        const auto unreadableBefore = [&] { return mcu > first && metUnreadable_; };
        if (!check_.progressive_) {
            for (; mcu < last; ++mcu) {
                if (unreadableBefore()) return held.sync(), Verdict::unreadable;
                for (int b = 0; b < blocksPerMcu; ++b) {
                    const int k = mcuBlocks[static_cast<std::size_t>(b)];
                    if (!sequentialBlock(held, dcTable(k), acTable(k), dcMost, acMost)) return Verdict::broken;
                    // Bits past the data were used.
                    if (held.count < padded_) return held.sync(), Verdict::broken;
                }
            }
        } else if (scan.ss == 0 && scan.ah != 0) {
            // A DC refinement: one bit for every block.
            for (; mcu < last; ++mcu) {
                if (unreadableBefore()) return held.sync(), Verdict::unreadable;
                for (int b = 0; b < blocksPerMcu; ++b) {
                    held.refill();
                    held.bits <<= 1;
                    held.count -= 1;
                    if (held.count < padded_) return held.sync(), Verdict::broken;
                }
            }
        } else if (scan.ss == 0) {
            for (; mcu < last; ++mcu) {
                if (unreadableBefore()) return held.sync(), Verdict::unreadable;
                for (int b = 0; b < blocksPerMcu; ++b) {
                    const Table& table = dcTable(mcuBlocks[static_cast<std::size_t>(b)]);
                    held.refill();
                    if (const unsigned dcStep = table.steps[static_cast<std::size_t>(held.bits >> (64 - lookahead))];
                        dcStep != 0) {
                        held.bits <<= dcStep & step::bitsMask;
                        held.count -= static_cast<int>(dcStep & step::bitsMask);
                    } else {
                        held.sync();
                        const int dc = decode(table);
                        if (dc < 0 || dc > dcMost) return Verdict::broken;
                        skip(dc);
                        held.reload();
                    }
                    if (held.count < padded_) return held.sync(), Verdict::broken;
                }
            }
        } else {
            // One component: an MCU is one block.
            const Table& ac = acTable(0);
            while (mcu < last) {
                if (unreadableBefore()) return held.sync(), Verdict::unreadable;
                if (eobRun > 0) {
                    // Blocks with no coefficient in the band: the run goes
                    // on within the restart interval.
                    const std::int64_t skipped = std::min(eobRun, runEnd - mcu);
                    eobRun -= skipped;
                    mcu += skipped;
                    continue;
                }
                if (!firstBandBlock(held, ac, nonZero[mcu], scan.ss, scan.se, acMost, eobRun)) return Verdict::broken;
                if (held.count < padded_) return held.sync(), Verdict::broken;
                ++mcu;
            }
        }
        held.sync();
        return Verdict::whole;
    }

    /// The refinement step of the next code, its bits dropped: by the
    /// lookahead, or the general way for a longer code; 0, with the bits
    /// handed back, where the bits name no code a refinement may have.
    [[gnu::always_inline]] static unsigned refinementCode(HeldBits& held, const Table& ac) {
        unsigned entry = ac.refinements[static_cast<std::size_t>(held.bits >> (64 - lookahead))];
        if (entry == 0) [[unlikely]] {
            held.sync();
            const int rs = held.decoder->decode(ac);
            if (rs < 0) return 0;
            held.reload();
            entry = refinementStep(0, static_cast<unsigned>(rs));
            if (entry == 0) return held.sync(), 0;
        }
        const unsigned codeBits = entry >> refinement::bitsShift & refinement::bitsMask;
        held.bits <<= codeBits;
        held.count -= static_cast<int>(codeBits);
        return entry;
    }
    /// The blocks an end of band whose code says `run` ends, its run's bits
    /// dropped. At least 16 bits are left after a code of at most 16.
    [[gnu::always_inline]] static std::int64_t endOfBandRun(HeldBits& held, int run) {
        const std::int64_t blocks =
            (std::int64_t{1} << run) + (run == 0 ? 0 : static_cast<std::int64_t>(held.bits >> (64 - run)));
        held.bits <<= run;
        held.count -= run;
        return blocks;
    }

    /// One block's codes of a refinement scan from `position` on, until the
    /// band ends or an end-of-band run begins: each code's new coefficient
    /// (or, after ZRL, its sixteenth zero) lands on the run + 1st coefficient
    /// from here that is still zero, and each non-zero one passed on the way
    /// has its correction bit. The bit buffer is held in registers.
    template <bool HardwareBits>
    [[gnu::always_inline]] bool refinementBlock(HeldBits& held, const Table& ac, std::uint64_t& mask,
                                                std::uint64_t band, int& position, int se, std::int64_t& eobRun) {
        // The band's zeros from here on stay as they are while the block is
        // decoded: each code passes `run` of them and lands on the next.
        const std::uint64_t zeroBits = ~mask & band & (~std::uint64_t{0} << position);
        // The block's mask, in a register while the block is decoded.
        std::uint64_t coded = mask;
        const SetBits zeros(HardwareBits ? 0 : zeroBits);
        // The zeros passed so far, as a count and as the bit of that count
        // (0 once it is past 63).
        int passed = 0;
        std::uint64_t passedBit = 1;
        held.topUp();
        while (position <= se) {
            const unsigned entry = refinementCode(held, ac);
            if (entry == 0) [[unlikely]]
                return false;
            const int run = static_cast<int>(entry & refinement::runMask);
            if (entry & refinement::endOfBand) [[unlikely]] {
                eobRun = endOfBandRun(held, run);
                break;
            }
            // The buffer is topped up before the correction bits are
            // dropped, so that where the next bytes go does not wait for
            // their count.
            held.topUp();
            // Where it lands, every coefficient passed is in the band: all
            // but the run's zeros have a correction bit.
            const std::uint64_t landingBit = passedBit << (entry & 63);
            const int found = HardwareBits ? nthSetBitByDeposit(zeroBits, landingBit) : zeros.after(passed + run);
            const int landsWithoutCorrections = position + run;
            int corrections;
            if (found > 63) [[unlikely]] {
                corrections = bitCount<HardwareBits>(coded & band & (~std::uint64_t{0} << position));
                position = se + 1;
            } else {
                corrections = found - landsWithoutCorrections;
                position = found;
                passed += run + 1;
                passedBit = landingBit << 1;
            }
            // The next code's lookahead and an end-of-band run's bits need
            // 32 bits held.
            held.dropKeeping(corrections, 32);
            if (position > se) [[unlikely]] {
                // No zero was left: a new coefficient has no place.
                if (entry & refinement::coefficient) return held.sync(), false;
            } else {
                coded |= std::uint64_t{(entry & refinement::coefficient) != 0} << position;
            }
            ++position;
        }
        mask = coded;
        return true;
    }

    /// The blocks from `mcu` up to `last` of a refinement scan: each block's
    /// codes, then, in an end-of-band run, the correction bits of the rest
    /// of its band; the blocks after it in the run have only those. The bit
    /// buffer is held in registers throughout. `mcu` is left at the block
    /// after the last one decoded.
    template <bool HardwareBits>
    [[gnu::always_inline]] Verdict refinementBlocks(const Table& ac, std::uint64_t* nonZero, std::int64_t& mcu,
                                                    std::int64_t last, std::uint64_t band, int ss, int se,
                                                    std::int64_t& eobRun) {
        HeldBits held(*this);
        for (; mcu < last; ++mcu) {
            std::uint64_t& mask = nonZero[mcu];
            int position = ss;
            if (eobRun == 0 && !refinementBlock<HardwareBits>(held, ac, mask, band, position, se, eobRun))
                return held.sync(), Verdict::broken;
            if (eobRun > 0) {
                const int corrections =
                    position > 63 ? 0 : bitCount<HardwareBits>(mask & band & (~std::uint64_t{0} << position));
                held.topUp();
                held.dropKeeping(corrections, 0);
                --eobRun;
            }
            if (held.count < padded_) return held.sync(), Verdict::broken;
            if (metUnreadable_) return held.sync(), Verdict::unreadable;
        }
        held.sync();
        return Verdict::whole;
    }

    /// A refinement scan of one component decoded beside others, and its verdict.
    struct Refinement {
        ScanDecoder* decoder = nullptr;
        std::uint64_t* nonZero = nullptr;
        Verdict verdict = Verdict::whole;
        /// Its place among the scans of the run.
        std::size_t order = 0;
        /// The first of the run's scans that failed so far (their count
        /// while none has): the scans after it are not decoded, or no
        /// further.
        std::size_t* firstFailed = nullptr;
    };

    /// Refinement scans of one component each, decoded one after the other
    /// code by code beside another lane's: the same decoding as
    /// `refinementBlocks` and `refinementBlock` (with the processor's bit
    /// deposit), each scan's blocks charged to its budget at the same points,
    /// so that its verdict and its work are what decoding it alone gives.
    /// A block's new coefficients go straight into its mask, and each code
    /// lands on the run + 1st zero from where it starts: the state a code
    /// changes is the bits and where the block goes on, few enough for two
    /// lanes to keep in registers.
    struct RefinementLane {
        Refinement* const* next;
        Refinement* const* last;
        Refinement* scan = nullptr;
        HeldBits held;
        const Table* ac = nullptr;
        std::uint64_t* nonZero = nullptr;
        std::int64_t mcus = 0;
        std::uint64_t band = 0;
        int ss = 0;
        int se = 0;
        std::int64_t mcu = 0;
        std::int64_t eobRun = 0;
        // The block being decoded: its mask, the zeros it had when it began,
        // and where its next code starts.
        std::uint64_t* coded = nullptr;
        std::uint64_t zeroBits = 0;
        int position = 0;
        /// Every scan of the lane has its verdict.
        bool done = false;
        /// The last read position from which the eight bytes at it are in
        /// the buffer with no FF among them, found for the buffer read from
        /// `fastFor` on.
        std::int64_t fastTo = -1;
        std::int64_t fastFor = -1;
        /// How far ahead of the read position FF is searched for at a time.
        static constexpr std::int64_t fastSearch = 4096;

        [[gnu::always_inline]] RefinementLane(Refinement* const* first, Refinement* const* end)
            : next(first), last(end), held(*(*first)->decoder) {
            startNext();
        }

        [[gnu::always_inline]] void startNext() {
            // A scan after one that failed is not decoded: one after the
            // other, it would not have been.
            while (next != last && (*next)->order > *(*next)->firstFailed) ++next;
            if (next == last) {
                done = true;
                return;
            }
            scan = *next++;
            ScanDecoder& decoder = *scan->decoder;
            const JPEGScanCheck::Scan& header = decoder.check_.scan_;
            const JPEGScanCheck::Component& component =
                decoder.check_.components_[static_cast<std::size_t>(header.components[0])];
            held = HeldBits(decoder);
            fastTo = -1;
            fastFor = -1;
            ac = &decoder.check_.acTables_[static_cast<std::size_t>(header.acTables[0])];
            nonZero = scan->nonZero;
            mcus = component.blocksWide * component.blocksHigh;
            band = (header.se == 63 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (header.se + 1)) - 1)) &
                   ~((std::uint64_t{1} << header.ss) - 1);
            ss = header.ss;
            se = header.se;
            mcu = 0;
            eobRun = 0;
            beginBlock();
        }
        /// The scan ends with `verdict`; the lane goes on with its next.
        [[gnu::always_inline]] void finish(Verdict verdict) {
            held.sync();
            scan->verdict = verdict;
            if (verdict != Verdict::whole && scan->order < *scan->firstFailed) *scan->firstFailed = scan->order;
            startNext();
        }
        [[gnu::always_inline]] void beginBlock() {
            coded = nonZero + mcu;
            position = ss;
            zeroBits = ~*coded & band & (~std::uint64_t{0} << position);
            held.topUp();
        }
        /// The non-zero coefficients from `position` on, which no code of
        /// the block has changed yet.
        [[gnu::always_inline]] int nonZeroFromPosition() const {
            return position > 63 ? 0 : bitCount<true>(*coded & band & (~std::uint64_t{0} << position));
        }
        /// One code of the block; false once the block's codes end. A scan
        /// that fails is finished here, and the next one's first block begun.
        [[gnu::always_inline]] bool code() {
            const unsigned entry = refinementCode(held, *ac);
            if (entry == 0) [[unlikely]]
                return finish(Verdict::broken), true;
            const int run = static_cast<int>(entry & refinement::runMask);
            if (entry & refinement::endOfBand) [[unlikely]] {
                eobRun = endOfBandRun(held, run);
                return false;
            }
            held.topUp();
            const std::uint64_t landing =
                nthSetBitOf(zeroBits & (~std::uint64_t{0} << position), std::uint64_t{1} << run);
            int corrections;
            if (landing == 0) [[unlikely]] {
                corrections = nonZeroFromPosition();
                position = se + 1;
            } else {
                const int found = std::countr_zero(landing);
                corrections = found - (position + run);
                position = found;
            }
            held.dropKeeping(corrections, 32);
            if (position > se) [[unlikely]] {
                if (entry & refinement::coefficient) return finish(Verdict::broken), true;
            } else {
                *coded |= std::uint64_t{(entry & refinement::coefficient) != 0} << position;
            }
            return ++position <= se;
        }
        /// Past the block whose codes ended: the correction bits of the
        /// blocks in an end-of-band run, up to the next block with codes, or
        /// the scan's end.
        [[gnu::always_inline]] void nextBlock() {
            ScanDecoder& decoder = *held.decoder;
            while (true) {
                if (eobRun > 0) {
                    const int corrections = nonZeroFromPosition();
                    held.topUp();
                    held.dropKeeping(corrections, 0);
                    --eobRun;
                }
                if (held.count < decoder.padded_) return finish(Verdict::broken);
                if (decoder.metUnreadable_) return finish(Verdict::unreadable);
                if (++mcu == mcus) {
                    held.sync();
                    if (!decoder.in_.spend((mcus - 1) % mcusPerCharge + 1)) return finish(Verdict::unprovable);
                    return finish(decoder.scanEnd(eobRun));
                }
                if (mcu % mcusPerCharge == 0 && !decoder.in_.spend(mcusPerCharge))
                    return finish(Verdict::unprovable);
                coded = nonZero + mcu;
                position = ss;
                if (eobRun == 0) return beginBlock();
            }
        }

        /// What a common code changes, apart from the lane, so that it stays
        /// in registers while the lanes take turns.
        struct Hot {
            std::uint64_t bits;
            std::int64_t count;
            std::int64_t at;
            int position;
        };
        [[gnu::always_inline]] Hot hot() {
            const ScanDecoder& decoder = *held.decoder;
            if (held.at > fastTo || fastFor != decoder.bufferStart_) {
                fastFor = decoder.bufferStart_;
                fastTo = -1;
                if (held.at <= held.quickLast) {
                    const std::int64_t searched = std::min(held.quickLast + 9, held.at + fastSearch) - held.at;
                    const void* ff = std::memchr(held.data + held.at, 0xFF, static_cast<std::size_t>(searched));
                    const std::int64_t end = ff ? static_cast<const std::uint8_t*>(ff) - held.data : held.at + searched;
                    fastTo = std::min(end - 8, held.quickLast);
                }
            }
            return {held.bits, held.count, held.at, position};
        }
        [[gnu::always_inline]] void keep(const Hot& h) {
            held.bits = h.bits;
            held.count = static_cast<int>(h.count);
            held.at = h.at;
            position = h.position;
        }
        /// One code the common way, as `code` takes it: a coefficient or a
        /// run of zeros that the lookup holds, landing inside the band, with
        /// its correction bits held and no FF among the next eight bytes; or
        /// an end of band for this block alone, its block's correction bits,
        /// and the next block begun where no charge to the budget falls
        /// between them. False, with nothing changed, for any other.
        [[gnu::always_inline]] bool commonCode(Hot& h) {
            const unsigned entry = ac->refinements[static_cast<std::size_t>(h.bits >> (64 - lookahead))];
            if (entry == 0 || h.at > fastTo) return false;
            // A step's bits above its code's length are zero.
            const unsigned codeBits = entry >> refinement::bitsShift;
            const std::int64_t count = h.count - codeBits;
            const std::int64_t filled = count | 56;
            std::uint64_t word;
            std::memcpy(&word, held.data + h.at, 8);
            word = __builtin_bswap64(word);
            if (entry & refinement::endOfBand) [[unlikely]] {
                if ((entry & refinement::runMask) != 0 || nextBlockStopsHere()) return false;
                const int corrections = bitCount<true>(*coded & band & (~std::uint64_t{0} << h.position));
                if (corrections > filled - 32) return false;
                h.bits = ((h.bits << codeBits) | (word >> count)) << corrections;
                h.count = filled - corrections;
                h.at += (63 - count) >> 3;
                nextBlockHere(h);
                return true;
            }
            // Without an end of band, the step's low six bits are its run.
            const std::uint64_t landing =
                nthSetBitOf(zeroBits & (~std::uint64_t{0} << h.position), std::uint64_t{1} << (entry & 63));
            if (landing == 0) return false;
            const int found = std::countr_zero(landing);
            const int corrections = found - (h.position + static_cast<int>(entry & 63));
            if (corrections > filled - 32) return false;
            h.bits = ((h.bits << codeBits) | (word >> count)) << corrections;
            h.count = filled - corrections;
            h.at += (63 - count) >> 3;
            h.position = found + 1;
            // Nearly every code brings a coefficient; a run of sixteen zeros brings none.
            if (entry & refinement::coefficient) [[likely]] *coded |= landing;
            // A block whose band is full ends without an end of band.
            if (h.position > se && !nextBlockStopsHere()) nextBlockHere(h);
            return true;
        }
        /// Whether the move past this block charges the budget, ends the
        /// scan or meets an unreadable block: `nextBlock` takes it.
        [[gnu::always_inline]] bool nextBlockStopsHere() const {
            return (mcu + 1) % mcusPerCharge == 0 || mcu + 1 == mcus || held.decoder->metUnreadable_;
        }
        /// The next block begun, where `nextBlockStopsHere` does not hold.
        [[gnu::always_inline]] void nextBlockHere(Hot& h) {
            coded = nonZero + ++mcu;
            h.position = ss;
            zeroBits = ~*coded & band & (~std::uint64_t{0} << ss);
        }
        /// What the common way did not take: the end of a block, or a code
        /// taken the general way.
        [[gnu::noinline, gnu::target("popcnt,bmi,bmi2")]] void otherStep() {
            // A scan found to lie after one that failed is given up.
            if (scan->order > *scan->firstFailed) return finish(Verdict::whole);
            if (position > se || !code()) nextBlock();
        }
    };

    /// Refinement scans of different components, which share nothing,
    /// decoded in two lanes at once: each code of one lane is decoded while
    /// the other's waits on its lookup. Each scan gets its own verdict, as
    /// decoding it alone gives.
    [[gnu::target("popcnt,bmi,bmi2")]] static void decodeRefinementLanes(Refinement* const* first,
                                                                        Refinement* const* firstEnd,
                                                                        Refinement* const* second,
                                                                        Refinement* const* secondEnd) {
        RefinementLane a(first, firstEnd);
        RefinementLane b(second, secondEnd);
        while (!a.done && !b.done) {
            // The lanes take turns while their codes are common ones.
            RefinementLane::Hot ha = a.hot();
            RefinementLane::Hot hb = b.hot();
            RefinementLane* other = &a;
            while (true) {
                if (!a.commonCode(ha) || ha.position > a.se) break;
                if (!b.commonCode(hb) || hb.position > b.se) {
                    other = &b;
                    break;
                }
            }
            a.keep(ha);
            b.keep(hb);
            other->otherStep();
        }
        for (RefinementLane* lane : {&a, &b}) {
            while (!lane->done) {
                RefinementLane::Hot h = lane->hot();
                while (lane->commonCode(h) && h.position <= lane->se) {
                }
                lane->keep(h);
                lane->otherStep();
            }
        }
    }

    template <bool HardwareBits>
    [[gnu::always_inline]] Verdict decodeScanWith() {
        JPEGScanCheck::Scan& scan = check_.scan_;
        const bool interleaved = scan.count > 1;
        std::int64_t mcus = 0;
        // The blocks of one MCU: the scan's component of each.
        std::array<int, 10> mcuBlocks{};
        int blocksPerMcu = 0;
        if (interleaved) {
            mcus = check_.mcusWide_ * check_.mcusHigh_;
            for (int k = 0; k < scan.count; ++k) {
                const JPEGScanCheck::Component& component = check_.components_[static_cast<std::size_t>(scan.components[k])];
                for (int b = 0; b < component.h * component.v; ++b) {
                    if (blocksPerMcu == 10) return Verdict::broken;
                    mcuBlocks[static_cast<std::size_t>(blocksPerMcu++)] = k;
                }
            }
        } else {
            const JPEGScanCheck::Component& component = check_.components_[static_cast<std::size_t>(scan.components[0])];
            mcus = component.blocksWide * component.blocksHigh;
            mcuBlocks[0] = 0;
            blocksPerMcu = 1;
        }
        const bool progressive = check_.progressive_;
        const bool dcScan = scan.ss == 0;
        const bool refine = scan.ah != 0;
        std::uint64_t* nonZero = nullptr;
        if (progressive && !dcScan) {
            if (!check_.refinedBitsReady(in_)) return Verdict::unprovable;
            nonZero = check_.nonZero_.data() +
                      check_.components_[static_cast<std::size_t>(scan.components[0])].firstBlock;
        }
        const std::uint64_t band = (scan.se == 63 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (scan.se + 1)) - 1)) &
                                   ~((std::uint64_t{1} << scan.ss) - 1);
        std::int64_t eobRun = 0;
        const std::int64_t interval = check_.restartInterval_;
        int expectedRestart = 0;
        std::int64_t charged = 0;

        for (std::int64_t mcu = 0; mcu < mcus;) {
            if (interval > 0 && mcu > 0 && mcu % interval == 0) {
                // The interval's bits end with at most the byte they fill,
                // and the restart marker of this number follows.
                fill();
                if (eobRun > 0 || overran() || count_ - padded_ >= 8 || !atMarker_) return Verdict::broken;
                if (buffer_[static_cast<std::size_t>(position_ + 1)] != 0xD0 + expectedRestart)
                    return Verdict::broken;
                expectedRestart = (expectedRestart + 1) & 7;
                position_ += 2;
                bits_ = 0;
                count_ = 0;
                padded_ = 0;
                stopped_ = false;
                atMarker_ = false;
                eobRun = 0;
            }
            if (mcu - charged >= mcusPerCharge) {
                if (!in_.spend((mcu - charged) * blocksPerMcu)) return Verdict::unprovable;
                charged = mcu;
            }
            if (metUnreadable_) return Verdict::unreadable;
            // The MCUs up to the restart interval's end or the next charge
            // to the budget, which this loop makes.
            const std::int64_t intervalEnd = interval > 0 ? std::min((mcu / interval + 1) * interval, mcus) : mcus;
            const std::int64_t last = std::min(intervalEnd, charged + mcusPerCharge);
            // Refinement: one correction bit for every coefficient an
            // earlier scan made non-zero, new ones of size 1.
            const Verdict blocks =
                progressive && !dcScan && refine
                    ? refinementBlocks<HardwareBits>(check_.acTables_[static_cast<std::size_t>(scan.acTables[0])],
                                                     nonZero, mcu, last, band, scan.ss, scan.se, eobRun)
                    : unrefinedBlocks(mcu, last, intervalEnd, mcuBlocks, blocksPerMcu, nonZero, eobRun);
            if (blocks != Verdict::whole) return blocks;
        }
        if (!in_.spend((mcus - charged) * blocksPerMcu)) return Verdict::unprovable;
        return scanEnd(eobRun);
    }

    /// After the scan's last block: whether its data ends there.
    Verdict scanEnd(std::int64_t eobRun) {
        if (metUnreadable_) return Verdict::unreadable;
        // An end-of-band run may not reach past the scan's blocks.
        if (eobRun > 0) return Verdict::broken;
        fill();
        if (metUnreadable_) return Verdict::unreadable;
        if (overran() || !atMarker_ || !onlyFillLeft()) return Verdict::broken;
        const JPEGScanCheck::Scan& scan = check_.scan_;
        for (int k = 0; k < scan.count; ++k) check_.components_[static_cast<std::size_t>(scan.components[k])].coded = true;
        return Verdict::whole;
    }

    /// The marker that ends the data, from where decoding stopped on.
    std::optional<JPEGScanCheck::DataEnd> findMarker() {
        while (true) {
            if (!ensureTwo() || bufferLength_ - position_ < 2) return std::nullopt;
            const std::uint8_t* data = buffer_.get();
            const std::int64_t last = bufferLength_ - 1;
            std::int64_t j = position_;
            while (j < last) {
                const void* ff = std::memchr(data + j, 0xFF, static_cast<std::size_t>(last - j));
                if (!ff) {
                    j = last;
                    break;
                }
                j = static_cast<const std::uint8_t*>(ff) - data;
                const std::uint8_t following = data[j + 1];
                if (following == 0xFF || following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
                    ++j;
                    continue;
                }
                return JPEGScanCheck::DataEnd{bufferStart_ + j, following};
            }
            position_ = last;
            if (sourceEnded_) return std::nullopt;
        }
    }

    JPEGScanCheck& check_;
    SourceReads& in_;
    std::uint64_t start_;
    std::int64_t limit_;
    std::int64_t bufferBytes_;
    std::int64_t nextReadBytes_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t bufferStart_;
    std::int64_t bufferLength_ = 0;
    std::int64_t position_ = 0;
    bool sourceEnded_ = false;
    bool metUnreadable_ = false;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    int padded_ = 0;
    bool stopped_ = false;
    bool atMarker_ = false;
};

bool ScanDecoder::decodeWithNextScans(JPEGScanCheck& check, SourceReads& in, int fd, int blockSize,
                                      std::uint64_t start, const JPEGScanLog& log,
                                      const std::vector<RawSourceReader::UnreadableRange>& known, std::size_t& at,
                                      int& together) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!JPEGScanCheck::fasterDecodingAvailable() || !pairedDecoding.load(std::memory_order_relaxed)) return false;
    const auto decodable = [](const JPEGScanCheck& scans) {
        return scans.verdict_ == Verdict::whole && scans.progressive_ && scans.restartInterval_ == 0 &&
               scans.scan_.decodable;
    };
    // A refinement of one component's band: decoded in a lane.
    const auto refinesOneComponent = [&](const JPEGScanCheck& scans) {
        const JPEGScanCheck::Scan& scan = scans.scan_;
        return decodable(scans) && scan.count == 1 && scan.ss > 0 && scan.ah != 0;
    };
    // The blocks of the scan's MCUs, 0 for a scan that is not decoded here.
    const auto blocksOf = [&](const JPEGScanCheck& scans) -> std::int64_t {
        const JPEGScanCheck::Scan& scan = scans.scan_;
        if (refinesOneComponent(scans) || (decodable(scans) && scan.ss == 0 && scan.count == 1)) {
            const JPEGScanCheck::Component& component = scans.components_[static_cast<std::size_t>(scan.components[0])];
            return component.blocksWide * component.blocksHigh;
        }
        if (!decodable(scans) || scan.ss != 0) return 0;
        // The DC coefficients of several components: decoded alone, ahead of the lanes.
        std::int64_t perMcu = 0;
        for (int k = 0; k < scan.count; ++k) {
            const JPEGScanCheck::Component& component = scans.components_[static_cast<std::size_t>(scan.components[k])];
            perMcu += component.h * component.v;
        }
        return perMcu > 10 ? 0 : scans.mcusWide_ * scans.mcusHigh_ * perMcu;
    };
    const std::vector<JPEGScanLog::Step>& steps = log.steps;
    if (!refinesOneComponent(check) || check.nonZero_.empty() ||
        static_cast<std::int64_t>(check.nonZero_.size()) < fewestBlocksDecodedTogether)
        return false;

    // The run of scans from here on that refine a band of one component, or
    // code DC coefficients, with only tables between one's data and the next
    // one's header: each is decoded from a copy of the check as it stood at
    // its scan, without the coefficients' bits, which segments do not change.
    struct Taken {
        std::unique_ptr<JPEGScanCheck> check;
        std::size_t data = 0;
        bool inLane = false;
    };
    std::vector<Taken> run;
    const auto take = [&](std::size_t data) {
        std::vector<std::uint64_t> nonZero;
        nonZero.swap(check.nonZero_);
        run.push_back({std::make_unique<JPEGScanCheck>(check), data, refinesOneComponent(check)});
        check.nonZero_.swap(nonZero);
    };
    // The check as it stood after the `taken`-th scan's segments.
    const auto backTo = [&](const Taken& taken) {
        std::vector<std::uint64_t> nonZero;
        nonZero.swap(check.nonZero_);
        check = *taken.check;
        check.nonZero_.swap(nonZero);
    };
    take(at);
    std::int64_t blocks = blocksOf(check);
    while (run.size() < mostScansDecodedTogether) {
        std::size_t header = run.back().data + 1;
        while (header < steps.size() && steps[header].dataFrom < 0 && steps[header].code == 0xC4) ++header;
        if (header + 1 >= steps.size() || steps[header].dataFrom >= 0 || steps[header].code != 0xDA ||
            steps[header + 1].dataFrom < 0)
            break;
        for (std::size_t k = run.back().data + 1; k <= header; ++k)
            check.segment(steps[k].code, steps[k].segment ? &*steps[k].segment : nullptr);
        // No scan may run out of work: the budget would run out at another
        // point than one after the other.
        const std::int64_t scanBlocks = blocksOf(check);
        if (scanBlocks == 0 || scanBlocks > in.workLeft() - blocks) {
            backTo(run.back());
            break;
        }
        blocks += scanBlocks;
        take(header + 1);
    }
    // The scans past the last one in a lane are left to be decoded as they come.
    while (!run.back().inLane) run.pop_back();
    if (run.size() < 2) {
        backTo(run.front());
        return false;
    }
    backTo(run.back());

    // Each scan reads through its own decoder; the first charges the check's
    // budget, the others theirs, which start where the scans before would
    // have left it.
    std::vector<std::unique_ptr<SourceReads>> reads;
    std::vector<std::unique_ptr<ScanDecoder>> decoders;
    std::vector<Refinement> scans(run.size());
    std::size_t firstFailed = run.size();
    std::int64_t workBefore = 0;
    for (std::size_t k = 0; k < run.size(); ++k) {
        SourceReads* scanIn = &in;
        if (k > 0) {
            reads.push_back(std::make_unique<SourceReads>(fd, blockSize, in.workLeft() - workBefore));
            reads.back()->rereadAround(known);
            reads.back()->readAgainFromCopyOf(in);
            scanIn = reads.back().get();
        }
        JPEGScanCheck& scanCheck = *run[k].check;
        workBefore += blocksOf(scanCheck);
        const JPEGScanLog::Step& data = steps[run[k].data];
        decoders.push_back(std::make_unique<ScanDecoder>(scanCheck, *scanIn, start, data.dataFrom, data.dataTo));
        scans[k] = {decoders.back().get(),
                    check.nonZero_.data() +
                        scanCheck.components_[static_cast<std::size_t>(scanCheck.scan_.components[0])].firstBlock,
                    Verdict::whole, k, &firstFailed};
        // DC coefficients touch no band: decoded first, up to the first that fails.
        if (!run[k].inLane && k < firstFailed) {
            scans[k].verdict = decoders.back()->decodeScan();
            if (scans[k].verdict != Verdict::whole) firstFailed = k;
        }
    }
    // The refinements of one component follow each other in one lane; the
    // components go to two lanes of about equal data, the largest first,
    // each to the lane with less so far.
    std::vector<std::vector<std::size_t>> chains;
    std::vector<std::int64_t> chainBytes;
    for (std::size_t k = 0; k < run.size(); ++k) {
        if (!run[k].inLane) continue;
        const int component = run[k].check->scan_.components[0];
        std::size_t chain = 0;
        while (chain < chains.size() && run[chains[chain].front()].check->scan_.components[0] != component) ++chain;
        if (chain == chains.size()) {
            chains.emplace_back();
            chainBytes.push_back(0);
        }
        chains[chain].push_back(k);
        chainBytes[chain] += steps[run[k].data].dataTo - steps[run[k].data].dataFrom;
    }
    if (chains.size() < 2) {
        backTo(run.front());
        return false;
    }
    std::vector<std::size_t> bySize(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) bySize[c] = c;
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](std::size_t x, std::size_t y) { return chainBytes[x] > chainBytes[y]; });
    std::vector<Refinement*> lanes[2];
    std::int64_t laneBytes[2] = {0, 0};
    for (std::size_t c : bySize) {
        const int lane = laneBytes[1] < laneBytes[0] ? 1 : 0;
        for (std::size_t k : chains[c]) lanes[lane].push_back(&scans[k]);
        laneBytes[lane] += chainBytes[c];
    }
    decodeRefinementLanes(lanes[0].data(), lanes[0].data() + lanes[0].size(), lanes[1].data(),
                          lanes[1].data() + lanes[1].size());

    // What decoding them one after the other leaves: each scan's verdict and
    // end marker in turn, a scan after one that failed not decoded (its work
    // does not count).
    for (std::size_t k = 0; k < run.size() && check.verdict_ == Verdict::whole; ++k) {
        if (k > 0) in.spend(reads[k - 1]->workDone());
        if (scans[k].verdict != Verdict::whole) check.giveUp(scans[k].verdict);
        if (!decoders[k]->findMarker()) check.giveUp(Verdict::unreadable);
    }
    check.scan_.decodable = false;
    at = run.back().data;
    together += static_cast<int>(run.size());
    return true;
#else
    (void)check, (void)in, (void)fd, (void)blockSize, (void)start, (void)log, (void)known, (void)at, (void)together;
    return false;
#endif
}

JPEGScanCheck::JPEGScanCheck() = default;

void JPEGScanCheck::decodeScansTogether(bool together) { pairedDecoding.store(together, std::memory_order_relaxed); }

void JPEGScanCheck::usePlainDecoding(bool plain) { plainDecodingForced.store(plain, std::memory_order_relaxed); }

bool JPEGScanCheck::bitDepositIsSlow() { return depositIsMicrocoded(); }

void JPEGScanCheck::useBitDeposit(bool deposit) { depositWithoutInstruction = !deposit; }

bool JPEGScanCheck::fasterDecodingAvailable() {
#if defined(__x86_64__) && defined(__GNUC__)
    // Every instruction set the faster build may use, as a virtual machine may offer one without another.
    static const bool hardwareBits =
        __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return hardwareBits && !plainDecodingForced.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool JPEGScanCheck::wantsSegment(std::uint8_t code) {
    return isStartOfFrame(code) || code == 0xC4 || code == 0xDB || code == 0xDD || code == 0xDA;
}

void JPEGScanCheck::giveUp(Verdict verdict) {
    if (verdict_ == Verdict::whole || (verdict_ == Verdict::unprovable && verdict == Verdict::broken)) verdict_ = verdict;
}

void JPEGScanCheck::segment(std::uint8_t code, const std::vector<std::uint8_t>* bytes) {
    if (log_) {
        JPEGScanLog::Step step;
        step.code = code;
        if (bytes && wantsSegment(code)) step.segment = *bytes;
        log_->steps.push_back(std::move(step));
        return;
    }
    // Arithmetic conditioning, a line count given after the first scan, and
    // hierarchical frames are not decoded here.
    if (code == 0xCC || code == 0xDC || code == 0xDE || code == 0xDF) return giveUp(Verdict::unprovable);
    if (!wantsSegment(code)) return;
    if (!bytes) return giveUp(Verdict::unreadable);
    if (isStartOfFrame(code)) return frame(code, *bytes);
    if (code == 0xC4) return tables(*bytes);
    if (code == 0xDB) return quantization(*bytes);
    if (code == 0xDD) {
        if (bytes->size() != 4) return giveUp(Verdict::broken);
        restartInterval_ = (*bytes)[2] << 8 | (*bytes)[3];
        return;
    }
    startScan(*bytes);
}

void JPEGScanCheck::frame(std::uint8_t code, const std::vector<std::uint8_t>& bytes) {
    // Baseline, extended and progressive Huffman frames only; one per image.
    if (code != 0xC0 && code != 0xC1 && code != 0xC2) return giveUp(Verdict::unprovable);
    if (sawFrame_) return giveUp(Verdict::unprovable);
    sawFrame_ = true;
    progressive_ = code == 0xC2;
    if (bytes.size() < 8) return giveUp(Verdict::broken);
    precision_ = bytes[2];
    const std::int64_t height = bytes[3] << 8 | bytes[4];
    const std::int64_t width = bytes[5] << 8 | bytes[6];
    const int count = bytes[7];
    if (precision_ != 8 && precision_ != 12) return giveUp(Verdict::unprovable);
    if (bytes.size() != 8 + 3 * static_cast<std::size_t>(count) || count == 0 || width == 0)
        return giveUp(Verdict::broken);
    if (count > 4) return giveUp(Verdict::unprovable);
    if (height == 0) return giveUp(Verdict::unprovable);
    componentCount_ = count;
    int hMost = 1;
    int vMost = 1;
    for (int k = 0; k < count; ++k) {
        Component& component = components_[static_cast<std::size_t>(k)];
        component.id = bytes[8 + 3 * k];
        component.h = bytes[9 + 3 * k] >> 4;
        component.v = bytes[9 + 3 * k] & 0x0F;
        component.quantization = bytes[10 + 3 * k];
        if (component.quantization > 3) return giveUp(Verdict::broken);
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) return giveUp(Verdict::broken);
        component.coefficientBits.fill(-1);
        hMost = std::max(hMost, component.h);
        vMost = std::max(vMost, component.v);
    }
    mcusWide_ = ceilDiv(width, 8 * hMost);
    mcusHigh_ = ceilDiv(height, 8 * vMost);
    for (int k = 0; k < count; ++k) {
        Component& component = components_[static_cast<std::size_t>(k)];
        component.blocksWide = ceilDiv(ceilDiv(width * component.h, hMost), 8);
        component.blocksHigh = ceilDiv(ceilDiv(height * component.v, vMost), 8);
    }
}

// The quantization tables a DQT defines: each a precision and a slot, then
// 64 values of one or two bytes, filling the segment exactly.
void JPEGScanCheck::quantization(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 2;
    while (at < bytes.size()) {
        const int precision = bytes[at] >> 4;
        const int slot = bytes[at] & 0x0F;
        if (precision > 1 || slot > 3) return giveUp(Verdict::broken);
        const std::size_t values = precision ? 128 : 64;
        if (values > bytes.size() - at - 1) return giveUp(Verdict::broken);
        quantizationDefined_[static_cast<std::size_t>(slot)] = true;
        at += 1 + values;
    }
}

void JPEGScanCheck::tables(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 2;
    while (at < bytes.size()) {
        if (at + 17 > bytes.size()) return giveUp(Verdict::broken);
        const int tableClass = bytes[at] >> 4;
        const int slot = bytes[at] & 0x0F;
        if (tableClass > 1 || slot > 3) return giveUp(Verdict::broken);
        Table& table = (tableClass == 0 ? dcTables_ : acTables_)[static_cast<std::size_t>(slot)];
        table = Table{};
        std::size_t symbolCount = 0;
        for (std::size_t k = 1; k <= 16; ++k) symbolCount += bytes[at + k];
        if (symbolCount > 256 || at + 17 + symbolCount > bytes.size()) return giveUp(Verdict::broken);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 17), symbolCount, table.symbols.begin());
        // Canonical codes: each length's codes follow the shorter ones'.
        std::int32_t code = 0;
        std::int32_t index = 0;
        table.largest.fill(-1);
        for (int length = 1; length <= 16; ++length) {
            const int codes = bytes[at + static_cast<std::size_t>(length)];
            table.offset[static_cast<std::size_t>(length)] = index - code;
            for (int c = 0; c < codes; ++c, ++code, ++index) {
                if (code >= (1 << length)) return giveUp(Verdict::broken);
                if (length <= lookaheadBits) {
                    const int spread = lookaheadBits - length;
                    const auto entry = static_cast<std::uint16_t>(length << 8 | table.symbols[static_cast<std::size_t>(index)]);
                    std::fill_n(table.fast.begin() + (code << spread), 1 << spread, entry);
                }
            }
            if (codes > 0) table.largest[static_cast<std::size_t>(length)] = code - 1;
            code <<= 1;
        }
        // The common codes' steps.
        for (std::size_t index = 0; index < table.fast.size(); ++index) {
            const std::uint16_t entry = table.fast[index];
            if (entry == 0) continue;
            const unsigned length = entry >> 8;
            const unsigned symbol = entry & 0xFF;
            if (tableClass == 0) {
                if (symbol <= step::largestDCSize) table.steps[index] = static_cast<std::uint16_t>(length + symbol);
                continue;
            }
            const unsigned run = symbol >> 4;
            const unsigned size = symbol & 15;
            if (size == 0 && run == 0) {
                table.steps[index] = static_cast<std::uint16_t>(length | step::endOfBlock);
            } else if (size == 0 && run == 15) {
                table.steps[index] = static_cast<std::uint16_t>(length | 16u << step::advanceShift | step::zeroRun);
            } else if (size != 0 && static_cast<int>(size) <= step::largestACSize) {
                table.steps[index] = static_cast<std::uint16_t>((length + size) | (run + 1) << step::advanceShift);
            }
        }
        for (std::size_t index = 0; tableClass == 1 && index < table.fast.size(); ++index)
            if (const std::uint16_t entry = table.fast[index]; entry != 0)
                table.refinements[index] = static_cast<std::uint16_t>(refinementStep(entry >> 8, entry & 0xFF));
        // The steps of sequential blocks: a step and the one after it where
        // the lookahead holds the first code with its value and the second
        // code (the second's value need not be known, only skipped), else
        // the step alone. Two steps take at most 21 bits, as one may.
        const auto packed = [](unsigned bits, unsigned advance, bool ends) {
            return static_cast<std::uint16_t>(bits | advance << blockStep::advanceShift |
                                              (ends ? blockStep::endOfBlock : 0));
        };
        const auto advance = [](unsigned oneStep) {
            return (oneStep & step::endOfBlock) ? 0 : oneStep >> step::advanceShift & step::advanceMask;
        };
        // The steps of first bands: the same pairs, a run of zeros (ZRL) left
        // to the steps, each coefficient's advance kept for the band's mask.
        for (std::size_t index = 0; tableClass == 1 && index < table.steps.size(); ++index) {
            const unsigned first = table.steps[index];
            if (first == 0 || (first & step::zeroRun)) continue;
            const unsigned firstBits = first & step::bitsMask;
            if (first & step::endOfBlock) {
                table.bandSteps[index] = static_cast<std::uint16_t>(firstBits | bandStep::endOfBlock);
                continue;
            }
            const unsigned firstAdvance = first >> step::advanceShift & step::advanceMask;
            unsigned entry = firstBits | firstAdvance << bandStep::firstShift;
            if (firstBits < lookaheadBits) {
                const std::size_t secondIndex = (index << firstBits) & (table.steps.size() - 1);
                const unsigned second = table.steps[secondIndex];
                const unsigned bits = firstBits + (second & step::bitsMask);
                if (second != 0 && !(second & step::zeroRun) && firstBits + (table.fast[secondIndex] >> 8) <= lookaheadBits)
                    entry = bits | firstAdvance << bandStep::firstShift |
                            ((second & step::endOfBlock) ? bandStep::endOfBlock
                                                          : (second >> step::advanceShift & step::advanceMask)
                                                                << bandStep::secondShift);
            }
            table.bandSteps[index] = static_cast<std::uint16_t>(entry);
        }
        for (std::size_t index = 0; tableClass == 1 && index < table.steps.size(); ++index) {
            const unsigned first = table.steps[index];
            if (first == 0) continue;
            const unsigned firstBits = first & step::bitsMask;
            table.blockSteps[index] = packed(firstBits, advance(first), (first & step::endOfBlock) != 0);
            if ((first & step::endOfBlock) || firstBits >= lookaheadBits) continue;
            const std::size_t secondIndex = (index << firstBits) & (table.steps.size() - 1);
            const unsigned second = table.steps[secondIndex];
            const unsigned bits = firstBits + (second & step::bitsMask);
            if (second != 0 && firstBits + (table.fast[secondIndex] >> 8) <= lookaheadBits)
                table.blockSteps[index] = packed(bits, advance(first) + advance(second), (second & step::endOfBlock) != 0);
        }
        table.defined = true;
        at += 17 + symbolCount;
    }
}

void JPEGScanCheck::startScan(const std::vector<std::uint8_t>& bytes) {
    scan_.decodable = false;
    if (verdict_ != Verdict::whole) return;
    if (!sawFrame_) return giveUp(Verdict::broken);
    const int count = bytes.size() > 2 ? bytes[2] : 0;
    if (count < 1 || count > 4 || bytes.size() != 6 + 2 * static_cast<std::size_t>(count))
        return giveUp(Verdict::broken);
    Scan scan;
    scan.count = count;
    for (int k = 0; k < count; ++k) {
        const std::uint8_t id = bytes[3 + 2 * k];
        int found = -1;
        for (int c = 0; c < componentCount_; ++c)
            if (components_[static_cast<std::size_t>(c)].id == id) found = c;
        if (found < 0) return giveUp(Verdict::broken);
        for (int earlier = 0; earlier < k; ++earlier)
            if (scan.components[static_cast<std::size_t>(earlier)] == found) return giveUp(Verdict::broken);
        scan.components[static_cast<std::size_t>(k)] = found;
        scan.dcTables[static_cast<std::size_t>(k)] = bytes[4 + 2 * k] >> 4;
        scan.acTables[static_cast<std::size_t>(k)] = bytes[4 + 2 * k] & 0x0F;
        if (scan.dcTables[static_cast<std::size_t>(k)] > 3 || scan.acTables[static_cast<std::size_t>(k)] > 3)
            return giveUp(Verdict::broken);
    }
    const std::size_t tail = 3 + 2 * static_cast<std::size_t>(count);
    scan.ss = bytes[tail];
    scan.se = bytes[tail + 1];
    scan.ah = bytes[tail + 2] >> 4;
    scan.al = bytes[tail + 2] & 0x0F;
    sawScan_ = true;
    if (!progressive_) {
        // Sequential scans code every coefficient, whatever the fields say.
        scan.ss = 0;
        scan.se = 63;
        scan.ah = 0;
        scan.al = 0;
    } else {
        // The spectral selection and successive approximation a progression allows.
        if (scan.se > 63 || scan.ss > scan.se || scan.ah > 13 || scan.al > 13) return giveUp(Verdict::broken);
        if (scan.ss == 0 ? scan.se != 0 : count != 1) return giveUp(Verdict::broken);
        if (scan.ah != 0 && scan.al != scan.ah - 1) return giveUp(Verdict::broken);
        for (int k = 0; k < count; ++k) {
            Component& component = components_[static_cast<std::size_t>(scan.components[static_cast<std::size_t>(k)])];
            if (scan.ss > 0 && component.coefficientBits[0] < 0) return giveUp(Verdict::broken);
            for (int c = scan.ss; c <= scan.se; ++c) {
                std::int8_t& last = component.coefficientBits[static_cast<std::size_t>(c)];
                if (scan.ah != (last < 0 ? 0 : last)) return giveUp(Verdict::broken);
                if (last >= 0 && scan.ah == 0) return giveUp(Verdict::broken);
                last = static_cast<std::int8_t>(scan.al);
            }
        }
    }
    // The tables each component's codes need; a slot no DHT segment defined
    // takes the standard table.
    for (int k = 0; k < count; ++k) {
        const bool needsDC = scan.ss == 0 && scan.ah == 0;
        const bool needsAC = !progressive_ || scan.ss > 0;
        const int dcSlot = scan.dcTables[static_cast<std::size_t>(k)];
        const int acSlot = scan.acTables[static_cast<std::size_t>(k)];
        if (needsDC && dcSlot <= 1 && !dcTables_[static_cast<std::size_t>(dcSlot)].defined)
            tables(standardTableSegment(0, dcSlot));
        if (needsAC && acSlot <= 1 && !acTables_[static_cast<std::size_t>(acSlot)].defined)
            tables(standardTableSegment(1, acSlot));
        if (needsDC && !dcTables_[static_cast<std::size_t>(scan.dcTables[static_cast<std::size_t>(k)])].defined)
            return giveUp(Verdict::broken);
        if (needsAC && !acTables_[static_cast<std::size_t>(scan.acTables[static_cast<std::size_t>(k)])].defined)
            return giveUp(Verdict::broken);
    }
    scan.decodable = true;
    scan_ = scan;
}

bool JPEGScanCheck::refinedBitsReady(SourceReads& in) {
    if (!nonZero_.empty()) return true;
    std::int64_t blocks = 0;
    for (int c = 0; c < componentCount_; ++c) blocks += components_[static_cast<std::size_t>(c)].blocksWide *
                                                         components_[static_cast<std::size_t>(c)].blocksHigh;
    // A mask a block, priced as the block's visit: the memory itself is
    // bounded by what the photo's length allows, and clearing it costs less
    // than one visit of the block by a scan.
    if (blocks > mostRefined_ || !in.spend(blocks)) return false;
    std::int64_t first = 0;
    for (int c = 0; c < componentCount_; ++c) {
        Component& component = components_[static_cast<std::size_t>(c)];
        component.firstBlock = first;
        first += component.blocksWide * component.blocksHigh;
    }
    nonZero_.assign(static_cast<std::size_t>(blocks), 0);
    return true;
}

std::optional<JPEGScanCheck::DataEnd> JPEGScanCheck::scanData(SourceReads& in, std::uint64_t start,
                                                               std::int64_t from, std::int64_t limit) {
    ScanDecoder decoder(*this, in, start, from, limit);
    auto end = decoder.run();
    scan_.decodable = false;
    if (log_ && end) {
        JPEGScanLog::Step step;
        step.dataFrom = from;
        step.dataTo = end->marker + 2;
        log_->steps.push_back(std::move(step));
    }
    return end;
}

namespace {

// How far a logged photo's scan data reaches: its length, up to its end marker.
std::int64_t loggedLength(const JPEGScanLog& log) {
    std::int64_t length = 0;
    for (const JPEGScanLog::Step& step : log.steps) length = std::max(length, step.dataTo);
    return length;
}

}  // namespace

JPEGScanReplay decodeLoggedScans(int fd, int blockSize, std::uint64_t start, const JPEGScanLog& log,
                                 const std::vector<RawSourceReader::UnreadableRange>& known, std::int64_t budget,
                                 std::shared_ptr<const std::vector<std::uint8_t>> held) {
    SourceReads in(fd, blockSize, budget);
    in.rereadAround(known);
    if (held) in.readAgainFrom(std::move(held), start);
    JPEGScanCheck check;
    check.photoLength(loggedLength(log));
    int together = 0;
    for (std::size_t at = 0; at < log.steps.size(); ++at) {
        const JPEGScanLog::Step& step = log.steps[at];
        if (step.dataFrom < 0) {
            check.segment(step.code, step.segment ? &*step.segment : nullptr);
        } else if (ScanDecoder::decodeWithNextScans(check, in, fd, blockSize, start, log, known, at, together)) {
            // Decoded with the scan after it.
        } else if (!check.scanData(in, start, step.dataFrom, step.dataTo)) {
            // The data ended early this time (the source shrank): not decoded.
            check.giveUp(JPEGScanVerdict::unreadable);
        }
        if (in.ranOut()) break;
    }
    return {check.verdict(), in.workDone(), in.ranOut(), together};
}

std::int64_t loggedScansWork(const JPEGScanLog& log) { return JPEGScanCheck::loggedCost(log).work; }

JPEGScanCost loggedScansCost(const JPEGScanLog& log) {
    const JPEGScanCheck::LoggedCost cost = JPEGScanCheck::loggedCost(log);
    return {cost.work, cost.maskedBlocks * static_cast<std::int64_t>(sizeof(std::uint64_t))};
}

JPEGScanCheck::LoggedCost JPEGScanCheck::loggedCost(const JPEGScanLog& log) {
    JPEGScanCheck check;
    check.photoLength(loggedLength(log));
    std::int64_t work = 0;
    std::int64_t maskedBlocks = 0;
    bool masks = false;
    for (const JPEGScanLog::Step& step : log.steps) {
        if (step.dataFrom < 0) {
            check.segment(step.code, step.segment ? &*step.segment : nullptr);
            continue;
        }
        // A scan the headers already condemn is not decoded, nor any after it.
        if (check.verdict_ != JPEGScanVerdict::whole) break;
        const JPEGScanCheck::Scan& scan = check.scan_;
        if (!scan.decodable) continue;
        std::int64_t blocks = 0;
        if (scan.count > 1) {
            std::int64_t perMcu = 0;
            for (int k = 0; k < scan.count; ++k) {
                const JPEGScanCheck::Component& component = check.components_[static_cast<std::size_t>(scan.components[k])];
                perMcu += component.h * component.v;
            }
            // Past ten blocks an MCU is refused before a block is visited.
            if (perMcu > 10) break;
            blocks = check.mcusWide_ * check.mcusHigh_ * perMcu;
        } else {
            const JPEGScanCheck::Component& component = check.components_[static_cast<std::size_t>(scan.components[0])];
            blocks = component.blocksWide * component.blocksHigh;
        }
        if (check.progressive_ && scan.ss > 0 && !masks) {
            std::int64_t all = 0;
            for (int c = 0; c < check.componentCount_; ++c)
                all += check.components_[static_cast<std::size_t>(c)].blocksWide *
                       check.components_[static_cast<std::size_t>(c)].blocksHigh;
            // A frame too large for the masks is not decoded past its DC scans.
            if (all > check.mostRefined_) break;
            work += all;
            maskedBlocks = all;
            masks = true;
        }
        // Frame sizes are 16-bit and blocks a few per pixel: no sum here nears a wrap.
        work += blocks;
        check.scan_.decodable = false;
    }
    return {work, maskedBlocks};
}

JPEGScanCheck::Verdict JPEGScanCheck::verdict() const {
    if (verdict_ != Verdict::whole) return verdict_;
    if (!sawFrame_ || !sawScan_) return Verdict::broken;
    for (int c = 0; c < componentCount_; ++c) {
        const Component& component = components_[static_cast<std::size_t>(c)];
        if (progressive_ ? component.coefficientBits[0] < 0 : !component.coded) return Verdict::broken;
        // Without its quantization table no program can show the component:
        // the picture is not whole (a strip whose tables its container keeps).
        if (!quantizationDefined_[component.quantization]) return Verdict::broken;
    }
    return Verdict::whole;
}

}  // namespace lumbra::CarvedCandidateResolver::ends
