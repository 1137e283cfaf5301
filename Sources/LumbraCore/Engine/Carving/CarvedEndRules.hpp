#pragma once
// What the carver's end rules share: the reads made for one candidate, the
// outcome a rule gives and the searches every family uses. Internal to the
// carver. Each family of formats keeps its rules in a file of its own
// (images, audio and video containers, archives and compressed streams,
// documents); the resolver asks each family in turn.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/CheckedArithmetic.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int64_t KiB = 1024;
inline constexpr std::int64_t MiB = 1024 * KiB;
inline constexpr std::int64_t markerWalkReach = 32 * MiB;   // JPEG marker walk, ZIP directory search
inline constexpr std::int64_t footerSearchReach = 25 * MiB;  // footer searches
inline constexpr std::int64_t unprovenLength = 256 * KiB;    // length given when the end was not found
inline constexpr std::int64_t searchChunkBytes = 256 * KiB;
inline constexpr std::int64_t scanChunkBytes = 256 * KiB + 2;

// Every read made for one candidate. Reads go around bad blocks, so a failed
// block costs only itself, and read on after a short read: only the source's
// end stops them. The unreadable blocks met are kept: one inside the item's
// listed bytes makes it Partial, and the zeros a failed block leaves in a
// buffer are never taken for the file's own bytes.
//
// The reads also keep the candidate's work budget (see WorkBudget): every
// byte read counts, and a walk prices its other work with `spend`. Once the
// budget is spent, reads give nothing, as at the source's end, and the
// resolver grades the item Partial whatever its rule said.
class SourceReads {
public:
    SourceReads(int fd, int blockSize, std::int64_t workBudget = candidateWorkLimit)
        : fd_(fd), blockSize_(blockSize), workLeft_(workBudget) {}

    /// Takes `work` (bytes, or work of like cost) from the budget; false, and
    /// the budget spent, when not that much is left.
    bool spend(std::int64_t work) {
        if (work <= 0) return !ranOut_;
        workDone_ += std::min(work, workLeft_);
        if (work > workLeft_ || ranOut_) {
            workLeft_ = 0;
            ranOut_ = true;
            return false;
        }
        workLeft_ -= work;
        return true;
    }
    /// Gives back `work` taken for bytes a read placed but the walk never
    /// looked at (the rest of a chunk read past the marker it sought): a
    /// walk is charged what it used of its reads, not what it asked for.
    /// A budget once spent stays spent.
    void refund(std::int64_t work) {
        if (work <= 0 || ranOut_) return;
        work = std::min(work, readsCharged_);
        readsCharged_ -= work;
        workDone_ -= work;
        workLeft_ = checked::add(workLeft_, work).value_or(INT64_MAX);
    }
    bool ranOut() const { return ranOut_; }
    int fd() const { return fd_; }
    int blockSize() const { return blockSize_; }
    std::int64_t workLeft() const { return workLeft_; }
    /// A buffer for reads of up to `most` bytes: no larger than the budget
    /// lets the walk read (a late candidate gets a small one), and never
    /// larger than asked for.
    std::int64_t bufferFor(std::int64_t most) const {
        return std::clamp<std::int64_t>(workLeft_, std::min<std::int64_t>(4096, most), most);
    }
    std::int64_t workDone() const { return workDone_; }
    /// Reads after the walk (the item's digest) are not the walk's work.
    void liftBudget() {
        workLeft_ = INT64_MAX;
        ranOut_ = false;
    }

    /// The scan's shared searches; without them, this candidate's own.
    void shareSearches(SharedSearches* searches) { searches_ = searches; }
    SharedSearches& searches() { return searches_ ? *searches_ : ownSearches_; }

    /// An unreadable block another candidate's search met where this one's
    /// answer rests: known as if this candidate had read it.
    void noteUnreadable(const RawSourceReader::UnreadableRange& bad) {
        if (std::find(seen_.begin(), seen_.end(), bad) == seen_.end()) seen_.push_back(bad);
    }
    /// The unreadable blocks met so far.
    const std::vector<RawSourceReader::UnreadableRange>& unreadableMet() const { return seen_; }
    /// Those and the window's: every unreadable block known here, which a
    /// check that reads the bytes again does not ask of the source again.
    std::vector<RawSourceReader::UnreadableRange> unreadableKnown() const {
        std::vector<RawSourceReader::UnreadableRange> known = seen_;
        if (windowUnreadable_)
            for (const RawSourceReader::UnreadableRange& bad : *windowUnreadable_)
                if (std::find(known.begin(), known.end(), bad) == known.end()) known.push_back(bad);
        return known;
    }

