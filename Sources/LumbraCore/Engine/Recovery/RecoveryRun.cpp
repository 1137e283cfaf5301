// Copies found items to a destination folder, then writes the manifest and the
// audit report beside them.

#include <fcntl.h>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <unordered_map>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Localization/IvraSystemErrorText.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"
#include "Platform/Files/FileStatus.hpp"

namespace lumbra {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t copyChunkBytes = 262'144;
constexpr std::int64_t zeroChunkBytes = 65'536;
// Plain bytes without a destructor: the workers that read them may still run
// while an exit() destroys the process's static objects.
constexpr std::array<std::uint8_t, static_cast<std::size_t>(zeroChunkBytes)> zeros{};
constexpr const char* reportFileName = "Lumbra-Report.html";
constexpr const char* originalTreeFolder = "OriginalTree";

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The raw sources of one run: the caller's descriptor (never closed) and the
// ones this run opened (closed on every way out).
class SourceTable {
public:
    struct Entry {
        int fd = -1;
        int blockSize = 0;
        bool openedHere = false;
    };

    SourceTable(const std::string& sourcePath, std::optional<int> sourceFD) {
        if (sourceFD && *sourceFD >= 0)
            entries_[sourcePath] = Entry{*sourceFD, RawSourceReader::blockSize(*sourceFD), false};
    }
    ~SourceTable() {
        for (auto& [path, entry] : entries_)
            if (entry.openedHere) close(entry.fd);
    }
    SourceTable(const SourceTable&) = delete;
    SourceTable& operator=(const SourceTable&) = delete;

    /// The entry of `path`, opening it read-only on first use; errno is set
    /// when that fails.
    std::optional<Entry> lookup(const std::string& path) {
        if (auto found = entries_.find(path); found != entries_.end()) return found->second;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const Entry entry{fd, RawSourceReader::blockSize(fd), true};
        entries_[path] = entry;
        return entry;
    }

private:
    std::unordered_map<std::string, Entry> entries_;
};

struct CopyOutcome {
    std::int64_t bytesWritten = 0;
    std::int64_t bytesObtained = 0;  // bytes that came from the source (or sparse runs)
    std::int64_t bytesExpected = 0;
    std::string sha256;
    std::optional<std::string> failure;  // the item failed with this message

    bool isShort() const { return bytesObtained < bytesExpected; }
};

std::string systemMessage(int error) { return std::strerror(error); }

/// The run's one fatal write: still a filesystem error for callers, but its
/// text is the user's message in the interface language, without the C++
/// library's English "filesystem error:" framing.
class ManifestWriteError final : public fs::filesystem_error {
public:
    ManifestWriteError(const fs::path& path, int error)
        : fs::filesystem_error("cannot write the recovery manifest", path, std::error_code(error, std::generic_category())),
          message_(ivra::ivraText("Could not write the recovery manifest " + path.string() + ": " +
                                      ivra::ivraSystemErrorText(error, ivra::IvraLanguage::en) + ".",
                                  "Kurtarma listesi yazılamadı " + path.string() + ": " +
                                      ivra::ivraSystemErrorText(error, ivra::IvraLanguage::tr) + ".")) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

bool writeAll(int fd, const std::uint8_t* data, std::int64_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, static_cast<std::size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= n;
    }
    return true;
}

// Streams one contiguous range through the digest into `out`. A read that
// yields nothing ends the copy: the file keeps what was read.
void copyRange(int source, int blockSize, std::uint64_t offset, std::int64_t length, int out, ivra::Sha256Stream& digest,
               std::vector<std::uint8_t>& buffer, CopyOutcome& outcome) {
    std::int64_t remaining = length;
    std::uint64_t position = offset;
    while (remaining > 0) {
        const std::int64_t want = std::min(remaining, copyChunkBytes);
        const std::int64_t got = RawSourceReader::preadAligned(source, buffer.data(), want, position, blockSize);
        if (got < 1) return;
        if (!writeAll(out, buffer.data(), got)) {
            outcome.failure = systemMessage(errno);
            return;
        }
        digest.update(buffer.data(), static_cast<std::size_t>(got));
        outcome.bytesWritten += got;
        outcome.bytesObtained += got;
        if (got >= remaining) return;
        remaining -= got;
        position += static_cast<std::uint64_t>(got);
    }
}

bool writeZeros(int out, std::int64_t count, ivra::Sha256Stream& digest, CopyOutcome& outcome) {
    while (count > 0) {
        const std::int64_t piece = std::min(count, zeroChunkBytes);
        if (!writeAll(out, zeros.data(), piece)) {
            outcome.failure = systemMessage(errno);
            return false;
        }
        digest.update(zeros.data(), static_cast<std::size_t>(piece));
        outcome.bytesWritten += piece;
        count -= piece;
    }
    return true;
}

// A sparse run: the file position moves past it, leaving a hole that reads as
// zeros without taking space (a run's length comes from the disk being
// rescued and can be huge); the digest still sees the zeros.
bool skipZeros(int out, std::int64_t count, ivra::Sha256Stream& digest, CopyOutcome& outcome) {
    if (lseek(out, static_cast<off_t>(count), SEEK_CUR) < 0) {
        outcome.failure = systemMessage(errno);
        return false;
    }
    outcome.bytesWritten += count;
    while (count > 0) {
        const std::int64_t piece = std::min(count, zeroChunkBytes);
        digest.update(zeros.data(), static_cast<std::size_t>(piece));
        count -= piece;
    }
    return true;
}

// Byte runs in order. A stretch of a stored run that cannot be read is written
// as zeros, so every later byte keeps its position in the file and the copy
// matches the reader's digest of the same runs. Sparse runs become holes; the
// file is sized at the end, so a hole at its end counts too.
CopyOutcome extractExtents(int source, int blockSize, const std::vector<FileByteExtent>& extents, int out) {
    CopyOutcome outcome;
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(copyChunkBytes), 0);
    for (const FileByteExtent& extent : extents) {
        if (extent.length <= 0) continue;
        outcome.bytesExpected += extent.length;
        if (extent.isSparse) {
            if (!skipZeros(out, extent.length, digest, outcome)) return outcome;
            outcome.bytesObtained += extent.length;
            continue;
        }
        const std::int64_t before = outcome.bytesWritten;
        copyRange(source, blockSize, extent.offset, extent.length, out, digest, buffer, outcome);
        if (outcome.failure) return outcome;
        const std::int64_t missing = extent.length - (outcome.bytesWritten - before);
        if (missing > 0 && !writeZeros(out, missing, digest, outcome)) return outcome;
    }
    if (ftruncate(out, static_cast<off_t>(outcome.bytesWritten)) != 0) {
        outcome.failure = systemMessage(errno);
        return outcome;
    }
    outcome.sha256 = digest.hexDigest();
    return outcome;
}

