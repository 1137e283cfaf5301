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
#include <memory>
#include <set>
#include <utility>
#include <vector>
#include <unordered_map>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/Localization/IvraSystemErrorText.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Recovery/FolderAnswers.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryRecords.hpp"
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

    /// A stop request (`shouldStop`) ends a read's retries between two reads.
    SourceTable(const std::string& sourcePath, std::optional<int> sourceFD,
                const FileCarvingEngine::ShouldCancel& shouldStop)
        : shouldStop_(shouldStop) {
        if (sourceFD && *sourceFD >= 0) {
            entries_[sourcePath] = Entry{*sourceFD, RawSourceReader::blockSize(*sourceFD), false};
            unreadable_.push_back(std::make_unique<RawSourceReader::KnownUnreadable>(*sourceFD, shouldStop_));
        }
    }
    ~SourceTable() {
        // Forgotten while the descriptors are still theirs.
        unreadable_.clear();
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
        // Items that share a failing block (one inside another, a copy
        // padded over it) ask it of the source once in a run.
        unreadable_.push_back(std::make_unique<RawSourceReader::KnownUnreadable>(fd, shouldStop_));
        return entry;
    }

private:
    FileCarvingEngine::ShouldCancel shouldStop_;
    std::unordered_map<std::string, Entry> entries_;
    std::vector<std::unique_ptr<RawSourceReader::KnownUnreadable>> unreadable_;
};

struct CopyOutcome {
    std::int64_t bytesWritten = 0;
    std::int64_t bytesObtained = 0;  // bytes that came from the source (or sparse runs)
    std::int64_t bytesExpected = 0;
    std::int64_t bytesUnreadable = 0;  // bytes of unreadable blocks, written as zeros
    std::string sha256;
    std::optional<std::string> failure;  // the item failed with this message
    bool cancelled = false;              // the run was stopped during this copy

    bool isShort() const { return bytesObtained < bytesExpected; }
};

std::string systemMessage(int error) { return std::strerror(error); }

// A record's failed write in Turkish: the path and the cause worded in the
// language (the atomic writer's own text is English).
std::string recordFailureReason(const fs::path& path, int cause) {
    return path.string() + ": " + ivra::ivraSystemErrorText(cause != 0 ? cause : EIO, ivra::IvraLanguage::tr);
}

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

