#pragma once
// Whether a JPEG's entropy-coded scans hold its frame. The markers alone
// cannot tell a photo's end marker from an FF D9 that random bytes after a
// cut scan happen to hold; the scan data can: the Huffman codes of a scan
// that really ends at its marker decode to exactly the blocks of the frame's
// MCUs, with only the bits that fill the last byte left over. The codes are
// decoded and nothing else (no coefficient is kept, no block transformed):
// baseline, extended and progressive Huffman scans, restart intervals
// included. Arithmetic coding, lossless and hierarchical frames and a height
// given later by a DNL marker cannot be told this way.
//
// Memory is fixed: the Huffman tables, one read buffer and, for progressive
// refinement scans, one bit per coefficient telling whether earlier scans
// made it non-zero (see `mostRefinedBlocksFor`: a larger frame is not
// proven). The decoding is work of the candidate's budget: every byte of
// scan data decoded and every block visited counts.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

class SourceReads;

/// What a walk met of a JPEG's scans, in order, for decoding them apart from
/// the walk: each segment the check was given, and where each scan's data
/// lies (relative to the start, up to the FF of the marker that ends it).
struct JPEGScanLog {
    struct Step {
        std::uint8_t code = 0;
        std::optional<std::vector<std::uint8_t>> segment;
        std::int64_t dataFrom = -1;  ///< a scan's data when not negative
        std::int64_t dataTo = -1;
    };
    std::vector<Step> steps;
};

/// What decoding a logged JPEG's scans showed, and the work it took.
struct JPEGScanReplay {
    JPEGScanVerdict verdict = JPEGScanVerdict::whole;
    std::int64_t spent = 0;
    bool ranOut = false;
    /// The scans decoded beside others.
    int decodedTogether = 0;
};

/// Decodes the scans `log` holds of the JPEG at absolute `start`, reading
/// their data from `fd` again around the `known` unreadable blocks (which
/// are not read again: they stand for zeros, as the walk placed them),
/// within `budget` work. Reading the data again is not work (the walk paid
/// for it); decoding is. Consecutive scans that refine different
/// components are decoded together, where the processor has the bit
/// instructions the faster decoding uses; the verdict and the work are those
/// of decoding them one after the other. Self-contained: safe on any thread.
/// `held`, when given, holds the photo's bytes from `start` on as the scan
/// read them: the scan data is taken from there instead of the source.
JPEGScanReplay decodeLoggedScans(int fd, int blockSize, std::uint64_t start, const JPEGScanLog& log,
                                 const std::vector<RawSourceReader::UnreadableRange>& known, std::int64_t budget,
                                 std::shared_ptr<const std::vector<std::uint8_t>> held = nullptr);

/// The most work decoding the scans `log` holds takes, as its frame and scan
/// headers give it before any scan is decoded: a visit of every block of
/// each scan the decoding reaches, and a mask a block where refinement scans
/// need them. A band of zeros costs its blocks however few bytes code it, so
/// this, not the photo's length, is what its check may cost.
std::int64_t loggedScansWork(const JPEGScanLog& log);

/// `loggedScansWork`, and the memory decoding the scans `log` holds keeps
/// while it runs: the masks of its refinement scans, 8 bytes a block, where
/// it has any. One pass over the log for both.
struct JPEGScanCost {
    std::int64_t work = 0;
    std::int64_t memory = 0;
};
JPEGScanCost loggedScansCost(const JPEGScanLog& log);

/// Whether the scan data of the JPEG at absolute `start`, `length` bytes long
/// up to the end of its end marker, goes on past the first unreadable
/// stretch in it as the same photo, rather than as a file listed from the
/// same start, `listedLength` bytes long, whose last sector held the stretch.
/// Bytes of another photo that lay there (a larger deleted one whose clusters
/// a smaller one took from its first) are told apart: false where
/// - the bytes between the stretch and the end marker (none but them after
///   it) do not decode with the photo's tables, from any bit and block the
///   lost bytes can leave them at, to at most the blocks the frame has left
///   (one interval's where it has restart markers, whose numbers run on),
///   ending with an MCU; a progressive scan's first pass or DC refinement is
///   decoded so too;
/// - the stretch lies in a refinement of AC coefficients with nothing after
///   it, whose codes rest on every earlier scan, and the blocks it has left
///   could have been coded before the listed file's end: those bytes are not
///   shown to be the photo's;
/// - a scan after the stretch codes what the frame or the scans before it
///   finished (a component a sequential frame coded, a coefficient coded
///   again from its first bits or refined from bits it was not coded to:
///   scans and tables the stretch held are allowed for), or, read whole with
///   tables given after the stretch, does not code the frame's blocks.
/// true where those bytes go on as the scan, a refinement's blocks left need
/// more bits (a correction bit for each coefficient already non-zero) than
/// the listed file has past the stretch's start, or a scan after the stretch
/// continues the photo's scans, nothing against it. nullopt where it cannot
/// be told: no unreadable stretch inside a scan's data, another stretch, an
/// undecodable scan, a photo over 32 MiB, bytes before the stretch that do
/// not decode, a refinement whose earlier bands were not followed, or more
/// work than is allowed (64 M codes). Memory: one scan's data, and a mask a
/// block for progressive frames (at most `mostRefinedBlocks`).
std::optional<bool> scanGoesOnPastUnreadable(int fd, int blockSize, std::uint64_t start, std::int64_t length,
                                             std::int64_t listedLength);