CopyOutcome copyRawItem(const RecoverableFileItem& item, const SourceTable::Entry& source, int out) {
    if (item.extents && !item.extents->empty()) return extractExtents(source.fd, source.blockSize, *item.extents, out);
    CopyOutcome outcome;
    outcome.bytesExpected = std::max<std::int64_t>(0, item.byteLength);
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(copyChunkBytes), 0);
    copyRange(source.fd, source.blockSize, item.byteOffset, item.byteLength, out, digest, buffer, outcome);
    outcome.sha256 = digest.hexDigest();
    return outcome;
}

CopyOutcome copyFileItem(const std::string& path, int out) {
    CopyOutcome outcome;
    // Scanned as a regular file, copied only as one: a link or a FIFO swapped
    // in since the scan must neither lead to another file nor hang the run.
    const Descriptor source(platform::openRegularFileForReading(path));
    if (source.get() < 0) {
        outcome.failure = systemMessage(errno);
        return outcome;
    }
    struct stat info {};
    if (fstat(source.get(), &info) == 0) outcome.bytesExpected = info.st_size;
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(1'048'576);
    for (;;) {
        const ssize_t n = read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!writeAll(out, buffer.data(), n)) {
            outcome.failure = systemMessage(errno);
            return outcome;
        }
        digest.update(buffer.data(), static_cast<std::size_t>(n));
        outcome.bytesWritten += n;
        outcome.bytesObtained += n;
    }
    outcome.sha256 = digest.hexDigest();
    return outcome;
}

}  // namespace