// Streams one contiguous range through the digest into `out`. A failing read
// is read again around its bad blocks: every block that reads is copied, an
// unreadable block is written as zeros and counted, and the copy goes on to
// the range's end. Only the source's end (`sourceBytes` is its size when the
// copy began; a source that shrank ends sooner) stops it short.
void copyRange(int source, int blockSize, std::uint64_t sourceBytes, std::uint64_t offset, std::int64_t length,
               int out, ivra::Sha256Stream& digest, std::vector<std::uint8_t>& buffer, CopyOutcome& outcome,
               const FileCarvingEngine::ShouldCancel& shouldCancel) {
    std::int64_t remaining = length;
    std::uint64_t position = offset;
    while (remaining > 0) {
        if (shouldCancel && shouldCancel()) {
            outcome.cancelled = true;
            return;
        }
        const std::int64_t want = std::min(remaining, copyChunkBytes);
        const RawSourceReader::RangeRead got =
            RawSourceReader::readAroundBadBlocks(source, buffer.data(), want, position, blockSize, sourceBytes);
        if (got.stopped) {
            outcome.cancelled = true;
            return;
        }
        if (got.bytesPlaced < 1) return;
        if (!writeAll(out, buffer.data(), got.bytesPlaced)) {
            outcome.failure = systemMessage(errno);
            return;
        }
        digest.update(buffer.data(), static_cast<std::size_t>(got.bytesPlaced));
        const auto unreadable = static_cast<std::int64_t>(got.bytesUnreadable);
        outcome.bytesWritten += got.bytesPlaced;
        outcome.bytesObtained += got.bytesPlaced - unreadable;
        outcome.bytesUnreadable += unreadable;
        if (got.bytesPlaced < want) return;
        remaining -= got.bytesPlaced;
        position += static_cast<std::uint64_t>(got.bytesPlaced);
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
CopyOutcome extractExtents(int source, int blockSize, const std::vector<FileByteExtent>& extents, int out,
                           const FileCarvingEngine::ShouldCancel& shouldCancel) {
    CopyOutcome outcome;
    const std::uint64_t sourceBytes = RawSourceReader::measureByteSize(source);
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
        copyRange(source, blockSize, sourceBytes, extent.offset, extent.length, out, digest, buffer, outcome,
                  shouldCancel);
        if (outcome.failure || outcome.cancelled) return outcome;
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

CopyOutcome copyRawItem(const RecoverableFileItem& item, const SourceTable::Entry& source, int out,
                        const FileCarvingEngine::ShouldCancel& shouldCancel) {
    if (item.extents && !item.extents->empty())
        return extractExtents(source.fd, source.blockSize, *item.extents, out, shouldCancel);
    CopyOutcome outcome;
    outcome.bytesExpected = std::max<std::int64_t>(0, item.byteLength);
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(copyChunkBytes), 0);
    copyRange(source.fd, source.blockSize, RawSourceReader::measureByteSize(source.fd), item.byteOffset,
              item.byteLength, out, digest, buffer, outcome, shouldCancel);
    outcome.sha256 = digest.hexDigest();
    return outcome;
}

CopyOutcome copyFileItem(const std::string& path, int out, const FileCarvingEngine::ShouldCancel& shouldCancel) {
    CopyOutcome outcome;
    // Scanned as a regular file, copied only as one: a link or a FIFO swapped
    // in since the scan must neither lead to another file nor hang the run.
    const Descriptor source(platform::openRegularFileForReading(path));
    if (source.get() < 0) {
        outcome.failure = systemMessage(errno);
        return outcome;
    }
    struct stat info {};
    if (fstat(source.get(), &info) != 0) {
        outcome.failure = systemMessage(errno);
        return outcome;
    }
    outcome.bytesExpected = info.st_size;
    // Read as a raw range of its own: a file on a failing disk gives every
    // block that reads, with zeros for the ones that do not, and a read error
    // is counted as unreadable bytes (a partial copy), never taken for the end.
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(copyChunkBytes), 0);
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(0, info.st_size));
    copyRange(source.get(), 0, size, 0, outcome.bytesExpected, out, digest, buffer, outcome, shouldCancel);
    outcome.sha256 = digest.hexDigest();
    return outcome;
}

enum class CopyGrade { whole, partial, failed };

// A copy that got none of the item's bytes is no recovery, whatever file it
// left; one that got some but not all of them is partial.
CopyGrade gradeOf(const CopyOutcome& outcome) {
    if (outcome.failure) return CopyGrade::failed;
    const std::int64_t unreadable = outcome.bytesUnreadable;
    if (outcome.bytesExpected > 0 && (outcome.bytesObtained == 0 || unreadable >= outcome.bytesExpected))
        return CopyGrade::failed;
    if (outcome.isShort() || unreadable > 0) return CopyGrade::partial;
    return CopyGrade::whole;
}

// Where an item lies against the source as it is now: sessions outlive the
// card they were scanned from, and an image may have been cut or replaced.
struct SourceReach {
    std::int64_t storedBytes = 0;   // bytes the item keeps on the source
    std::int64_t missingBytes = 0;  // of them, bytes at or beyond the source's end
};

