#pragma once
// Healed copies of damaged photos, camera RAW previews, PDFs, videos and ZIP
// archives. Each repair fixes the outer structure of a file with byte-level
// rules (nothing is decoded), writes a new file atomically and returns a
// report in English and Turkish with one diagnostics line per change.
//
// Every repair refuses, before it writes anything, an output that is one of
// its inputs (through any link) or an existing file that is not a regular
// file; an existing regular file at the output is replaced. Inputs must be
// regular files. Videos and archives are never read whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "IvraKit/System/ProcessRunner.hpp"
#include "LumbraCore/Engine/Repair/RepairByteSource.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

namespace lumbra {

/// How the video repair finds and runs ffmpeg (the remux and the decode
/// check); tests stand in for a missing, failing or silent tool.
struct FFmpegRemuxTool {
    std::function<std::optional<std::filesystem::path>()> locate;
    /// Runs the executable with the arguments; may throw like IvraProcessRunner::run.
    std::function<ivra::IvraProcessResult(const std::filesystem::path&, const std::vector<std::string>&)> run;

    /// "ffmpeg" from the bundle folder, the system folders or $PATH, run by IvraProcessRunner.
    static FFmpegRemuxTool system();
};

class MediaRepairEngine final {
public:
    /// One top-level box of an ISO base media file.
    struct MP4BoxInfo {
        std::string type;         ///< the four type characters; "????" when one is not ASCII
        std::uint64_t offset = 0;  ///< of the box's size field
        std::uint64_t size = 0;    ///< bytes the box covers, header included

        friend bool operator==(const MP4BoxInfo&, const MP4BoxInfo&) = default;
    };

    MediaRepairEngine() = default;

    // Each throws std::system_error when an input cannot be read, the output
    // cannot be written or its folder made, and RecoverySafetyError when the
    // output is refused (see above). A file that lacks what the repair needs
    // gives a report with `succeeded` false and writes nothing.
    MediaRepairReport repairJPEG(const std::string& inputPath, const std::string& outputPath) const;
    MediaRepairReport repairPNG(const std::string& inputPath, const std::string& outputPath) const;
    MediaRepairReport extractRAWEmbeddedPreview(const std::string& inputPath, const std::string& outputPath) const;
    MediaRepairReport repairPDF(const std::string& inputPath, const std::string& outputPath) const;
    MediaRepairReport repairZIPArchive(const std::string& inputPath, const std::string& outputPath) const;
    /// Rebuilds a recording that lost its index from a healthy reference of
    /// the same camera and settings, its sample tables cut to the media data
    /// there is; then, when allowed and ffmpeg is found, remuxes it with the
    /// index in front and decodes the result once: one that does not decode
    /// cleanly is kept but not reported as succeeded.
    MediaRepairReport repairTruncatedMP4(const std::string& damagedPath, const std::string& referencePath,
                                         const std::string& outputPath, bool useFFmpegRemuxIfAvailable,
                                         const FFmpegRemuxTool& ffmpeg = FFmpegRemuxTool::system()) const;

    /// The repair that fits a file, from its first 64 bytes and its
    /// extension; nullopt when none does. Never ffmpegRemux; never fails.
    static std::optional<MediaRepairKind> detectRepairKind(const std::string& path);

    /// One report per input, in order, into `outputDirectory` under
    /// "<stem>_repaired.<ext>" (or its first free alternative, never through a
    /// planted link). Never throws: failures become reports.
    std::vector<MediaRepairReport> repairBatch(const std::vector<std::string>& inputPaths,
                                               const std::string& referencePath, const std::string& outputDirectory,
                                               bool useFFmpegRemuxIfAvailable,
                                               const FFmpegRemuxTool& ffmpeg = FFmpegRemuxTool::system()) const;

    /// One repair by `kind` into `outputDirectory` (created when missing)
    /// under `preferredName` or, when that is taken, its first free
    /// alternative ("<stem>_1.<ext>", "<stem>_2.<ext>" ...): an existing file
    /// is never replaced. The name is reserved empty first and given back when
    /// nothing is written. Throws like the single repairs.
    MediaRepairReport repairIntoFolder(MediaRepairKind kind, const std::string& inputPath,
                                       const std::string& referencePath, const std::string& outputDirectory,
                                       const std::string& preferredName, bool useFFmpegRemuxIfAvailable,
                                       const FFmpegRemuxTool& ffmpeg = FFmpegRemuxTool::system()) const;

    /// The top-level boxes. A box with the 64-bit size marker, an invalid size
    /// or one that runs past the end ends the walk; an "mdat" or "ftyp" box
    /// among those is listed as running to the end.
    static std::vector<MP4BoxInfo> inspectMP4Boxes(std::span<const std::uint8_t> bytes);
    static std::vector<MP4BoxInfo> inspectMP4Boxes(const repair::RepairByteSource& source);

    /// Shifts every "stco"/"co64" chunk offset in the boxes of `bytes` by
    /// `delta` (32-bit ones clamped to 0...0xFFFFFFFF, 64-bit ones to
    /// 0...INT64_MAX); returns how many were rewritten.
    static std::size_t patchChunkOffsetAtoms(std::span<std::uint8_t> bytes, std::int64_t delta);
    /// The same over the boxes in [rangeStart, rangeEnd). Containers nested
    /// deeper than `maximumBoxDepth` are not entered.
    static std::size_t patchAtoms(std::span<std::uint8_t> bytes, std::size_t rangeStart, std::size_t rangeEnd,
                                  std::int64_t delta);

    static constexpr int maximumBoxDepth = 16;
};

/// "moov(1234B), mdat(56B)": boxes as the video diagnostics list them.
std::string boxListText(const std::vector<MediaRepairEngine::MP4BoxInfo>& boxes);

}  // namespace lumbra