RecoveryBatchResult FileCarvingEngine::recoverItems(const std::vector<RecoverableFileItem>& items,
                                                    const std::string& destination, const std::string& sourcePath,
                                                    std::optional<int> sourceFD, bool sourceIsImageFile,
                                                    bool enforceSameVolumeGuard, bool preserveFolderStructure) const {
    RecoverySafetyGuard::validate(sourcePath, destination, sourceIsImageFile, enforceSameVolumeGuard);

    RecoveryBatchResult result;
    result.destinationDirectory = RecoverySafetyGuard::standardizedPath(destination);
    const fs::path root(result.destinationDirectory);
    std::error_code folderError;
    fs::create_directories(root, folderError);
    const Descriptor rootFolder(folderError ? -1 : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFolder.get() < 0) throw RecoverySafetyError::destinationNotWritable(result.destinationDirectory);

    SourceTable sources(sourcePath, sourceFD);
    std::vector<std::string> manifestLines;
    std::vector<ForensicAuditRow> rows;

    for (const RecoverableFileItem& item : items) {
        auto fail = [&](const std::string& message) {
            ++result.failedCount;
            result.errors.push_back(item.displayName + ": " + message);
        };

        std::vector<std::string> folders;
        std::string preferredName;
        if (preserveFolderStructure && item.relativeOriginalPath) {
            if (auto relative = SafeOutputNames::sanitizeRelativePath(*item.relativeOriginalPath)) {
                folders.push_back(originalTreeFolder);
                folders.insert(folders.end(), relative->directoryComponents.begin(),
                               relative->directoryComponents.end());
                preferredName = relative->fileName;
            }
        }
        if (folders.empty()) {
            folders.emplace_back(rawValue(item.category));
            preferredName = SafeOutputNames::safeComponent(item.displayName);
        }

        // Each level is opened relative to the one above without following a
        // symbolic link, so nothing planted in the destination redirects a copy.
        Descriptor folder;
        int parent = rootFolder.get();
        fs::path folderPath = root;
        std::optional<std::string> folderFailure;
        for (const std::string& component : folders) {
            Descriptor next(SafeOutputNames::openOrCreateFolder(parent, component));
            const int error = errno;
            folderPath /= component;
            if (next.get() < 0) {
                folderFailure = "cannot create folder " + folderPath.string() + ": " + systemMessage(error);
                break;
            }
            folder = std::move(next);
            parent = folder.get();
        }
        if (folderFailure) {
            fail(*folderFailure);
            continue;
        }

        const bool rawItem = item.sourceKind == RescueSourceKind::rawCarve;
        std::optional<SourceTable::Entry> rawSource;
        if (rawItem) {
            rawSource = sources.lookup(item.sourcePath);
            if (!rawSource) {
                fail(FileCarvingError::cannotOpenSource(item.sourcePath, errno).what());
                continue;
            }
        } else {
            struct stat info {};
            if (stat(item.sourcePath.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
                ++result.skippedCount;
                continue;
            }
        }

        const SafeOutputNames::CreatedFile created = SafeOutputNames::createUniqueFile(parent, preferredName);
        if (created.fd < 0) {
            fail(systemMessage(errno));
            continue;
        }
        const std::string destinationPath = (folderPath / created.name).string();
        CopyOutcome outcome =
            rawItem ? copyRawItem(item, *rawSource, created.fd) : copyFileItem(item.sourcePath, created.fd);
        if (close(created.fd) != 0 && !outcome.failure) outcome.failure = systemMessage(errno);
        if (outcome.failure) {
            // What was written stays in place; the item counts as failed.
            fail(*outcome.failure);
            continue;
        }

        RescueIntegrity integrity = item.integrity;
        if (outcome.isShort()) {
            // A truncated copy is never reported as a clean one.
            integrity = RescueIntegrity::partial;
            result.errors.push_back(item.displayName + ": read " + std::to_string(outcome.bytesObtained) + " of " +
                                    std::to_string(outcome.bytesExpected) + " bytes");
        }
        ++result.recoveredCount;
        result.totalRecoveredBytes += outcome.bytesWritten;
        manifestLines.push_back(RecoveryManifest::line(item.displayName, item.category, item.sourceKind,
                                                       outcome.bytesWritten, integrity, outcome.sha256,
                                                       destinationPath));
        rows.push_back(ForensicAuditRow{item.displayName, item.relativeOriginalPath.value_or(item.notes),
                                        item.category, integrity, outcome.bytesWritten, outcome.sha256,
                                        destinationPath});
    }

    const fs::path manifestPath = root / RecoveryManifest::fileName;
    errno = 0;
    const std::string manifestFailure =
        ivra::writeFileAtomically(manifestPath, RecoveryManifest::contents(manifestLines));
    const int manifestError = errno != 0 ? errno : EIO;  // a failed write leaves its cause in errno
    if (!manifestFailure.empty()) throw ManifestWriteError(manifestPath, manifestError);
    result.manifestPath = manifestPath.string();

    const fs::path reportPath = root / reportFileName;
    const std::string page =
        ForensicHTMLReportBuilder::build(sourcePath, result.destinationDirectory, rows, result.recoveredCount,
                                         result.skippedCount, result.failedCount, result.totalRecoveredBytes);
    if (ivra::writeFileAtomically(reportPath, page).empty()) result.htmlReportPath = reportPath.string();
    return result;
}

}  // namespace lumbra