class JPEGScanCheck {
public:
    /// What the scans met so far say about the image: whole once every
    /// scan decoded to its frame's blocks exactly and every component was coded.
    using Verdict = JPEGScanVerdict;

    /// The blocks whose coefficients refinement scans are followed for in a
    /// photo of any length (a mask of 64 bits a block: 16 MiB)...
    static constexpr std::int64_t refinedBlocksOfAnyPhoto = 2 * 1024 * 1024;
    /// ... and in a longer one, up to this many a byte of it (a black
    /// progressive photo of 12000 x 8000 holds four a byte), at most
    /// `mostRefinedBlocks` (256 MiB of masks, a photo of 700 million pixels
    /// in full colour): the masks' memory follows the photo's bytes.
    static constexpr std::int64_t refinedBlocksPerByte = 8;
    static constexpr std::int64_t mostRefinedBlocks = std::int64_t{1} << 25;
    /// The most blocks refinement scans are followed for in a photo of
    /// `length` bytes.
    static constexpr std::int64_t mostRefinedBlocksFor(std::int64_t length) {
        const std::int64_t byLength =
            std::clamp<std::int64_t>(length, 0, mostRefinedBlocks / refinedBlocksPerByte) * refinedBlocksPerByte;
        return std::max(refinedBlocksOfAnyPhoto, byLength);
    }
    /// The photo's length, which bounds the blocks refinements are followed for.
    void photoLength(std::int64_t length) { mostRefined_ = mostRefinedBlocksFor(length); }
    /// The zero bytes a scan's data may end with before the end marker.
    static constexpr int zeroBytesBeforeEnd = 2;

    JPEGScanCheck();

    /// A marker segment the walk met before a scan's data: `code` the
    /// marker's code, `segment` its bytes from the length field on, nullopt
    /// when they could not be read.
    void segment(std::uint8_t code, const std::vector<std::uint8_t>* segment);
    /// Whether `segment` needs the segment's bytes.
    static bool wantsSegment(std::uint8_t code);

    /// For tests: with `plain`, scans are decoded by the build for any
    /// x86-64 even where the processor offers the faster one, so that both
    /// builds are checked on one machine.
    static void usePlainDecoding(bool plain);
    /// Whether the processor runs the faster decoding (and it is not set aside for tests).
    static bool fasterDecodingAvailable();
    /// Whether the processor's bit deposit instruction is microcoded, so
    /// that the faster decoding finds a code's landing without it.
    static bool bitDepositIsSlow();
    /// For benchmarks and tests, while nothing decodes: whether the faster
    /// decoding uses the bit deposit instruction (by default, where it is not slow).
    static void useBitDeposit(bool deposit);
    /// For tests: with `together` false, logged scans are decoded one after
    /// the other even where two could be decoded together.
    static void decodeScansTogether(bool together);

    /// Where the scan data after the start-of-scan segment just given ends:
    /// the relative position of the FF of the marker that ends it and the
    /// marker's code. The data is read from relative `from` on through `in`,
    /// decoded where it can be, and searched on where not; a byte pair FF 00
    /// is a stuffed byte, FF D0...FF D7 a restart marker and FF FF a fill byte.
    /// nullopt when no marker lies before `limit` or the source ends first.
    struct DataEnd {
        std::int64_t marker = 0;
        std::uint8_t code = 0;
    };
    std::optional<DataEnd> scanData(SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t limit);

    /// At the end of the image.
    Verdict verdict() const;