    /// The scan's window: `bytes` source bytes from `offset` on, as the
    /// bad-block reader placed them, with the unreadable blocks it met.
    /// Reads inside it are served from it: a file in the window is read
    /// from the source once.
    void useWindow(std::uint64_t offset, const std::uint8_t* bytes, std::int64_t count,
                   const std::vector<RawSourceReader::UnreadableRange>& unreadable) {
        if (!bytes || count <= 0) return;
        windowOffset_ = offset;
        window_ = bytes;
        windowBytes_ = count;
        windowUnreadable_ = &unreadable;
        // The scan read the window, and knows its unreadable blocks.
        noteRead(offset, count);
    }

    /// Up to `count` bytes at `offset` into `into`; unreadable blocks are
    /// zeros there. Returns the bytes placed: fewer only where the source ends.
    std::int64_t read(std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
        const std::int64_t placed = place(into, count, offset);
        noteRead(offset, placed);
        return placed;
    }

    /// Whether the `length` bytes at `offset` lie in what the window holds
    /// and what was read, with no gap: their unreadable blocks are known,
    /// and reading them again finds no other.
    bool readWhole(std::uint64_t offset, std::int64_t length) const {
        return length <= 0 ||
               (readFrom_ <= offset && offset <= readTo_ && static_cast<std::uint64_t>(length) <= readTo_ - offset);
    }

private:
    std::int64_t place(std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
        if (count <= 0 || ranOut_) return 0;
        if (rereading_ && !rereadsCost_) return readAgain(into, count, offset);
        if (count > workLeft_) {
            count = workLeft_;
            spend(workLeft_ + 1);
            if (count <= 0) return 0;
        } else {
            spend(count);
        }
        readsCharged_ += count;
        if (rereading_) return readAgain(into, count, offset);
        std::int64_t served = 0;
        if (window_ && offset >= windowOffset_ && checked::fitsWithin(offset - windowOffset_, 1, windowBytes_)) {
            const auto inWindow = static_cast<std::int64_t>(offset - windowOffset_);
            served = std::min(count, windowBytes_ - inWindow);
            std::memcpy(into, window_ + inWindow, static_cast<std::size_t>(served));
            noteWindowUnreadable(offset, served);
            if (served == count) return served;
        }
        // The size the scan began with is not known here: a source that ended
        // early ends the read at its new end.
        const RawSourceReader::RangeRead got = RawSourceReader::readAroundBadBlocks(
            fd_, into + served, count - served, offset + static_cast<std::uint64_t>(served), blockSize_, UINT64_MAX);
        seen_.insert(seen_.end(), got.unreadable.begin(), got.unreadable.end());
        return served + got.bytesPlaced;
    }
    /// The stretch read so far grows by each read that meets it.
    void noteRead(std::uint64_t offset, std::int64_t count) {
        if (count <= 0) return;
        const std::uint64_t end = offset + std::min<std::uint64_t>(static_cast<std::uint64_t>(count), UINT64_MAX - offset);
        if (readTo_ == readFrom_) {
            readFrom_ = offset;
            readTo_ = end;
        } else if (offset <= readTo_ && readFrom_ <= end) {
            readFrom_ = std::min(readFrom_, offset);
            readTo_ = std::max(readTo_, end);
        }
    }

public:

    /// The `count` bytes at `offset` in the scan's window itself, read as
    /// `read` reads them, when the window holds them all and the budget
    /// allows; nullptr otherwise (then `read` them, from the source where
    /// they run past the window). A walk that only looks at bytes (a
    /// checksum) needs no copy of them.
    const std::uint8_t* inWindow(std::uint64_t offset, std::int64_t count) {
        if (!window_ || count <= 0 || ranOut_ || rereading_ || count > workLeft_ || offset < windowOffset_ ||
            !checked::fitsWithin(offset - windowOffset_, count, windowBytes_))
            return nullptr;
        spend(count);
        readsCharged_ += count;
        noteWindowUnreadable(offset, count);
        noteRead(offset, count);
        return window_ + (offset - windowOffset_);
    }

