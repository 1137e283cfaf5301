// Picking the repair that fits a file, and repairing many files into one folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Engine/Repair/RepairFiles.hpp"

namespace lumbra {

namespace {

// Marks that do not lie wholly within these bytes are missed, and the extension then decides:
// "%PDF-" starting at byte 59 is found, at byte 60 it is not (60 + 5 > 64).
constexpr std::size_t detectionBytes = 64;

// Entries are lower case without the dot, as lowerExtension returns them. A match here outranks
// the file's content in kindFromContent.
constexpr std::array<std::string_view, 9> rawExtensions{"cr2", "cr3", "nef", "arw", "dng", "raf", "orf", "rw2", "pef"};
constexpr std::array<std::string_view, 5> videoExtensions{"mp4", "mov", "m4v", "3gp", "m4a"};
// Office documents and EPUB books are ZIP containers, so they take the archive repair and keep
// their own extension through outputExtension.
constexpr std::array<std::string_view, 8> archiveExtensions{"zip",  "docx",  "xlsx",    "pptx",
                                                            "epub", "pages", "numbers", "key"};
// Compared with bytes 4 to 7, which follow the 32-bit size of the first box. "mdat", "wide" and
// "free" are listed because a file without a leading "ftyp" can still be a video.
constexpr std::array<std::string_view, 4> videoBoxTypes{"ftyp", "mdat", "wide", "free"};

template <std::size_t N>
bool isIn(const std::array<std::string_view, N>& set, const std::string& value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// "Photo.JPG" gives "jpg". A name without an extension gives an empty string, and so does ".png",
// because std::filesystem takes a name with only a leading dot as all stem.
std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return ivra::asciiLowercased(extension);
}

// Matches anywhere in the given bytes, not only at the front, so a file with some stray bytes
// before its signature is still recognised.
bool contains(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> pattern) {
    return repair::findSequence(std::span(pattern.begin(), pattern.size()), bytes).has_value();
}

// The size test comes first because std::equal would otherwise read past the end of a short head.
bool textAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

/// The first bytes of a regular file; empty when it cannot be read. A FIFO or
/// device is not read at all.
std::vector<std::uint8_t> leadingBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes(detectionBytes);
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the type check
    // below then keeps it from being read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    // Stays -1 when fstat fails or the file is not regular, so the resize below gives an empty
    // result in those cases too.
    ssize_t n = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do n = pread(fd, bytes.data(), bytes.size(), 0);
        while (n < 0 && errno == EINTR);
    }
    close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

// The order of the tests decides mixed cases. A RAW extension comes first because RAW files share
// containers with other formats: a .cr3 starts with a "ftyp" box and could pass for a video. The
// long signatures follow, and the JPEG mark comes last because its three bytes are the weakest
// evidence.
std::optional<MediaRepairKind> kindFromContent(std::span<const std::uint8_t> head, const std::string& extension) {
    if (isIn(rawExtensions, extension)) return MediaRepairKind::rawEmbeddedPreviewExtract;
    if (textAt(head, 0, "FUJIFILMCCD-RAW")) return MediaRepairKind::rawEmbeddedPreviewExtract;
    if (contains(head, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return MediaRepairKind::pngChunkHeal;
    if (contains(head, {'%', 'P', 'D', 'F', '-'})) return MediaRepairKind::pdfStructureHeal;
    if (contains(head, {0x50, 0x4B, 0x03, 0x04})) return MediaRepairKind::zipArchiveReconstruct;
    if (head.size() >= 8 && std::any_of(videoBoxTypes.begin(), videoBoxTypes.end(),
                                        [&](std::string_view type) { return textAt(head, 4, type); })) {
        // In a "ftyp" box bytes 8 to 11 hold the major brand. "crx " means a CR3 photo in the
        // video container, so its preview is extracted and no video index is rebuilt.
        if (head.size() >= 12 && textAt(head, 8, "crx ")) return MediaRepairKind::rawEmbeddedPreviewExtract;
        return MediaRepairKind::mp4MoovReconstruct;
    }
    if (contains(head, {0xFF, 0xD8, 0xFF})) return MediaRepairKind::jpegHeaderHeal;
    return std::nullopt;
}

// The fallback for a file whose head is empty or shows no known mark: a .jpg with its first bytes
// overwritten still reaches the JPEG repair by name.
std::optional<MediaRepairKind> kindFromExtension(const std::string& extension) {
    if (extension == "jpg" || extension == "jpeg") return MediaRepairKind::jpegHeaderHeal;
    if (extension == "png") return MediaRepairKind::pngChunkHeal;
    if (extension == "pdf") return MediaRepairKind::pdfStructureHeal;
    if (isIn(archiveExtensions, extension)) return MediaRepairKind::zipArchiveReconstruct;
    // With a readable head kindFromContent has already settled RAW extensions, so this line serves
    // files whose head came back empty.
    if (isIn(rawExtensions, extension)) return MediaRepairKind::rawEmbeddedPreviewExtract;
    if (isIn(videoExtensions, extension)) return MediaRepairKind::mp4MoovReconstruct;
    return std::nullopt;
}

// Photos, previews and PDFs get the extension of what is written, whatever the input was called: a
// .cr2 gives "jpg". Archives and videos keep theirs so that the right program still opens them:
// "docx" stays "docx", and an archive without an extension becomes "zip".
std::string outputExtension(MediaRepairKind kind, const std::string& extension) {
    switch (kind) {
    case MediaRepairKind::jpegHeaderHeal:
    case MediaRepairKind::rawEmbeddedPreviewExtract: return "jpg";
    case MediaRepairKind::pngChunkHeal: return "png";
    case MediaRepairKind::pdfStructureHeal: return "pdf";
    case MediaRepairKind::zipArchiveReconstruct: return extension.empty() ? "zip" : extension;
    case MediaRepairKind::mp4MoovReconstruct:
    case MediaRepairKind::ffmpegRemux: return extension.empty() ? "mp4" : extension;
    }
    return extension;
}

// Used only to fill in a report, so an unreadable size becomes 0 and does not raise a second
// error.
std::int64_t sizeOnDisk(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Sets neither `succeeded` nor `outputBytes`, which keep the record's defaults. repairBatch reads
// `outputBytes` of such a report to decide whether the reserved name is given back.
MediaRepairReport failedReport(MediaRepairKind kind, const std::string& inputPath, const std::string& outputPath,
                               std::int64_t inputBytes, std::string en, std::string tr) {
    MediaRepairReport report;
    report.id = ivra::Uuid::random();
    report.inputPath = inputPath;
    report.outputPath = outputPath;
    report.kind = kind;
    report.inputBytes = inputBytes;
    report.summaryEN = std::move(en);
    report.summaryTR = std::move(tr);
    return report;
}

/// An output name taken for one repair: created empty with O_EXCL|O_NOFOLLOW,
/// so a file or link already there is never written through. When the repair
/// writes nothing, the empty file is removed again.
class ReservedName {
public:
    // Borrows `folderFd` without owning it: the caller must keep it open for as long as
    // releaseUnused may be called. The name kept is the one really created, which can differ from
    // `preferredName` when that was taken.
    ReservedName(int folderFd, const std::string& folder, const std::string& preferredName) : folderFd_(folderFd) {
        auto created = SafeOutputNames::createUniqueFile(folderFd, preferredName);
        if (created.fd < 0)
            throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                    "cannot create " + (std::filesystem::path(folder) / created.name).string());
        name_ = created.name;
        path_ = (std::filesystem::path(folder) / name_).string();
        // Device and inode are remembered so that releaseUnused can tell this very file from one
        // that later took its name.
        fstat(created.fd, &reserved_);
        close(created.fd);
    }
    const std::string& path() const { return path_; }
    /// Removes the name when it still holds the empty file made for it.
    void releaseUnused() const {
        struct stat now {};
        // A finished repair has put a different file under the name, so the inode no longer
        // matches and the result stays. The size test also spares the reserved file once something
        // has been written into it, and AT_SYMLINK_NOFOLLOW makes a link count as itself, not as
        // its target.
        if (fstatat(folderFd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == reserved_.st_dev &&
            now.st_ino == reserved_.st_ino && now.st_size == 0)
            unlinkat(folderFd_, name_.c_str(), 0);
    }

private:
    int folderFd_;
    std::string name_;
    std::string path_;
    struct stat reserved_ {};
};

}  // namespace

MediaRepairReport MediaRepairEngine::repairIntoFolder(MediaRepairKind kind, const std::string& inputPath,
                                                      const std::string& referencePath,
                                                      const std::string& outputDirectory,
                                                      const std::string& preferredName, bool useFFmpegRemuxIfAvailable,
                                                      const FFmpegRemuxTool& ffmpeg) const {
    std::error_code ignored;
    // The error is dropped because the open below fails as well when the folder is not there, and
    // reports the cause.
    std::filesystem::create_directories(outputDirectory, ignored);
    const int folderFd = open(outputDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + outputDirectory);
    // Closes the folder on every way out, including a throw from the ReservedName constructor. It
    // stands before `reserved` so that the descriptor is still open whenever releaseUnused runs.
    struct FolderCloser {
        int fd;
        ~FolderCloser() { close(fd); }
    } closer{folderFd};
    const ReservedName reserved(folderFd, outputDirectory, SafeOutputNames::safeComponent(preferredName));
    const std::string& outputPath = reserved.path();
    MediaRepairReport report;
    try {
        switch (kind) {
        case MediaRepairKind::jpegHeaderHeal: report = repairJPEG(inputPath, outputPath); break;
        case MediaRepairKind::pngChunkHeal: report = repairPNG(inputPath, outputPath); break;
        case MediaRepairKind::rawEmbeddedPreviewExtract: report = extractRAWEmbeddedPreview(inputPath, outputPath); break;
        case MediaRepairKind::pdfStructureHeal: report = repairPDF(inputPath, outputPath); break;
        case MediaRepairKind::zipArchiveReconstruct: report = repairZIPArchive(inputPath, outputPath); break;
        // Both video kinds run the same repair. Whether ffmpeg takes part depends on
        // `useFFmpegRemuxIfAvailable`, not on the kind.
        case MediaRepairKind::mp4MoovReconstruct:
        case MediaRepairKind::ffmpegRemux:
            report = repairTruncatedMP4(inputPath, referencePath, outputPath, useFFmpegRemuxIfAvailable, ffmpeg);
            break;
        }
    } catch (...) {
        // Without this a failed repair would leave an empty file that looks like a result and
        // pushes the next attempt on to "<stem>_1.<ext>".
        reserved.releaseUnused();
        throw;
    }
    // Tests the bytes written and not `succeeded`: a rebuilt video that does not decode cleanly is
    // reported as not succeeded, yet its file is kept.
    if (report.outputBytes == 0) reserved.releaseUnused();
    return report;
}

// Content goes before the name, so a PNG called photo.jpg gets the PNG repair; the one exception
// is a RAW extension, which kindFromContent puts first.
std::optional<MediaRepairKind> MediaRepairEngine::detectRepairKind(const std::string& path) {
    const std::string extension = lowerExtension(path);
    const auto head = leadingBytes(path);
    if (!head.empty())
        if (const auto kind = kindFromContent(head, extension)) return kind;
    return kindFromExtension(extension);
}

std::vector<MediaRepairReport> MediaRepairEngine::repairBatch(const std::vector<std::string>& inputPaths,
                                                              const std::string& referencePath,
                                                              const std::string& outputDirectory,
                                                              bool useFFmpegRemuxIfAvailable,
                                                              const FFmpegRemuxTool& ffmpeg) const {
    std::error_code ignored;
    std::filesystem::create_directories(outputDirectory, ignored);
    const int folderFd = open(outputDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Copied at once because later calls overwrite errno. When the folder could not be opened,
    // each input with a known kind gets its own failure report built from this value.
    const int folderErrno = errno;
    std::vector<MediaRepairReport> reports;
    for (const std::string& inputPath : inputPaths) {
        const std::filesystem::path input(inputPath);
        const std::string fileName = input.filename().string();
        const std::string extension = lowerExtension(input);
        const auto kind = detectRepairKind(inputPath);
        if (!kind) {
            // The record needs some kind even though none fits, so jpegHeaderHeal only fills the
            // field here. The output path is the folder, as no file name was chosen.
            reports.push_back(failedReport(MediaRepairKind::jpegHeaderHeal, inputPath, outputDirectory,
                                           sizeOnDisk(inputPath),
                                           "Unsupported file format for auto-repair: " + fileName,
                                           "Otomatik onarım için desteklenmeyen dosya biçimi: " + fileName));
            continue;
        }
        // "clip.MOV" becomes "clip_repaired.mov". Two inputs with the same name from different
        // folders ask for the same output, and ReservedName gives the second one an alternative.
        const std::string preferredName = SafeOutputNames::safeComponent(
            input.stem().string() + "_repaired." + outputExtension(*kind, extension));
        // Declared outside the try so that the handler can name the output: the preferred path at
        // first, the reserved one once it exists.
        std::string outputPath = (std::filesystem::path(outputDirectory) / preferredName).string();
        try {
            if (folderFd < 0)
                throw std::system_error(folderErrno, std::generic_category(), "cannot open " + outputDirectory);
            const ReservedName reserved(folderFd, outputDirectory, preferredName);
            outputPath = reserved.path();
            MediaRepairReport report;
            try {
                // The lambda lets each photo, PDF and archive case return its report directly,
                // while the two video cases break out to the reference check below the switch.
                report = [&] {
                    switch (*kind) {
                    case MediaRepairKind::jpegHeaderHeal: return repairJPEG(inputPath, outputPath);
                    case MediaRepairKind::pngChunkHeal: return repairPNG(inputPath, outputPath);
                    case MediaRepairKind::rawEmbeddedPreviewExtract:
                        return extractRAWEmbeddedPreview(inputPath, outputPath);
                    case MediaRepairKind::pdfStructureHeal: return repairPDF(inputPath, outputPath);
                    case MediaRepairKind::zipArchiveReconstruct: return repairZIPArchive(inputPath, outputPath);
                    case MediaRepairKind::mp4MoovReconstruct:
                    case MediaRepairKind::ffmpegRemux: break;
                    }
                    // Tested before the repair starts, so the user reads what to supply and not a
                    // read error for an empty path. The report returned here still passes the
                    // release step below.
                    if (referencePath.empty())
                        return failedReport(
                            MediaRepairKind::mp4MoovReconstruct, inputPath, outputPath, sizeOnDisk(inputPath),
                            "MP4/MOV repair requires a healthy reference video from the same camera.",
                            "MP4/MOV onarımı için aynı kameradan sağlam bir referans video seçmelisiniz.");
                    return repairTruncatedMP4(inputPath, referencePath, outputPath, useFFmpegRemuxIfAvailable, ffmpeg);
                }();
            } catch (...) {
                // Has to happen here because `reserved` is gone once the outer handler runs; that
                // handler then turns the rethrown exception into a report.
                reserved.releaseUnused();
                throw;
            }
            if (report.outputBytes == 0) reserved.releaseUnused();
            reports.push_back(std::move(report));
        } catch (const std::exception& failure) {
            // One failing file ends only its own repair: the loop goes on, so the reports stay in
            // step with the inputs.
            reports.push_back(failedReport(*kind, inputPath, outputPath, 0,
                                           std::string("Repair failed: ") + failure.what(),
                                           std::string("Onarım başarısız: ") + failure.what()));
        }
    }
    if (folderFd >= 0) close(folderFd);
    return reports;
}

}  // namespace lumbra