SourceReach reachOf(const RecoverableFileItem& item, std::uint64_t sourceBytes) {
    SourceReach reach;
    auto add = [&](std::uint64_t offset, std::int64_t length) {
        if (length <= 0) return;
        reach.storedBytes += length;
        const auto bytes = static_cast<std::uint64_t>(length);
        const std::uint64_t inside = offset >= sourceBytes ? 0 : sourceBytes - offset;
        if (bytes > inside) reach.missingBytes += static_cast<std::int64_t>(bytes - inside);
    };
    if (item.extents && !item.extents->empty()) {
        for (const FileByteExtent& extent : *item.extents)
            if (!extent.isSparse) add(extent.offset, extent.length);
    } else {
        add(item.byteOffset, item.byteLength);
    }
    return reach;
}

std::string sourceEndText(std::uint64_t sourceBytes) {
    const std::string size = std::to_string(sourceBytes);
    return ivra::ivraText("the source now ends at byte " + size, "kaynak artık " + size + ". baytta bitiyor");
}

// The audit report: the first of "Lumbra-Report.html", "Lumbra-Report-1.html"
// ... that is missing or that this program wrote (so a later run adds its
// section to it); a file of that name that cannot be read as one is left alone.
struct RecordFile {
    fs::path path;
    std::optional<std::string> existing;  // its text, when a run already wrote it
};

constexpr std::uint64_t recordReadLimitBytes = 512ULL * 1024 * 1024;