    /// The bytes placed at `offset` (zeros for unreadable blocks), or nullopt
    /// when none. Never more than the budget left: a count read from the card
    /// allocates no more than the walk may read.
    std::optional<Bytes> some(std::uint64_t offset, std::int64_t count) {
        if (count <= 0) return Bytes{};
        if (count > workLeft_) {
            // More than the budget allows: none of it is read.
            spend(workLeft_ + 1);
            return std::nullopt;
        }
        Bytes bytes(static_cast<std::size_t>(count));
        const std::int64_t got = read(bytes.data(), count, offset);
        if (got <= 0) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

    /// Exactly `count` readable bytes at `offset`, or nullopt; `unreadable`,
    /// when given, tells whether it was an unreadable block that kept them.
    std::optional<Bytes> exactly(std::uint64_t offset, std::int64_t count, bool* unreadable = nullptr) {
        auto bytes = some(offset, count);
        const bool lost = bytes && touchesUnreadable(offset, static_cast<std::uint64_t>(bytes->size()));
        if (unreadable) *unreadable = lost;
        if (!bytes || lost || static_cast<std::int64_t>(bytes->size()) != count) return std::nullopt;
        return bytes;
    }

    bool touchesUnreadable(std::uint64_t offset, std::uint64_t length) const {
        return std::any_of(seen_.begin(), seen_.end(), [&](const RawSourceReader::UnreadableRange& bad) {
            return bad.offset < offset + length && offset < bad.offset + bad.length;
        });
    }

    /// The first unreadable byte met in [from, to), or nullopt.
    std::optional<std::uint64_t> firstUnreadable(std::uint64_t from, std::uint64_t to) const {
        std::optional<std::uint64_t> first;
        for (const RawSourceReader::UnreadableRange& bad : seen_) {
            if (bad.offset < to && from < bad.offset + bad.length) {
                const std::uint64_t at = std::max(bad.offset, from);
                if (!first || at < *first) first = at;
            }
        }
        return first;
    }

    /// The end of the unreadable stretch (blocks met that touch each other)
    /// that holds `offset`; `offset` itself when it was read.
    std::uint64_t unreadableEnd(std::uint64_t offset) const {
        std::uint64_t end = offset;
        for (bool grown = true; grown;) {
            grown = false;
            for (const RawSourceReader::UnreadableRange& bad : seen_) {
                if (bad.offset <= end && end < bad.offset + bad.length) {
                    end = bad.offset + bad.length;
                    grown = true;
                }
            }
        }
        return end;
    }

    /// Reads from now on read again bytes a walk already read and paid for:
    /// they cost no work, and the unreadable blocks it met, `known`, are not
    /// asked of the source again but stand for the zeros the walk placed.
    void rereadAround(std::vector<RawSourceReader::UnreadableRange> known) {
        rereading_ = true;
        known_ = std::move(known);
    }
    /// Reads from now on cost work as any read does, but the unreadable
    /// blocks `known` are not asked of the source again: a check that reads
    /// an item's bytes the walk did not read, apart from the walk.
    void readAround(std::vector<RawSourceReader::UnreadableRange> known) {
        rereadAround(std::move(known));
        rereadsCost_ = true;
    }
    /// Reads that read again bytes inside `bytes`, which hold the source's
    /// bytes from `offset` on as the scan's window placed them (zeros for its
    /// unreadable blocks), take them from there: a check of a file the
    /// window held whole asks the source for nothing again.
    void readAgainFrom(std::shared_ptr<const Bytes> bytes, std::uint64_t offset) {
        copy_ = std::move(bytes);
        copyOffset_ = offset;
    }
    /// Reads again from what `other` reads again from.
    void readAgainFromCopyOf(const SourceReads& other) {
        copy_ = other.copy_;
        copyOffset_ = other.copyOffset_;
    }
    /// The `count` bytes at `offset` as the scan's window holds them, when it
    /// holds them all; nullptr otherwise. Costs no work: for a copy kept
    /// beside the bytes a walk read.
    const std::uint8_t* heldByWindow(std::uint64_t offset, std::int64_t count) const {
        if (!window_ || count <= 0 || offset < windowOffset_ ||
            !checked::fitsWithin(offset - windowOffset_, count, windowBytes_))
            return nullptr;
        return window_ + (offset - windowOffset_);
    }
    /// The window is no longer there: reads go to the source.
    void forgetWindow() {
        window_ = nullptr;
        windowBytes_ = 0;
        windowUnreadable_ = nullptr;
    }

private:
    std::int64_t readAgain(std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
        std::int64_t done = 0;
        while (done < count) {
            const std::uint64_t at = offset + static_cast<std::uint64_t>(done);
            if (copy_ && at >= copyOffset_ && at - copyOffset_ < copy_->size()) {
                const auto piece = static_cast<std::int64_t>(std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(count - done), copy_->size() - (at - copyOffset_)));
                std::memcpy(into + done, copy_->data() + (at - copyOffset_), static_cast<std::size_t>(piece));
                for (const RawSourceReader::UnreadableRange& bad : known_)
                    if (bad.offset < at + static_cast<std::uint64_t>(piece) && at < bad.offset + bad.length)
                        noteUnreadable(bad);
                done += piece;
                continue;
            }
            std::uint64_t readableTo = UINT64_MAX;
            const RawSourceReader::UnreadableRange* lost = nullptr;
            for (const RawSourceReader::UnreadableRange& bad : known_) {
                if (bad.offset <= at && at - bad.offset < bad.length) lost = &bad;
                else if (bad.offset > at) readableTo = std::min(readableTo, bad.offset);
            }
            if (lost) {
                const auto zeros = static_cast<std::int64_t>(
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(count - done), lost->offset + lost->length - at));
                std::memset(into + done, 0, static_cast<std::size_t>(zeros));
                noteUnreadable(*lost);
                done += zeros;
                continue;
            }
            const auto want = static_cast<std::int64_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(count - done), readableTo - at));
            const RawSourceReader::RangeRead got =
                RawSourceReader::readAroundBadBlocks(fd_, into + done, want, at, blockSize_, UINT64_MAX);
            seen_.insert(seen_.end(), got.unreadable.begin(), got.unreadable.end());
            done += got.bytesPlaced;
            if (got.bytesPlaced < want) break;
        }
        return done;
    }

    void noteWindowUnreadable(std::uint64_t offset, std::int64_t count) {
        for (const RawSourceReader::UnreadableRange& bad : *windowUnreadable_)
            if (bad.offset < offset + static_cast<std::uint64_t>(count) && offset < bad.offset + bad.length &&
                std::find(seen_.begin(), seen_.end(), bad) == seen_.end())
                seen_.push_back(bad);
    }

    int fd_;
    int blockSize_;
    std::int64_t workLeft_;
    std::int64_t workDone_ = 0;
    /// What reads have taken of `workDone_` and not given back.
    std::int64_t readsCharged_ = 0;
    bool ranOut_ = false;
    std::vector<RawSourceReader::UnreadableRange> seen_;
    std::uint64_t windowOffset_ = 0;
    const std::uint8_t* window_ = nullptr;
    std::int64_t windowBytes_ = 0;
    const std::vector<RawSourceReader::UnreadableRange>* windowUnreadable_ = nullptr;
    SharedSearches* searches_ = nullptr;
    SharedSearches ownSearches_;
    bool rereading_ = false;
    bool rereadsCost_ = false;
    std::vector<RawSourceReader::UnreadableRange> known_;
    std::shared_ptr<const Bytes> copy_;
    std::uint64_t copyOffset_ = 0;
    /// What the window holds and was read with no gap, from the first read
    /// on (empty while equal).
    std::uint64_t readFrom_ = 0;
    std::uint64_t readTo_ = 0;
};

