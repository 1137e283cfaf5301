#pragma once
// The carver's header tests: a two-byte prefilter that lets the scan pass over
// positions that cannot start any enabled signature at memory speed, and the
// full test per lead byte for the few positions that pass it.

#include <array>
#include <cstdint>
#include <set>

#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::SignatureDispatch {

/// Catalog positions of the signatures, in catalog order.
enum Signature : int {
    jpeg, png, gif89a, gif87a, webp, psd, heic, avif, jp2, bmp, icns, raf, orf, rw2, cr2, cr3, tiff_le, tiff_be,
    mp4_isom, mp4_mp42, mov_qt, video_3gp, mkv, avi, asf_wmv, flac, wav, mp3_id3, ogg, m4a, aiff, midi, pdf, rtf,
    ole_office, bplist, blender, figma, woff2, zip_ooxml, rar5, sevenZip, gzip, bz2, xz, zstd, cab, sqlite, pst,
    signatureCount
};

/// The catalog ids in the order of `Signature`.
extern const std::array<const char*, signatureCount> signatureIds;

/// A found header: which signature, and where its file starts relative to the
/// tested position (-4 for ISO base media files, whose "ftyp" tag follows the
/// box size).
struct Match {
    int signature = -1;
    int startAdjustment = 0;
};

class Dispatcher {
public:
    /// Signatures take part when their category is enabled; the ZIP row also
    /// when documents are (a ZIP may turn out to be an Office document).
    /// `useVectorUnit` false keeps to the portable loop (tests compare both).
    explicit Dispatcher(const std::set<RescueFileCategory>& enabledCategories, bool useVectorUnit = true);

    bool isEnabled(int signature) const { return enabled_[static_cast<std::size_t>(signature)]; }

    /// The first position in [from, limit) whose two bytes could begin an
    /// enabled signature; `limit` when none. `window` must stay readable 16
    /// bytes past `limit`.
    std::int64_t nextCandidate(const std::uint8_t* window, std::int64_t from, std::int64_t limit) const;

    /// The full header tests at `position` of a window of `windowBytes` bytes.
    /// `previous4` holds the 4 bytes before the window (absent for the first
    /// window), so an "ftyp" tag at positions 0...3 still finds its box size.
    Match match(const std::uint8_t* window, std::int64_t position, std::int64_t windowBytes,
                const std::uint8_t* previous4) const;

private:
    void allowPair(std::uint8_t first, std::uint8_t second);
    bool pairAllowed(std::uint32_t key) const { return (pairBits_[key >> 6] >> (key & 63)) & 1; }
    std::int64_t firstAllowedPair(const std::uint8_t* window, std::int64_t from, std::int64_t limit) const;
    std::int64_t firstAllowedPairVector(const std::uint8_t* window, std::int64_t from, std::int64_t limit) const;

    std::array<bool, signatureCount> enabled_{};
    std::array<std::uint64_t, 1024> pairBits_{};  // bit (first | second << 8)
    bool zeroPairAllowed_ = false;
    bool vectorUnit_ = false;
    // Nibble tables of the vector prefilter: a byte's bucket bits are
    // table[low nibble] & table[high nibble]; a position passes when its
    // first and second byte share a bucket. A superset of the allowed pairs.
    alignas(16) std::array<std::uint8_t, 16> firstLow_{}, firstHigh_{}, secondLow_{}, secondHigh_{};
};

}  // namespace lumbra::SignatureDispatch
