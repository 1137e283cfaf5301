#pragma once
// Cloning a failing drive or an image into a raw image file, tolerating
// unreadable sectors, with a JSON map of what stayed unreadable beside the
// image so that a later run can retry only those ranges.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "LumbraCore/Models/ForensicRecords.hpp"

namespace lumbra {

struct ForensicCloneProgress {
    std::uint64_t bytesProcessed = 0;  ///< source bytes settled so far
    std::uint64_t totalBytes = 0;
    std::uint64_t rescuedBytes = 0;
    std::uint64_t badBytes = 0;
    std::int64_t badBlockCount = 0;
    double throughputBytesPerSec = 0;
    std::string passLabel;

    /// 0 when totalBytes is 0, else bytesProcessed / totalBytes within 0...1.
    double fractionCompleted() const;
    /// Seconds left at the current throughput, when above 1024 B/s and under 14 days.
    std::optional<double> estimatedRemainingSeconds() const;

    friend bool operator==(const ForensicCloneProgress&, const ForensicCloneProgress&) = default;
};

class ForensicCloneError : public std::runtime_error {
public:
    enum class Kind { writeFailed, invalidMapFile, sourceEnded, refused };

    static ForensicCloneError writeFailed(const std::string& path, int errnoValue);
    static ForensicCloneError invalidMapFile(const std::string& path);
    /// A map refused for `reason` (in English, `reasonTr` in Turkish), said
    /// after the path.
    static ForensicCloneError invalidMapFile(const std::string& path, const std::string& reason,
                                             const std::string& reasonTr);
    /// The source ended early, at `bytesNow` of the `bytesBefore` it had when
    /// the clone began; `path` is the source. Thrown after the image and its
    /// map (the bytes past the new end listed as bad) are stored.
    static ForensicCloneError sourceEnded(const std::string& path, std::uint64_t bytesNow, std::uint64_t bytesBefore);
    /// A map larger than forensicMapByteLimit: refused from its size, unread.
    static ForensicCloneError mapFileTooLarge(const std::string& path);
    /// A resume found no image at `imagePath` (as the map keeps it: the path
    /// the clone was given), or one that is not `imageBesideMap`, the image the
    /// map at `mapPath` lies beside. `errnoValue` is the open's error, or 0.
    /// Kind invalidMapFile with the map's path; the message names the image
    /// path looked for.
    static ForensicCloneError imageNotFound(const std::string& mapPath, const std::string& imagePath,
                                            const std::string& imageBesideMap, int errnoValue);

    /// Refusals of what another user could have shaped (Kind refused).
    /// `file` (the map or its image) belongs to `owner`, not to the running user.
    static ForensicCloneError notYours(const std::string& mapPath, const std::string& file, unsigned owner);
    /// The map's folder can have its names changed by another user.
    static ForensicCloneError sharedFolder(const std::string& mapPath, const std::string& folder, unsigned owner,
                                           unsigned mode);
    /// The way to `folder` goes through `link`, a symbolic link of `owner`;
    /// `path` is the image or the map asked for.
    static ForensicCloneError foreignLink(const std::string& path, const std::string& folder, const std::string& link,
                                          unsigned owner);
    /// The source opened is not the one the clone read (`detail` says how).
    static ForensicCloneError otherSource(const std::string& mapPath, const std::string& sourcePath,
                                          const std::string& detail);
    /// A map that does not tell which source the clone read, resumed by root.
    static ForensicCloneError sourceUnproven(const std::string& mapPath, const std::string& sourcePath);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    int errnoValue() const { return errnoValue_; }

private:
    ForensicCloneError(Kind kind, const std::string& message, std::string path, int errnoValue)
        : std::runtime_error(message), kind_(kind), path_(std::move(path)), errnoValue_(errnoValue) {}
    Kind kind_;
    std::string path_;
    int errnoValue_;
};

/// The map of an image lives at the image path with this suffix appended.
inline constexpr std::string_view forensicMapSuffix = ".lumbra.map.json";
std::string forensicMapPath(const std::string& imagePath);
/// The largest map either program reads: over a million bad ranges.
inline constexpr std::uint64_t forensicMapByteLimit = 64ULL * 1024 * 1024;

/// The map as its JSON file holds it (pretty, keys sorted, `sha256` left out when absent).
std::string encodeForensicImageMap(const ForensicImageMap& map);
/// Strict reading: every key but `sha256` required, whole-second UTC dates.
/// Throws ivra::json::JsonError.
ForensicImageMap decodeForensicImageMap(std::string_view text);

struct ImageDigestCheck {
    bool matches = false;
    std::optional<std::string> actualSHA256;
};

class ForensicImageEngine final {
public:
    using ShouldCancel = std::function<bool()>;
    using OnProgress = std::function<void(const ForensicCloneProgress&)>;