// Bytes read forward through a window, for the format walks that step a few
// bytes at a time.
class ForwardReader {
public:
    /// `readBytes`: how much each read takes; a walk that jumps from header to
    /// header over large bodies reads little at each.
    /// The walk is charged for the bytes of each read it looked at: the rest
    /// of a read, past where the walk stopped, is given back.
    ForwardReader(SourceReads& in, std::uint64_t start, std::int64_t limit,
                  std::int64_t readBytes = searchChunkBytes)
        : in_(in), start_(start), limit_(limit), bufferBytes_(in.bufferFor(readBytes)) {}
    ForwardReader(const ForwardReader&) = delete;
    ForwardReader& operator=(const ForwardReader&) = delete;
    ~ForwardReader() { refundUnused(); }

    /// The byte at `position` from the start, or -1 when past the limit or
    /// in an unreadable block.
    int at(std::int64_t position) {
        if (position < 0 || position >= limit_) return -1;
        if (position < bufferStart_ || position >= bufferStart_ + bufferLength_) {
            refundUnused();
            const std::int64_t want = std::min<std::int64_t>(bufferBytes_, limit_ - position);
            const std::uint64_t from = start_ + static_cast<std::uint64_t>(position);
            // What the scan's window holds whole is looked at where it lies,
            // read as a read reads it; the rest is copied out.
            if (const std::uint8_t* inPlace = in_.inWindow(from, want)) {
                bytes_ = inPlace;
                bufferLength_ = want;
            } else {
                if (bufferCapacity_ < want) {
                    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(want));
                    bufferCapacity_ = want;
                }
                bytes_ = buffer_.get();
                bufferLength_ = std::max<std::int64_t>(0, in_.read(buffer_.get(), want, from));
            }
            bufferStart_ = position;
            usedTo_ = position;
            bufferHasHoles_ = in_.touchesUnreadable(from, static_cast<std::uint64_t>(bufferLength_));
            if (bufferLength_ == 0) return -1;
        }
        usedTo_ = std::max(usedTo_, position + 1);
        if (bufferHasHoles_ && in_.touchesUnreadable(start_ + static_cast<std::uint64_t>(position), 1)) return -1;
        return bytes_[static_cast<std::size_t>(position - bufferStart_)];
    }

    /// The first position from `from` on holding `byte` in a readable block,
    /// or -1 when none lies before the limit.
    std::int64_t find(std::int64_t from, std::uint8_t byte) {
        while (from < limit_) {
            if (at(from) == byte) return from;
            if (from < bufferStart_ || from >= bufferStart_ + bufferLength_) return -1;
            const std::uint8_t* base = bytes_ + (from - bufferStart_);
            const auto* hit = static_cast<const std::uint8_t*>(
                std::memchr(base + 1, byte, static_cast<std::size_t>(bufferStart_ + bufferLength_ - from - 1)));
            if (!hit) {
                from = bufferStart_ + bufferLength_;
                usedTo_ = from;
                continue;
            }
            from = bufferStart_ + (hit - bytes_);
            if (at(from) == byte) return from;
            ++from;
        }
        return -1;
    }

