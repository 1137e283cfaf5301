// The forensic cloner: a failing drive or an image copied sector by sector
// into an image file with its bad-block map, a resume that retries the map's
// bad ranges, and the digest check of the image.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"

namespace lumbra::app {

namespace {

constexpr int fastBlockSize = 1'048'576;
constexpr int retryBlockSize = 4096;

/// The rescued share with two decimals.
std::string percentText(double percentage) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", percentage);
    return buffer;
}

/// The destination names the source itself, or a block device: neither may
/// ever be written by a clone, whatever the same-volume setting says.
bool isForbiddenCloneDestination(const std::string& source, const std::string& destination) {
    struct stat target {};
    if (::stat(destination.c_str(), &target) != 0) return false;
    if (S_ISBLK(target.st_mode)) return true;
    struct stat origin {};
    return ::stat(source.c_str(), &origin) == 0 && origin.st_dev == target.st_dev && origin.st_ino == target.st_ino;
}

/// A regular file lies at `path` (a clone would replace it).
bool holdsFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// True when the map file is the one that sits beside its image.
bool mapLiesBesideImage(const std::string& mapPath, const ForensicImageMap& map) {
    if (map.outputImagePath.empty()) return false;
    const auto normalMap = std::filesystem::path(mapPath).lexically_normal();
    const auto expected = std::filesystem::path(forensicMapPath(map.outputImagePath)).lexically_normal();
    return normalMap == expected;
}

}  // namespace

/// Engine tasks that must be allowed to finish before the process ends.
struct RescueStudioViewModel::EngineTasks {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
};

void RescueStudioViewModel::runEngineTask(std::function<void()> work) {
    if (!engineTasks_) engineTasks_ = std::make_shared<EngineTasks>();
    {
        std::lock_guard lock(engineTasks_->lock);
        ++engineTasks_->running;
    }
    runInBackground(TaskPriority::userInitiated, [tasks = engineTasks_, work = std::move(work)] {
        struct Done {
            std::shared_ptr<EngineTasks> tasks;
            ~Done() {
                {
                    std::lock_guard lock(tasks->lock);
                    --tasks->running;
                }
                tasks->changed.notify_all();
            }
        } done{tasks};
        work();
    });
}

bool RescueStudioViewModel::stopEngineTasksForQuit(std::chrono::milliseconds limit) {
    cancelActiveWork();
    if (!engineTasks_) return true;
    std::unique_lock lock(engineTasks_->lock);
    return engineTasks_->changed.wait_for(lock, limit, [this] { return engineTasks_->running == 0; });
}

std::string RescueStudioViewModel::defaultCloneDestinationName() const {
    if (const auto disk = PrivilegedRawDeviceAccess::wholeDiskIdentifier(cloneSourcePath.get()))
        return "Lumbra_" + *disk + ".img";
    return "ForensicBackup.img";
}

void RescueStudioViewModel::pickCloneSource() {
    if (const auto path = environment_.panels->chooseFile("")) {
        cloneSourcePath = *path;
        lastActionError = std::nullopt;
    }
}

void RescueStudioViewModel::pickCloneDestination() {
    // The panel does not ask about a file that is already there: Start asks
    // with the app's own question, which can offer to resume from the map.
    if (const auto path = environment_.panels->chooseSaveLocation(defaultCloneDestinationName()))
        cloneDestinationPath = *path;
}