    ForensicImageEngine() = default;

    /// Copies the source into `outputImagePath` in two passes (fast blocks,
    /// then retry blocks over what failed) and writes the map beside it.
    /// Refuses, whatever `enforceSameVolumeGuard` says, an output that is the
    /// source, the source's map or whose map would be the source, a symbolic
    /// link, or an existing file that is not a regular file.
    /// `shouldCancel` is asked before every read, the retries' sector reads
    /// included. A cancel (FileCarvingError::cancelled) or a failed write
    /// (ForensicCloneError::writeFailed) still leaves a map of what was read,
    /// what failed (bad ranges) and what was not read yet (pending ranges),
    /// so a resume can finish the clone; a map that cannot be written is
    /// reported as writeFailed with the map path. The image's folder is
    /// opened once, following no symbolic link of another user
    /// (ForensicCloneError::refused), and the image and its map are created
    /// and replaced only through that folder. The map is written as
    /// the clone starts (everything pending), replacing one of an earlier
    /// clone of the image before the image is replaced by a new file, and
    /// kept up to date every few seconds and at the end of the first pass,
    /// each time once the image holds on the disk what it counts: whatever
    /// ends the process, the map on disk is one a resume continues.
    ForensicImageMap cloneImage(const std::string& sourcePath, std::optional<int> sourceFD,
                                const std::string& outputImagePath, int fastBlockSize, int retryBlockSize,
                                bool enforceSameVolumeGuard, const ShouldCancel& shouldCancel = {},
                                const OnProgress& onProgress = {}) const;

    /// The map is outside input: it says which bytes are missing, never
    /// whose rights read them. The map and its image must be the running
    /// user's own, in a folder no other user may change (reached through no
    /// other user's link); the source opened must be the device or file the
    /// clone read (`sourceIdentity`), and a map without one is resumed only
    /// by a user other than root, who reads the source with his own rights.
    /// Otherwise ForensicCloneError::refused (the owners and the folder are
    /// judged before the source is opened). The map is written back into the folder it was read from.
    /// Completes the clone the map at `fromMapPath` describes: its pending
    /// ranges are read in fast blocks, as the clone would have, then every bad
    /// range is retried, so the image and the map become those of a clone that
    /// was never stopped. The map must lie beside its image, the image must be
    /// a regular file of `totalBytes`, every range must lie inside the source
    /// in ascending order without overlap (bad and pending ranges apart), and
    /// the source must still measure `totalBytes`, and the map's counts must
    /// add up (rescued + bad + pending bytes = `totalBytes`); otherwise
    /// ForensicCloneError::invalidMapFile, saying why. The safety guard runs
    /// again. The retries go on from where a stopped run's retries stopped
    /// (`retriedBefore`). A finished map is returned as it is; one without a
    /// digest gets it. A stop leaves a map as the clone's does, and the map is
    /// kept up to date as the clone's is.
    ForensicImageMap resumeBadBlocks(const std::string& fromMapPath, std::optional<int> sourceFD, int retryBlockSize,
                                     const ShouldCancel& shouldCancel = {}, const OnProgress& onProgress = {},
                                     bool enforceSameVolumeGuard = true) const;

    /// SHA-256 of the image compared, ignoring letter case, with `expectedSHA256`.
    static ImageDigestCheck verifyImageDigest(const std::string& imagePath, const std::string& expectedSHA256);
};

}  // namespace lumbra