    /// From now on the segments and scans are only written to `log` (the
    /// data is searched for its end marker, not decoded); `verdict` then
    /// says nothing.
    void logInto(JPEGScanLog* log) { log_ = log; }

private:
    /// Codes up to this long are decoded by one table lookup.
    static constexpr int lookaheadBits = 11;
    /// Its lookups are set, all of them, only where a DHT defines it
    /// (`defined`): a check that never builds a table (the walk's, which
    /// only logs) does not clear 160 KiB of them.
    struct Table {
        bool defined = false;
        /// By the next `lookaheadBits` bits: code length << 8 | symbol; 0 for a longer or no code.
        std::array<std::uint16_t, 1u << lookaheadBits> fast;
        /// By the next `lookaheadBits` bits, for the common codes: the bits of the code and
        /// of the value after it, and what the symbol does (see `step`); 0
        /// where the general decoding must look.
        std::array<std::uint16_t, 1u << lookaheadBits> steps;
        /// By the next `lookaheadBits` bits, for AC codes in sequential
        /// blocks: two steps at once where both codes fit, else the step alone; 0
        /// where the general decoding must look.
        std::array<std::uint16_t, 1u << lookaheadBits> blockSteps;
        /// By the next `lookaheadBits` bits, for AC codes in the first scan of
        /// a progressive band: a coefficient's code and the one after it
        /// where both codes fit, the end of the block after a coefficient, or one
        /// code alone (see `bandStep`); 0 where the steps must look.
        std::array<std::uint16_t, 1u << lookaheadBits> bandSteps;
        /// By the next `lookaheadBits` bits, for AC codes in refinement scans:
        /// the code's bits, its run and what it does (see `refinementStep`); 0
        /// where the general decoding must look.
        std::array<std::uint16_t, 1u << lookaheadBits> refinements;
        /// By length: the largest code of that length, -1 when none.
        std::array<std::int32_t, 18> largest{};
        /// By length: what turns a code of that length into an index of `symbols`.
        std::array<std::int32_t, 17> offset{};
        std::array<std::uint8_t, 256> symbols;
    };
    struct Component {
        std::uint8_t id = 0;
        int h = 1;
        int v = 1;
        std::int64_t blocksWide = 0;
        std::int64_t blocksHigh = 0;
        /// Progressive: the point transform each coefficient was last coded with, -1 before.
        std::array<std::int8_t, 64> coefficientBits{};
        /// Where its blocks' bits begin in `nonZero`, once a refinement scan needs them.
        std::int64_t firstBlock = -1;
        bool coded = false;
        /// The slot of its quantization table.
        std::uint8_t quantization = 0;
    };
    struct Scan {
        int count = 0;
        std::array<int, 4> components{};
        std::array<int, 4> dcTables{};
        std::array<int, 4> acTables{};
        int ss = 0;
        int se = 63;
        int ah = 0;
        int al = 0;
        bool decodable = false;
    };

    void frame(std::uint8_t code, const std::vector<std::uint8_t>& bytes);
    void tables(const std::vector<std::uint8_t>& bytes);
    void quantization(const std::vector<std::uint8_t>& bytes);
    void startScan(const std::vector<std::uint8_t>& bytes);
    bool refinedBitsReady(SourceReads& in);
    void giveUp(Verdict verdict);

    friend class ScanDecoder;
    friend class ScanTail;
    friend std::optional<bool> scanGoesOnPastUnreadable(int, int, std::uint64_t, std::int64_t, std::int64_t);
    friend JPEGScanReplay decodeLoggedScans(int, int, std::uint64_t, const JPEGScanLog&,
                                            const std::vector<RawSourceReader::UnreadableRange>&, std::int64_t,
                                            std::shared_ptr<const std::vector<std::uint8_t>>);
    friend std::int64_t loggedScansWork(const JPEGScanLog& log);
    friend JPEGScanCost loggedScansCost(const JPEGScanLog& log);
    /// What `loggedScansWork` and `loggedScansCost` find of `log`.
    struct LoggedCost {
        std::int64_t work = 0;
        std::int64_t maskedBlocks = 0;
    };
    static LoggedCost loggedCost(const JPEGScanLog& log);

    Verdict verdict_ = Verdict::whole;
    bool sawFrame_ = false;
    bool sawScan_ = false;
    bool progressive_ = false;
    int precision_ = 8;
    std::int64_t mcusWide_ = 0;
    std::int64_t mcusHigh_ = 0;
    std::int64_t restartInterval_ = 0;
    int componentCount_ = 0;
    std::array<Component, 4> components_{};
    std::array<Table, 4> dcTables_;
    std::array<Table, 4> acTables_;
    /// The quantization tables a DQT defined, by slot.
    std::array<bool, 4> quantizationDefined_{};
    Scan scan_;
    /// Progressive refinement: one 64-bit mask per block of every component.
    std::vector<std::uint64_t> nonZero_;
    std::int64_t mostRefined_ = refinedBlocksOfAnyPhoto;
    JPEGScanLog* log_ = nullptr;
};

}  // namespace lumbra::CarvedCandidateResolver::ends