private:
    /// The bytes of the chunk read past the last one the walk looked at
    /// were read for nothing: they are not the walk's work.
    void refundUnused() {
        if (bufferLength_ > 0) in_.refund(bufferStart_ + bufferLength_ - std::max(usedTo_, bufferStart_));
        usedTo_ = bufferStart_ + bufferLength_;
    }

    SourceReads& in_;
    std::uint64_t start_;
    std::int64_t limit_;
    std::int64_t bufferBytes_;
    /// The end of what the walk looked at in the chunk it holds.
    std::int64_t usedTo_ = 0;
    /// The bytes from `bufferStart_` on: in the window, or in `buffer_`.
    const std::uint8_t* bytes_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t bufferCapacity_ = 0;
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLength_ = 0;
    bool bufferHasHoles_ = false;
};

inline bool contains(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A chunk, box or element type: four printable ASCII characters.
inline bool printableFourCC(const std::uint8_t* type) {
    return std::all_of(type, type + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}
inline std::uint64_t readUInt64BE(const Bytes& bytes, std::size_t at) {
    return (std::uint64_t{RawSourceReader::readUInt32BE(bytes, at)} << 32) | RawSourceReader::readUInt32BE(bytes, at + 4);
}

inline std::string utf16LE(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

struct ContentCheck;
struct JPEGScanLog;

struct Outcome {
    std::int64_t length = 0;
    RescueIntegrity integrity = RescueIntegrity::partial;
    bool rejected = false;
    /// The end is tied to this very start by the format (a ZIP's directory
    /// says where the archive begins), so it stays proven across unreadable
    /// blocks in between.
    bool endTiedToStart = false;
    /// The item's own leading header, where no other file starts, when it is
    /// shorter than the format's minimum: a ZIP's first local header, after
    /// which a stored member may itself be a file.
    std::optional<std::int64_t> headerBytes;
    /// The end was followed past an unreadable block that may have held it:
    /// from here on, the start of the next item the scan finds ends this one.
    std::optional<std::int64_t> cutFrom;
    /// The member headers an archive walk stepped over (after the first):
    /// parts of this archive, not archives of their own.
    std::vector<std::int64_t> memberHeaders;
    /// What the file's own structure places inside it (a TIFF's strips and
    /// preview, a movie's cover and frames, a database's pictures): each
    /// part's start and length, relative to the start. A file found at a
    /// part's start, ending where the part does or with no end its own walk
    /// proved, is the part, never a file of its own.
    std::vector<PlacedPart> parts;
    /// The end is only claimed: it comes from a length field or a footer
    /// found by search, and no check the format carries at that end (a CRC
    /// over the last chunk, an end marker walked to, children that tile
    /// their parent, a directory that leads back) covers the bytes before
    /// it. The scan looks inside such an item, and the first file it finds
    /// there at a sector-aligned offset ends it, Partial.
    bool endClaimed = false;
    /// Relative to the start: how far the rule's own walk checked the
    /// structure of a file whose end is only claimed (the chunks before the
    /// one whose size is a claim, the boxes walked before an unreadable
    /// block, the sections before raw image data). A file found up to it is
    /// the file's content (at it: the body its checked header announces);
    /// only one found past it ends it.
    std::optional<std::int64_t> checkedTo;
    /// Relative to the start: the bytes [0, contentCheckedTo) whose content a
    /// check verified (a CRC or checksum that holds, a stream that decodes to
    /// its check values, scans that decode). The scan passes over only these;
    /// past them, up to a proven end, it looks inside and lists what it finds
    /// without cutting the item. One rule for every format: a rule whose end
    /// is proven says here which bytes its walk or check verified, and leaves
    /// it unset only where they verified every byte of the item. Bytes whose
    /// place alone was checked (a box, a chunk or an object header, a frame
    /// walked by its length, a table's offsets) are not verified.
    std::optional<std::int64_t> contentCheckedTo;
    /// A content check failed at `contentCheckedTo` (a CRC or checksum that
    /// does not hold, a stream that does not decode): the item is Partial,
    /// and its structure still proves where it ends.
    bool contentFailed = false;
    /// A check of the item's content that the rule keeps apart from its walk
    /// (decoding, inflating, a CRC over data): this outcome is the one the
    /// item takes when the check passes (a verdict of code 0 that took no
    /// work), and the check says which it takes otherwise.
    std::shared_ptr<const ContentCheck> content;
};

struct ContentCheck {
    /// The check: owns what it needs (bytes, or ranges of the source and the
    /// unreadable blocks already met there), holds no state of the scan, and
    /// may run on any thread, within `budget` work.
    std::function<ContentVerdict(std::int64_t budget)> run;
    /// The outcome the item takes for a verdict.
    std::function<Outcome(const ContentVerdict&)> outcomeFor;
    /// The memory the check holds until it runs.
    std::int64_t heldBytes = 0;
    /// What the check of a file whose walk proves its end may cost, where the
    /// file's structure says (a photo's blocks and scans); otherwise it is
    /// priced by the file's length (provenCheckAllowance).
    std::optional<std::int64_t> allowance;
};

/// A check that holds more than this is run where it is met, not kept waiting.
inline constexpr std::int64_t mostHeldByAWaitingCheck = 1 << 20;

/// How far a check of an item's content found it to hold: the bytes
/// [0, checkedTo), relative to the start; `failed`, the content at
/// `checkedTo` is not what its check wants (a checksum that does not hold, a
/// stream that does not decode).
struct ContentHeld {
    std::int64_t checkedTo = 0;
    bool failed = false;
};

/// Leaves to `outcome.content` a check that reads the item's bytes with reads
/// of its own, in the candidate's budget and around the unreadable blocks
/// `in` knows: `check(SourceReads&)` gives the ContentHeld. `outcome` is the
/// item when its content holds up to `whole`; short of that, the item takes
/// what the check verified as its content-checked bytes, and is Partial when
/// the check failed. `heldBytes`: what `check` holds while it waits.
/// `allowance`: what the check of a file whose walk proves its end may cost,
/// where the check's own work says more than the file's length does.
template <class Check>
void checkContentApart(Outcome& outcome, const SourceReads& in, std::int64_t whole, std::int64_t heldBytes,
                       Check check, std::optional<std::int64_t> allowance = std::nullopt) {
    auto content = std::make_shared<ContentCheck>();
    content->run = [fd = in.fd(), blockSize = in.blockSize(), known = in.unreadableKnown(), whole,
                    check = std::move(check)](std::int64_t budget) {
        SourceReads reads(fd, blockSize, budget);
        reads.readAround(known);
        const ContentHeld held = check(reads);
        return ContentVerdict{held.failed ? 1 : 0, reads.workDone(), reads.ranOut(),
                              held.checkedTo < whole ? std::optional(held.checkedTo) : std::nullopt};
    };
    content->outcomeFor = [passed = outcome](const ContentVerdict& verdict) {
        Outcome outcome = passed;
        if (verdict.at)
            outcome.contentCheckedTo = std::min(*verdict.at, outcome.contentCheckedTo.value_or(*verdict.at));
        outcome.contentFailed = outcome.contentFailed || verdict.code != 0;
        return outcome;
    };
    content->heldBytes = heldBytes;
    content->allowance = allowance;
    outcome.content = std::move(content);
}

/// Whether two outcomes say the same of an item.
inline bool sameOutcome(const Outcome& a, const Outcome& b) {
    return a.length == b.length && a.integrity == b.integrity && a.rejected == b.rejected &&
           a.endTiedToStart == b.endTiedToStart && a.headerBytes == b.headerBytes && a.cutFrom == b.cutFrom &&
           a.memberHeaders == b.memberHeaders && a.parts == b.parts && a.endClaimed == b.endClaimed &&
           a.checkedTo == b.checkedTo && a.contentCheckedTo == b.contentCheckedTo && a.contentFailed == b.contentFailed;
}

/// The parts a walk keeps of one file: a file placing more has the rest
/// looked inside like any other bytes.
inline constexpr std::size_t mostPlacedParts = std::size_t{1} << 16;
inline void placePart(std::vector<PlacedPart>& parts, std::int64_t at, std::int64_t length, bool scattered = false) {
    if (parts.size() < mostPlacedParts && at > 0 && length > 0) parts.push_back({at, length, scattered});
}

inline Outcome rejected() {
    Outcome outcome;
    outcome.rejected = true;
    return outcome;
}
inline Outcome found(std::int64_t length, RescueIntegrity integrity) {
    Outcome outcome;
    outcome.length = length;
    outcome.integrity = integrity;
    return outcome;
}
// No end could be found, or the field that gives it lies in an unreadable
// block: the file gets the default length.
inline Outcome unproven(std::int64_t reach) { return found(std::min(reach, unprovenLength), RescueIntegrity::partial); }
// The whole structures walked, then the default length: an unreadable block,
// or a length past the reach, hides how the file goes on, not that it does.
inline Outcome beyondUnreadable(std::int64_t walked, std::int64_t reach) {
    return found(std::min(reach, walked + unprovenLength), RescueIntegrity::partial);
}
// A claimed end no check covers: Partial, and the scan looks inside.
inline Outcome claimedEnd(std::int64_t length) {
    Outcome outcome = found(length, RescueIntegrity::partial);
    outcome.endClaimed = true;
    return outcome;
}

struct Working {
    std::string extension;
    RescueFileCategory category;
    std::string label;
    /// How far a walk whose steps the file's own structure proves (boxes,
    /// chunks, elements, each where the one before it ends) may follow the
    /// file: to the end of the scanned range. The catalog's maximum, the
    /// rules' `reach`, bounds searches and guessed lengths, not such walks.
    std::int64_t provableReach = 0;
};

// A length read from the header: excellent when it fits the reach, else
// rejected; only claimed, since nothing checks the bytes it covers.
inline Outcome lengthField(std::optional<std::uint64_t> length, std::int64_t minBytes, std::int64_t reach) {
    if (!length || *length < static_cast<std::uint64_t>(minBytes) || *length > static_cast<std::uint64_t>(reach))
        return rejected();
    Outcome outcome = found(static_cast<std::int64_t>(*length), RescueIntegrity::excellent);
    outcome.endClaimed = true;
    return outcome;
}

// A fixed-size header at the start: rejected when the source ends inside it,
// the default length when one of its blocks cannot be read.
struct HeaderRead {
    std::optional<Bytes> bytes;
    bool unreadable = false;
};

inline HeaderRead readHeader(SourceReads& in, std::uint64_t start, std::int64_t count) {
    HeaderRead header;
    header.bytes = in.exactly(start, count, &header.unreadable);
    return header;
}

/// The first occurrence of `pattern` starting at or after absolute `from`
/// and lying whole before `to`, all of its bytes read, or nullopt. Through
/// the scan's shared searches when `in` has them: only bytes no earlier
/// candidate searched for this pattern are read (and paid for), and the
/// unreadable blocks met on the way to the answer are noted in `in`.
std::optional<std::uint64_t> nextOccurrence(SourceReads& in, const Bytes& pattern, std::uint64_t from,
                                            std::uint64_t to);
/// Each such occurrence in turn, until `visit` answers false.
void forEachOccurrence(SourceReads& in, const Bytes& pattern, std::uint64_t from, std::uint64_t to,
                       const std::function<bool(std::uint64_t)>& visit);

/// Relative position of the first `footer` in [0, limit) from `startOffset`
/// whose bytes were all read, or nullopt.
std::optional<std::int64_t> findFooterIn(SourceReads& in, std::uint64_t startOffset, std::int64_t limit,
                                         const Bytes& footer);

/// The end of the unreadable stretch that holds the first unreadable byte met
/// in [start, start + before), relative to `start`; nullopt when none was met.
std::optional<std::int64_t> firstUnreadableStretchEnd(const SourceReads& in, std::uint64_t start,
                                                      std::int64_t before);

/// For a file whose end is its footer, searched within `searchReach`: the end
/// of the unreadable stretch that must hold that end, or nullopt when the
/// search result stands.
std::optional<std::int64_t> endInUnreadableStretch(SourceReads& in, std::uint64_t start, std::int64_t searchReach,
                                                   std::optional<std::int64_t> footerAt, const Bytes& ownHeader);

/// The catalog's footer, searched within the footer reach; without a footer
/// the end is not known.
Outcome resolveGeneric(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach);

BoxWalk walkBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength);
/// With `log`, the scans are not decoded but written to it (JPEGScanDecode.hpp).
/// How far a JPEG's walk goes: `maxLength` bounds what its structure may
/// reach; with `searchReach` set, searches for an end past a break in that
/// structure stay within it, and each scan's data is followed past it only
/// as far as the frame and scan headers let such data run (the most bits a
/// block can take, stuffed, for each block of the scan). `reached`, where
/// the walk fails, says how far it followed the photo's structure.
struct JPEGWalkBounds {
    std::int64_t searchReach = -1;
    std::int64_t* reached = nullptr;
    /// Set to where the first segment before the scans lies whose bytes the
    /// walk only placed (application data other than EXIF, a comment) and
    /// that can hold a file at a sector boundary; left 0 where none does.
    std::int64_t* placedOnlyFrom = nullptr;
};
std::optional<JPEGWalk> walkJPEG(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength,
                                 JPEGScanLog* log = nullptr, JPEGWalkBounds bounds = {});
Outcome resolveZip(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                   Working& working);

/// What the walk of a JPEG held inside another file (a video's frame or
/// sample, a PDF's image) says of the `size` bytes at `at`: `failed` where
/// they do not decode as a JPEG ending there, `whole` with the JPEG's
/// `length` where every scan decodes, else `unchecked`. The walk spends the
/// candidate's budget: it is asked only while the budget keeps room for it
/// and the rest of the rule (else `unchecked`).
struct EmbeddedJPEG {
    enum class Verdict { failed, whole, unchecked } verdict = Verdict::unchecked;
    std::int64_t length = 0;
};
EmbeddedJPEG walkEmbeddedJPEG(SourceReads& in, std::uint64_t at, std::int64_t size);

/// A PNG from `start`: Excellent at its IEND where every chunk's CRC holds
/// (`spec` is the catalog's "png").
Outcome resolvePNG(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach);

// The families' rules: the outcome for the formats a family knows, nullopt
// for any other.
std::optional<Outcome> imageEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working);
std::optional<Outcome> mediaEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working);
std::optional<Outcome> archiveEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                  std::int64_t reach, Working& working);
// A compressed stream whose end its decoder or its checks prove stands even
// when it is shorter than the catalog's minimum (a Zstandard frame of a few
// bytes is whole).
bool provenEndMayBeShort(const FileSignatureSpec& spec);
// The compressed streams and 7-Zip, asked by `archiveEnd`.
std::optional<Outcome> compressedEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                     std::int64_t reach);
std::optional<Outcome> documentEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                   std::int64_t reach, Working& working);
/// GIF, asked by the images' rules.
Outcome resolveGIF(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach);
/// TIFF and camera RAW, asked by the images' rules.
std::optional<Outcome> tiffEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                               std::int64_t reach);

}  // namespace lumbra::CarvedCandidateResolver::ends