void RescueStudioViewModel::runForensicTask(
    std::function<ForensicImageMap(const ForensicImageEngine::ShouldCancel&, const ForensicImageEngine::OnProgress&)>
        work,
    std::function<void(const ForensicImageMap&)> succeeded, Done done) {
    const CancelToken token = beginCancellableOperation();
    ++runningClones_;
    isCloning = true;
    runEngineTask([this, post = mainPoster(), token, work = std::move(work), succeeded = std::move(succeeded), done] {
        const auto progress = [post, this](const ForensicCloneProgress& report) {
            post([this, report] { cloneProgress = report; });
        };
        std::optional<ForensicImageMap> map;
        std::string failure;
        try {
            map = work([token] { return token->isCancelled(); }, progress);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        post([this, map, failure, succeeded, done] {
            if (--runningClones_ == 0) isCloning = false;
            if (map) {
                lastForensicMap = map;
                succeeded(*map);
            } else {
                lastActionError = failure;
                showToast(failure, true);
            }
            if (done) done();
        });
    });
}

bool RescueStudioViewModel::refuseWhileCloneInFlight() {
    if (clonesInFlight_ == 0) return false;
    showToast(text("The previous clone is still stopping and writing its map. Start again once it has finished.",
                   "Önceki klonlama hâlâ duruyor ve haritasını yazıyor. Bittiğinde yeniden başlatın."),
              true);
    return true;
}

void RescueStudioViewModel::startForensicClone(Done done) {
    if (refuseWhileCloneInFlight()) {
        if (done) done();
        return;
    }
    ++clonesInFlight_;
    auto finish = [this, alive = std::weak_ptr<Lifetime>(lifetime_), done] {
        if (!alive.expired()) --clonesInFlight_;
        if (done) done();
    };
    const std::string source = trimmedPath(cloneSourcePath.get());
    const std::string destination = trimmedPath(cloneDestinationPath.get());
    if (source.empty() || destination.empty()) {
        showToast(text("Select both source and destination .img path.", "Hem kaynak hem de hedef .img yolunu seçin."),
                  true);
        return finish();
    }
    lastActionError = std::nullopt;
    lastActionRequiresPrivacySettings = false;
    if (isForbiddenCloneDestination(source, destination)) {
        const std::string message = text("The clone cannot be written to its own source or to a disk device.",
                                         "Klon kendi kaynağına veya bir disk aygıtına yazılamaz.");
        lastActionError = message;
        showToast(message, true);
        return finish();
    }
    // An earlier image and its map are kept until the user says otherwise:
    // the engine truncates the image and replaces the map as soon as it starts.
    const bool agreed = cloneReplaceAgreed_ == destination;
    cloneReplaceAgreed_.reset();
    const bool imageExists = holdsFile(destination);
    const bool mapExists = holdsFile(forensicMapPath(destination));
    if (!agreed && (imageExists || mapExists)) {
        pendingCloneDestination = PendingCloneDestination{destination, imageExists && mapExists};
        return finish();
    }
    const CancelToken token = beginCancellableOperation();
    openSourceForOperation(source, token, [this, source, destination, finish](
                                              std::shared_ptr<OpenedRawSource> session, bool keepOpen, int descriptor) {
        lastForensicVerifyMessage = std::nullopt;
        const bool guard = settings->enforceSameVolumeGuard;
        runForensicTask(
            [engine = forensicEngine, source, destination, descriptor, guard, session, keepOpen](
                const ForensicImageEngine::ShouldCancel& cancelled, const ForensicImageEngine::OnProgress& progress) {
                struct Release {
                    int fd;
                    std::shared_ptr<OpenedRawSource> session;
                    bool keepOpen;
                    ~Release() {
                        ::close(fd);
                        if (!keepOpen) session->close(false);
                    }
                } release{descriptor, session, keepOpen};
                return engine.cloneImage(source, descriptor, destination, fastBlockSize, retryBlockSize, guard,
                                         cancelled, progress);
            },
            [this, destination](const ForensicImageMap& map) {
                // The image becomes the carver's source, unless a scan is reading another.
                if (!scanStarting_ && !isCarving) selectCarveDevice(destination);
                const std::string percentage = percentText(map.rescuePercentage());
                showToast(text("Forensic clone complete: " + percentage + "% rescued.",
                               "Adli klonlama tamamlandı: %" + percentage + " kurtarıldı."),
                          false);
            },
            finish);
    }, finish);
}

void RescueStudioViewModel::replaceCloneDestination(Done done) {
    if (!pendingCloneDestination->has_value()) {
        if (done) done();
        return;
    }
    cloneReplaceAgreed_ = (*pendingCloneDestination)->destination;
    pendingCloneDestination = std::nullopt;
    startForensicClone(std::move(done));
}

void RescueStudioViewModel::resumeCloneDestinationFromMap(Done done) {
    if (!pendingCloneDestination->has_value() || !(*pendingCloneDestination)->canResume) {
        if (done) done();
        return;
    }
    const std::string mapPath = forensicMapPath((*pendingCloneDestination)->destination);
    pendingCloneDestination = std::nullopt;
    resumeForensicCloneFromMap(std::move(done), mapPath);
}

void RescueStudioViewModel::cancelCloneDestination() { pendingCloneDestination = std::nullopt; }

namespace {

/// The largest file read as a bad-block map. A map holds one short record per
/// bad range, so even a million ranges stay far below it; a disk image chosen
/// by mistake (it lies beside its map) is refused before any of it is read.
constexpr std::uint64_t forensicMapSizeLimit = 64ULL * 1024 * 1024;

struct ForensicMapRead {
    std::optional<ForensicImageMap> map;
    bool tooLarge = false;
};

/// Reads and decodes a chosen map, never more than the limit and never from
/// anything but a regular file (a FIFO or a device would never end).
ForensicMapRead readForensicMapFile(const std::string& path) {
    ForensicMapRead read;
    std::string contents;
    switch (ivra::readRegularFileUpTo(path, forensicMapSizeLimit, contents)) {
    case ivra::BoundedReadResult::read: break;
    case ivra::BoundedReadResult::tooLarge: read.tooLarge = true; return read;
    case ivra::BoundedReadResult::failed:
    case ivra::BoundedReadResult::notRegularFile: return read;
    }
    try {
        read.map = decodeForensicImageMap(contents);
    } catch (const std::exception&) {
    }
    return read;
}

}  // namespace

void RescueStudioViewModel::resumeForensicCloneFromMap(Done done, std::optional<std::string> mapBesideImage) {
    if (refuseWhileCloneInFlight()) {
        if (done) done();
        return;
    }
    ++clonesInFlight_;
    auto finish = [this, alive = std::weak_ptr<Lifetime>(lifetime_), done] {
        if (!alive.expired()) --clonesInFlight_;
        if (done) done();
    };
    const auto chosen =
        mapBesideImage ? mapBesideImage
                       : environment_.panels->chooseFile(text("Choose .lumbra.map.json to Resume Bad-Block Salvage",
                                                              "Bozuk Sektör Kurtarmaya Devam İçin .lumbra.map.json Seçin"));
    if (!chosen) return finish();
    const std::string mapPath = *chosen;
    // The chosen file is outside input of any size: it is read off the main thread.
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), mapPath, finish, mapBesideImage] {
        post([this, mapPath, finish, mapBesideImage, read = readForensicMapFile(mapPath)] {
            if (!read.map) {
                // A file that is too large, or not a map, starts nothing.
                const std::string limit = std::to_string(forensicMapSizeLimit / 1'048'576) + " MiB";
                const std::string message =
                    read.tooLarge
                        ? text("Could not read or decode forensic map file: " + mapPath + " (it is larger than " +
                                   limit + ", which no map reaches). Nothing was started.",
                               "Adli imaj harita dosyası okunamadı veya geçersiz: " + mapPath + " (" + limit +
                                   "'tan büyük; hiçbir harita bu boyuta ulaşmaz). Hiçbir işlem başlatılmadı.")
                        : text("Could not read or decode forensic map file: " + mapPath + ". Nothing was started.",
                               "Adli imaj harita dosyası okunamadı veya geçersiz: " + mapPath +
                                   ". Hiçbir işlem başlatılmadı.");
                lastActionError = message;
                showToast(message, true);
                return finish();
            }
            // Resuming instead of replacing must continue this very clone: the map's
            // image is the destination and its source the cloner's source.
            if (mapBesideImage && !(mapLiesBesideImage(mapPath, *read.map) &&
                                    trimmedPath(read.map->sourcePath) == trimmedPath(cloneSourcePath.get()))) {
                const std::string image = mapPath.substr(0, mapPath.size() - forensicMapSuffix.size());
                const std::string message =
                    text("The map beside " + image + " belongs to another clone (from " + read.map->sourcePath +
                             "). Nothing was written.",
                         image + " yanındaki harita başka bir klonlamaya ait (kaynak: " + read.map->sourcePath +
                             "). Hiçbir şey yazılmadı.");
                lastActionError = message;
                showToast(message, true);
                return finish();
            }
            const std::optional<ForensicImageMap>& map = read.map;
            lastActionError = std::nullopt;
            lastForensicVerifyMessage = std::nullopt;
            const CancelToken token = beginCancellableOperation();

            auto resume = [this, mapPath, finish](std::optional<int> descriptor) {
                runForensicTask(
                    [engine = forensicEngine, mapPath, descriptor](const ForensicImageEngine::ShouldCancel& cancelled,
                                                                   const ForensicImageEngine::OnProgress& progress) {
                        struct Release {
                            std::optional<int> fd;
                            ~Release() {
                                if (fd) ::close(*fd);
                            }
                        } release{descriptor};
                        return engine.resumeBadBlocks(mapPath, descriptor, retryBlockSize, cancelled, progress);
                    },
                    [this](const ForensicImageMap& resumed) {
                        // The image becomes the carver's source, unless a scan is reading another.
                        if (!scanStarting_ && !isCarving) selectCarveDevice(resumed.outputImagePath);
                        const std::string percentage = percentText(resumed.rescuePercentage());
                        const std::string left = std::to_string(resumed.badRanges.size());
                        showToast(text("Bad-block resume complete: " + percentage + "% rescued (" + left + " bad blocks left).",
                                       "Bozuk sektör kurtarma tamamlandı: %" + percentage + " kurtarıldı (" + left +
                                           " bozuk blok kaldı)."),
                                  false);
                    },
                    finish);
            };

            // A map names its device as plain text: a device is opened, and so
            // possibly authorized, only for a map that sits beside its image.
            if (!map || !isDevicePath(map->sourcePath) || !mapLiesBesideImage(mapPath, *map)) return resume(std::nullopt);
            ensureOpenedRawSource(map->sourcePath, [token] { return token->isCancelled(); },
                                  [this, expected = *map, resume, finish](std::shared_ptr<OpenedRawSource> session,
                                                                          std::exception_ptr failure) {
                if (failure) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        showToast(error.what(), true);
                    }
                    return finish();
                }
                // Device names move across replugs: the disk must still be the one the map describes.
                if (session->totalBytes != expected.totalBytes) {
                    const std::string message =
                        text("The disk at " + expected.sourcePath +
                                 " is not the one this map was made from (its size differs). Nothing was written.",
                             expected.sourcePath +
                                 " konumundaki disk bu haritanın yapıldığı disk değil (boyutu farklı). Hiçbir şey yazılmadı.");
                    lastActionError = message;
                    showToast(message, true);
                    return finish();
                }
                const int descriptor = session->duplicateDescriptor();
                resume(descriptor >= 0 ? std::optional(descriptor) : std::nullopt);
            });
        });
    });
}

void RescueStudioViewModel::verifyLastForensicImageDigest(Done done) {
    if (!lastForensicMap->has_value()) {
        if (done) done();
        return;
    }
    const ForensicImageMap map = **lastForensicMap;
    isVerifyingForensicDigest = true;
    lastForensicVerifyMessage = std::nullopt;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), map, done] {
        const bool matches =
            map.sha256 && ForensicImageEngine::verifyImageDigest(map.outputImagePath, *map.sha256).matches;
        post([this, matches, done] {
            isVerifyingForensicDigest = false;
            const std::string message =
                matches ? text("SHA-256 Verified OK \u2014 image matches forensic chain-of-custody digest.",
                               "SHA-256 Doğrulandı \u2014 disk imajı adli bütünlük özetine birebir uyuyor.")
                        : text("SHA-256 mismatch or unreadable image!", "SHA-256 uyuşmazlığı veya imaj okunamadı!");
            lastForensicVerifyMessage = message;
            showToast(message, !matches);
            if (done) done();
        });
    });
}

}  // namespace lumbra::app