RecordFile chooseReportFile(int rootFD, const fs::path& root) {
    for (int n = 0;; ++n) {
        const std::string candidate = SafeOutputNames::alternativeName(reportFileName, n, "-");
        struct stat info {};
        if (fstatat(rootFD, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return RecordFile{root / candidate, std::nullopt};
        std::string text;
        if (S_ISREG(info.st_mode) &&
            ivra::readRegularFileUpTo(root / candidate, recordReadLimitBytes, text) == ivra::BoundedReadResult::read &&
            ForensicHTMLReportBuilder::runSections(text))
            return RecordFile{root / candidate, std::move(text)};
        if (n >= 9999)
            return RecordFile{root / (ivra::Uuid::random().string() + "-" + std::string(reportFileName)), std::nullopt};
    }
}

void noteRecordPlace(RecoveryBatchResult& result, const fs::path& preferred, const fs::path& chosen) {
    if (chosen == preferred) return;
    result.recordNotices.push_back(ivra::ivraText(
        preferred.string() + " is not a record this program can add to; it is left as it is, and this run's " +
            "record is " + chosen.string() + ".",
        preferred.string() + " bu programın ekleme yapabileceği bir kayıt değil; olduğu gibi bırakıldı, bu " +
            "çalışmanın kaydı " + chosen.string() + "."));
}

// A text of the run in the user's language, and as the report (which is
// written in English whatever the interface language) gives it.
struct RunText {
    std::string shown;
    std::string english;
};

RunText say(const std::string& en, const std::string& tr) { return RunText{ivra::ivraText(en, tr), en}; }
RunText sameText(const std::string& text) { return RunText{text, text}; }

}  // namespace

RecoveryBatchResult FileCarvingEngine::recoverItems(const std::vector<RecoverableFileItem>& items,
                                                    const std::string& destination, const std::string& sourcePath,
                                                    std::optional<int> sourceFD, bool sourceIsImageFile,
                                                    bool enforceSameVolumeGuard, bool preserveFolderStructure,
                                                    const ShouldCancel& shouldCancel) const {
    RecoverySafetyGuard::validate(sourcePath, destination, sourceIsImageFile, enforceSameVolumeGuard);

    RecoveryBatchResult result;
    result.destinationDirectory = RecoverySafetyGuard::standardizedPath(destination);
    const fs::path root(result.destinationDirectory);
    std::error_code folderError;
    fs::create_directories(root, folderError);
    const Descriptor rootFolder(folderError ? -1 : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFolder.get() < 0) throw RecoverySafetyError::destinationNotWritable(result.destinationDirectory);
    // FAT, exFAT and NTFS refuse some names ext4 allows; those items get a form they take.
    const bool windowsNames = SafeOutputNames::refusesWindowsNames(rootFolder.get());
    // A run killed mid-copy left its copy under a hidden name; no one finishes
    // it. Each folder is swept when a copy of this run first goes into it. A
    // stop while another run holds the destination ends the wait, and the run.
    // A file a killed run named but did not list is listed now.
    ManifestWriter manifest(rootFolder.get(), root);
    std::optional<LeftoverSweep> sweep;
    {
        const DestinationLock lock(rootFolder.get(), shouldCancel);
        if (!lock.stopped()) {
            sweep.emplace(rootFolder.get(), root);
            for (const std::string& row : sweep->unlistedRows()) manifest.add(row);
            for (const std::string& name : sweep->unreadableNotes()) {
                const std::string path = (root / name).string();
                result.recordNotices.push_back(ivra::ivraText(
                    path + " is named like a note of a recovery run but does not read as one; it lists nothing "
                           "and is left as it is.",
                    path + " bir kurtarma çalışmasının notu gibi adlandırılmış ama not olarak okunamıyor; hiçbir "
                           "dosyayı listelemez ve olduğu gibi bırakıldı."));
            }
        }
    }

    SourceTable sources(sourcePath, sourceFD, shouldCancel);
    FolderAnswers answers(rootFolder.get());
    std::set<fs::path> mountsNamed;
    std::vector<std::string> reportProblems;
    ForensicRunSummary run;
    run.sourcePath = sourcePath;
    run.destinationDirectory = result.destinationDirectory;

    for (std::size_t index = 0; index < items.size(); ++index) {
        const RecoverableFileItem& item = items[index];
        if (shouldCancel && shouldCancel()) {
            result.uncopiedCount = static_cast<std::int64_t>(items.size() - index);
            break;
        }
        auto fail = [&](const RunText& message) {
            ++result.failedCount;
            result.failedNames.push_back(item.displayName);
            result.errors.push_back(item.displayName + ": " + message.shown);
            reportProblems.push_back(item.displayName + ": " + message.english);
        };

        // The source first: an item that cannot be read leaves no folder behind.
        const bool rawItem = item.sourceKind == RescueSourceKind::rawCarve;
        std::optional<SourceTable::Entry> rawSource;
        RecoverableFileItem clipped;
        const RecoverableFileItem* copied = &item;
        std::optional<RunText> beyondEnd;
        if (rawItem) {
            rawSource = sources.lookup(item.sourcePath);
            if (!rawSource) {
                const int error = errno;
                fail(RunText{FileCarvingError::cannotOpenSource(item.sourcePath, error).what(),
                             "Cannot open source for read-only scan (" + item.sourcePath +
                                 "): " + ivra::ivraSystemErrorText(error, ivra::IvraLanguage::en) + "."});
                continue;
            }
            // Measured for every item: the source can shrink or go away while the run goes on.
            const std::uint64_t sourceBytes = RawSourceReader::measureByteSize(rawSource->fd);
            const SourceReach reach = reachOf(item, sourceBytes);
            const std::string size = std::to_string(sourceBytes);
            const std::string endEnglish = "the source now ends at byte " + size;
            if (reach.storedBytes > 0 && reach.missingBytes >= reach.storedBytes) {
                fail(say("lies beyond the end of the source (" + endEnglish + ")",
                         "kaynağın sonunun ötesinde (" + sourceEndText(sourceBytes) + ")"));
                continue;
            }
            if (reach.missingBytes > 0) {
                beyondEnd = say(std::to_string(reach.missingBytes) + " of " + std::to_string(reach.storedBytes) +
                                    " bytes lie beyond the end of the source (" + endEnglish + ")",
                                std::to_string(reach.storedBytes) + " baytın " + std::to_string(reach.missingBytes) +
                                    " baytı kaynağın sonunun ötesinde (" + sourceEndText(sourceBytes) + ")");
                if (!item.extents || item.extents->empty()) {
                    // Only the bytes the source still holds are copied, whatever
                    // now follows them on a device or a replaced image.
                    clipped = item;
                    clipped.byteLength = static_cast<std::int64_t>(sourceBytes - item.byteOffset);
                    copied = &clipped;
                }
            }
        } else {
            struct stat info {};
            if (stat(item.sourcePath.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
                ++result.skippedCount;
                continue;
            }
        }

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

        // A folder that another file system is mounted on (a share) is asked
        // first, where a stop can leave the question: one that stopped
        // answering would hold the run, past Ctrl-C, for as long as it is
        // silent. The files written before it keep their rows.
        if (const auto depth = answers.mountOnTheWay(folders)) {
            fs::path mount = root;
            for (std::size_t k = 0; k < *depth; ++k) mount /= folders[k];
            if (answers.ask(folders, shouldCancel) == FolderAnswers::Answer::stopped) {
                const RunText message =
                    say(mount.string() + " did not answer (another file system is mounted there); the run was "
                                         "stopped without waiting for it.",
                        mount.string() + " yanıt vermedi (oraya başka bir dosya sistemi bağlı); çalışma onu "
                                         "beklemeden durduruldu.");
                result.recordNotices.push_back(message.shown);
                reportProblems.push_back(message.english);
                result.uncopiedCount = static_cast<std::int64_t>(items.size() - index);
                break;
            }
            if (mountsNamed.insert(mount).second)
                result.recordNotices.push_back(
                    ivra::ivraText(mount.string() + " is another file system mounted inside the destination; the "
                                                    "copies filed there are on it.",
                                   mount.string() + " hedef klasörün içine bağlanmış başka bir dosya sistemi; "
                                                    "oraya konan kopyalar onun üzerinde."));
        }

        // Each level is opened relative to the one above without following a
        // symbolic link, so nothing planted in the destination redirects a copy.
        Descriptor folder;
        int parent = rootFolder.get();
        fs::path folderPath = root;
        std::vector<std::string> usedFolders;
        std::optional<RunText> folderFailure;
        for (const std::string& component : folders) {
            std::string usedName;
            Descriptor next(SafeOutputNames::openOrCreateFolderAdapted(parent, component, windowsNames, usedName));
            const int error = errno;
            folderPath /= usedName;
            usedFolders.push_back(usedName);
            if (next.get() < 0) {
                folderFailure = sameText("cannot create folder " + folderPath.string() + ": " + systemMessage(error));
                break;
            }
            folder = std::move(next);
            parent = folder.get();
        }
        if (folderFailure) {
            fail(*folderFailure);
            continue;
        }

        // The copy is made under a hidden name (made under the lock, so a
        // sweep by another run never takes it for a killed run's) ...
        SafeOutputNames::CreatedFile created;
        {
            const DestinationLock lock(rootFolder.get(), shouldCancel);
            if (lock.stopped()) {
                result.uncopiedCount = static_cast<std::int64_t>(items.size() - index);
                break;
            }
            if (sweep) sweep->beforeFirstCopyInto(parent);
            created = SafeOutputNames::createIncompleteFile(parent);
        }
        if (created.fd < 0) {
            fail(sameText(systemMessage(errno)));
            continue;
        }
        CopyOutcome outcome = rawItem ? copyRawItem(*copied, *rawSource, created.fd, shouldCancel)
                                      : copyFileItem(item.sourcePath, created.fd, shouldCancel);
        if (copied == &clipped) outcome.bytesExpected = std::max<std::int64_t>(0, item.byteLength);
        const std::string incompletePath = (folderPath / created.name).string();
        // The copy stays open, and so keeps its lock, until it has its final
        // name: a sweep by a run starting meanwhile leaves it alone.
        auto closeCopy = [&] {
            const int fd = std::exchange(created.fd, -1);
            if (fd >= 0 && close(fd) != 0 && !outcome.failure) outcome.failure = systemMessage(errno);
        };
        auto removeIncomplete = [&](RunText message) {
            closeCopy();
            // What a failed copy left must not pass for a recovered file.
            if (unlinkat(parent, created.name.c_str(), 0) != 0 && errno != ENOENT) {
                const std::string cause = systemMessage(errno);
                message.shown += ivra::ivraText("; the incomplete file " + incompletePath + " could not be removed: ",
                                                "; eksik dosya " + incompletePath + " silinemedi: ") +
                                 cause;
                message.english += "; the incomplete file " + incompletePath + " could not be removed: " + cause;
            }
            return message;
        };
        if (outcome.cancelled) {
            removeIncomplete({});
            result.uncopiedCount = static_cast<std::int64_t>(items.size() - index);
            break;
        }

        CopyGrade grade = gradeOf(outcome);
        if (grade == CopyGrade::failed) {
            const std::string expected = std::to_string(outcome.bytesExpected);
            const RunText message = outcome.failure ? sameText(*outcome.failure)
                                    : beyondEnd     ? *beyondEnd
                                                    : say("no byte of " + expected + " could be read",
                                                          expected + " bayttan hiçbiri okunamadı");
            fail(removeIncomplete(message));
            continue;
        }

        // ... and takes its final name when whole, never in place of another
        // file; its manifest line follows at once, under the same lock, and is
        // noted before the name is taken, so a run killed between the two
        // leaves what the next run needs to list the file.
        std::string destinationPath;
        std::optional<RunText> placeFailure;
        const RescueIntegrity listedIntegrity = grade == CopyGrade::partial ? RescueIntegrity::partial : item.integrity;
        const std::string lineStart = RecoveryManifest::lineStart(item.displayName, item.category, item.sourceKind,
                                                                  outcome.bytesWritten, listedIntegrity, outcome.sha256);
        {
            const DestinationLock lock(rootFolder.get());
            std::optional<PendingRow> note;
            if (manifest.flush() || manifest.chosenName())
                note.emplace(rootFolder.get(), created.fd, created.name, *manifest.chosenName(), usedFolders,
                             lineStart);
            const auto finalName =
                SafeOutputNames::publishUnderFreeName(parent, created.name, preferredName, windowsNames);
            if (!finalName) {
                placeFailure = removeIncomplete(sameText(systemMessage(errno)));
            } else {
                closeCopy();
                if (outcome.failure) {
                    // The last writes did not land (a close on a network or FUSE volume).
                    unlinkat(parent, finalName->c_str(), 0);
                    placeFailure = sameText(*outcome.failure);
                } else {
                    destinationPath = (folderPath / *finalName).string();
                    manifest.add(lineStart + RecoveryManifest::destinationColumn(destinationPath));
                    if (note && !manifest.isComplete()) note->keep();
                }
            }
        }
        if (placeFailure) {
            fail(*placeFailure);
            continue;
        }

        RescueIntegrity integrity = item.integrity;
        if (grade == CopyGrade::partial) {
            // A truncated copy is never reported as a clean one.
            integrity = RescueIntegrity::partial;
            RunText message = beyondEnd ? *beyondEnd
                                        : say("read " + std::to_string(outcome.bytesObtained) + " of " +
                                                  std::to_string(outcome.bytesExpected) + " bytes",
                                              std::to_string(outcome.bytesExpected) + " bayttan " +
                                                  std::to_string(outcome.bytesObtained) + " bayt okundu");
            if (const std::int64_t unreadable = outcome.bytesUnreadable; unreadable > 0 && !beyondEnd)
                message = say(std::to_string(unreadable) + " unreadable bytes written as zeros",
                              "okunamayan " + std::to_string(unreadable) + " bayt sıfır olarak yazıldı");
            result.errors.push_back(item.displayName + ": " + message.shown);
            reportProblems.push_back(item.displayName + ": " + message.english);
        } else if (item.integrity == RescueIntegrity::partial) {
            // Every byte the scan listed was copied, but the scan could not
            // prove the file whole (its end, or bytes it could not read).
            grade = CopyGrade::partial;
            const RunText message = say("listed Partial by the scan: the copy holds every byte it found, but the "
                                        "file is not known to be whole",
                                        "tarama Kısmi olarak listeledi: kopya bulunan her baytı içeriyor, ancak "
                                        "dosyanın tam olduğu bilinmiyor");
            result.errors.push_back(item.displayName + ": " + message.shown);
            reportProblems.push_back(item.displayName + ": " + message.english);
        }
        if (grade == CopyGrade::partial) {
            ++result.partialCount;
            result.partialNames.push_back(item.displayName);
        } else {
            ++result.recoveredCount;
        }
        result.totalRecoveredBytes += outcome.bytesWritten;
        run.rows.push_back(ForensicAuditRow{item.displayName, item.relativeOriginalPath.value_or(item.notes),
                                            item.category, integrity, outcome.bytesWritten, outcome.sha256,
                                            destinationPath});
    }
    if (result.uncopiedCount > 0) {
        const std::string count = std::to_string(result.uncopiedCount);
        reportProblems.push_back("The run was stopped: " + count + " item(s) were not copied.");
    }

    // The records: a folder that already holds an earlier run's keeps it, with
    // this run's rows and section added; nothing is dropped, also when runs
    // overlap. When they cannot be written (a full or read-only destination)
    // the run still returns its account, with the manifest's text for the
    // caller to show. Copies made are listed whatever the wait; a run that
    // made none ends at a stop while another run holds the destination.
    const DestinationLock lock(rootFolder.get(), manifest.lines().empty() ? shouldCancel : ShouldCancel{});
    if (lock.stopped()) return result;
    const fs::path manifestPath = root / RecoveryManifest::fileName;
    if (manifest.flush()) {
        // Named only when this run wrote to it: a folder's earlier manifest that
        // got no line of this run is not this run's record.
        if (manifest.wroteToFile()) {
            result.manifestPath = manifest.path().string();
            noteRecordPlace(result, manifestPath, manifest.path());
        }
    } else {
        const auto failure = manifest.failure().value_or(std::make_pair(manifest.path(), EIO));
        const int cause = failure.second != 0 ? failure.second : EIO;
        result.recordNotices.push_back(ivra::ivraText(
            "The manifest was not written (" + failure.first.string() + ": " + systemMessage(cause) + ").",
            "Manifesto yazılamadı (" + recordFailureReason(failure.first, cause) + ")."));
        result.unwrittenManifest = RecoveryManifest::contents(manifest.lines());
    }

    run.recoveredCount = result.recoveredCount;
    run.partialCount = result.partialCount;
    run.skippedCount = result.skippedCount;
    run.failedCount = result.failedCount;
    run.totalBytes = result.totalRecoveredBytes;
    run.problems = reportProblems;
    const fs::path reportPath = root / reportFileName;
    const RecordFile report = chooseReportFile(rootFolder.get(), root);
    noteRecordPlace(result, reportPath, report.path);
    std::vector<std::string> sections;
    if (report.existing) sections = *ForensicHTMLReportBuilder::runSections(*report.existing);
    sections.push_back(ForensicHTMLReportBuilder::runSection(run));
    int cause = 0;
    if (const std::string failure =
            ivra::writeFileAtomically(report.path, ForensicHTMLReportBuilder::page(sections), 0644, &cause);
        failure.empty())
        result.htmlReportPath = report.path.string();
    else
        result.recordNotices.push_back(
            ivra::ivraText("The audit report was not written (" + failure + ").",
                           "Denetim raporu yazılamadı (" + recordFailureReason(report.path, cause) + ")."));
    return result;
}

}  // namespace lumbra
