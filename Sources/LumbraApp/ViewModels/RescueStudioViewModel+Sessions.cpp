// Saving the current scan result as a session file and loading one back. Both
// run off the main thread: a session holds every found item, and the file to
// load is whatever the user chose.
//
// A save is work the user asked for: a quit waits for it. Each save leaves a
// note in the app's folder while it runs, so that a save the process could not
// finish (killed, or a quit that had to end first) is named at the next start
// or save, and the temporary file it left beside its target is removed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {

namespace {

namespace fs = std::filesystem;

/// The notes are a path each; anything longer is no note of ours.
constexpr std::uint64_t noteSizeLimit = 64 * 1024;

/// Whether `name` is a temporary file the atomic writer made with `prefix`
/// (its prefix for one target): exactly that prefix and six letters or digits.
bool hasTemporaryName(const std::string& name, const std::string& prefix) {
    constexpr std::size_t randomLetters = 6;
    if (name.size() != prefix.size() + randomLetters || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char letter) {
        return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z') || (letter >= '0' && letter <= '9');
    });
}

/// Whether `name` is the writer's temporary file of a session file in
/// `folder`, made with that file's whole name.
bool isSessionFilesTemporary(const fs::path& folder, const std::string& name) {
    constexpr std::size_t added = 12;  // "." before, ".tmp-" and six random characters after
    if (name.size() <= added || name.front() != '.') return false;
    const std::string sessionName = name.substr(1, name.size() - added);
    return sessionName.ends_with(".lumbra-session.json") &&
           hasTemporaryName(name, ivra::atomicTemporaryPrefix(folder / sessionName));
}

/// The moment this process began: a temporary file older than it is no save
/// of this process, which may still be writing its own.
const std::time_t processStart = std::time(nullptr);

/// Removes, in `folder`, what saves that were cut short in earlier runs left:
/// the temporary files of `targetName` and of any session file, from before
/// this process began. Only regular files go, never what a link names. Off the
/// main thread: the folder may be slow or large, or on a share that no longer
/// answers.
void sweepSessionSaveLeftovers(const fs::path& folder, const std::string& targetName) {
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    std::error_code error;
    fs::directory_iterator entries(where, error);
    if (error) return;
    // Only what the writer itself names: the target's whole name, or the part
    // it cuts a name too long for this folder to. A file that merely begins
    // like the target's name is someone else's.
    const std::string targetPrefix = ivra::atomicTemporaryPrefix(where / targetName);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!hasTemporaryName(name, targetPrefix) && !isSessionFilesTemporary(where, name)) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (info.st_mtim.tv_sec >= processStart) continue;
        ::unlink(entry.path().c_str());
    }
}

// A session file is outside input: an original path comes back only as safe
// folder and file names, so it can never lead a recovery out of its folder.
std::optional<std::string> safeRelativePath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const auto parts = SafeOutputNames::sanitizeRelativePath(*path);
    if (!parts) return std::nullopt;
    std::string joined;
    for (const auto& folder : parts->directoryComponents) joined += folder + "/";
    return joined + parts->fileName;
}

/// A session file read and made ready off the main thread, so that taking it
/// on the main thread only swaps values in.
struct LoadedSession {
    std::optional<std::string> failure;
    std::string sourcePath;
    CarvedItemList items;
    std::set<Uuid> ids;
    std::vector<SectorCellState> sectorCells;
    std::size_t sectorCellsInFile = 0;
};

LoadedSession readSessionFile(const std::string& path, ivra::IvraLanguage language) {
    LoadedSession loaded;
    RescueScanSession session;
    try {
        session = RescueSessionStore::load(path, language);
    } catch (const std::exception& error) {
        loaded.failure = error.what();
        return loaded;
    }
    for (auto& item : session.items) {
        item.relativeOriginalPath = safeRelativePath(item.relativeOriginalPath);
        loaded.ids.insert(item.id);
    }
    loaded.items.append(std::make_move_iterator(session.items.begin()), std::make_move_iterator(session.items.end()));
    loaded.sourcePath = std::move(session.sourcePath);
    // A scan never draws more cells than its grid: a map with more is folded,
    // so the heat map never paints more than a scan would.
    loaded.sectorCellsInFile = session.sectorCells.size();
    loaded.sectorCells = RescueSessionStore::foldedSectorCells(session.sectorCells, RescueSessionStore::maximumSectorCells);
    return loaded;
}

}  // namespace

/// A note of a save that did not finish, and the file it was to write.
struct RescueStudioViewModel::UnfinishedSave {
    fs::path note;
    fs::path target;
};

/// The saves under way: their targets and notes, shared with the threads that write them.
struct RescueStudioViewModel::SessionSaves {
    struct Running {
        fs::path target;
        fs::path note;
        bool noteWritten = false;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::uint64_t, Running> running;
    std::uint64_t nextID = 0;
    bool abandoned = false;  ///< the quit could not wait: the notes stay for the next start
    int shownOnMain = 0;     ///< main thread only: saves not yet reported
    /// Notes of unfinished saves already reported, whose leftovers are being swept.
    std::set<fs::path> sweeping;

    fs::path notesFolder;

    /// Writes the note that names a running save's file (under `lock`).
    void writeNote(Running& save) {
        if (save.noteWritten) return;
        std::error_code error;
        fs::create_directories(notesFolder, error);
        // Without its note the save still runs; only a later start could not name it.
        save.noteWritten = !error && ivra::writeFileAtomically(save.note, save.target.string()).empty();
    }

    /// Sweeps what the unfinished saves left beside their files, then drops their notes.
    static void sweep(const std::shared_ptr<SessionSaves>& saves, const std::vector<UnfinishedSave>& unfinished) {
        for (const auto& save : unfinished) {
            sweepSessionSaveLeftovers(save.target.parent_path(), save.target.filename().string());
            std::error_code error;
            fs::remove(save.note, error);
            std::lock_guard lock(saves->lock);
            saves->sweeping.erase(save.note);
        }
    }
};

RescueStudioViewModel::SessionSaves& RescueStudioViewModel::sessionSaves() {
    if (!sessionSaves_) {
        sessionSaves_ = std::make_shared<SessionSaves>();
        // Beside the settings: the app's own folder, or the one a test gave.
        sessionSaves_->notesFolder = settingsStore.fileURL().parent_path() / "unfinished-session-saves";
    }
    return *sessionSaves_;
}

std::optional<std::string> RescueStudioViewModel::takeUnfinishedSessionSaves(std::vector<UnfinishedSave>& unfinished) {
    // The notes are small files in the app's own folder; what the saves left
    // beside their files is swept later, off the main thread.
    SessionSaves& saves = sessionSaves();
    std::lock_guard lock(saves.lock);
    std::error_code error;
    fs::directory_iterator notes(saves.notesFolder, error);
    if (error) return std::nullopt;
    std::vector<std::string> targets;
    for (const auto& entry : notes) {
        const fs::path note = entry.path();
        if (note.extension() != ".note" || saves.sweeping.count(note)) continue;
        if (std::any_of(saves.running.begin(), saves.running.end(),
                        [&](const auto& save) { return save.second.note == note; }))
            continue;
        std::string target;
        if (ivra::readRegularFileUpTo(note, noteSizeLimit, target) == ivra::BoundedReadResult::read &&
            !target.empty() && target.front() == '/') {
            targets.push_back(target);
            unfinished.push_back({note, fs::path(target)});
            saves.sweeping.insert(note);
        } else {
            fs::remove(note, error);
        }
    }
    if (targets.empty()) return std::nullopt;
    std::sort(targets.begin(), targets.end());
    std::string named;
    for (const auto& target : targets) named += (named.empty() ? "" : ", ") + target;
    return text("The last session save did not finish: " + named +
                    " was not written (an earlier file there is unchanged); any temporary file it left is removed.",
                "Son oturum kaydı tamamlanmadı: " + named +
                    " yazılmadı (orada önceden bulunan dosya değişmedi); geride kalan geçici dosya silinir.");
}

void RescueStudioViewModel::reportUnfinishedSessionSaves() {
    std::vector<UnfinishedSave> unfinished;
    const auto message = takeUnfinishedSessionSaves(unfinished);
    if (!message) return;
    showToast(*message, true);
    runInBackground(TaskPriority::utility,
                    [saves = sessionSaves_, unfinished] { SessionSaves::sweep(saves, unfinished); });
}

bool RescueStudioViewModel::waitForSessionSavesForQuit(std::chrono::milliseconds limit) {
    if (!sessionSaves_) return true;
    std::unique_lock lock(sessionSaves_->lock);
    return sessionSaves_->changed.wait_for(lock, limit, [this] { return sessionSaves_->running.empty(); });
}

void RescueStudioViewModel::abandonSessionSavesForQuit() {
    if (!sessionSaves_) return;
    SessionSaves& saves = *sessionSaves_;
    // Only the notes, in the app's own folder: the session's folder may be the
    // very share that keeps the save from ending, and the writer may still be
    // inside it. What the save leaves there goes at the next start or save.
    std::lock_guard lock(saves.lock);
    saves.abandoned = true;
    for (auto& [id, save] : saves.running) saves.writeNote(save);
}

void RescueStudioViewModel::saveCurrentScanSession(Done done) {
    if (carvedItems->empty()) {
        if (done) done();
        return;
    }
    const auto chosen = environment_.panels->chooseSaveLocation(RescueSessionStore::proposedFileName);
    if (!chosen) {
        if (done) done();
        return;
    }
    // The panel does not ask about a file already there; the app's question does.
    struct stat existing {};
    if (::lstat(chosen->c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode) &&
        !environment_.panels->confirmReplace(
            {text("Replace Saved Session?", "Kayıtlı Oturum Değiştirilsin mi?"),
             text(*chosen + " already exists. Replacing overwrites it with this scan's result.",
                  *chosen + " zaten var. Değiştirmek onun üzerine bu taramanın sonucunu yazar."),
             text("Replace", "Değiştir"), text("Cancel", "İptal")})) {
        if (done) done();
        return;
    }
    RescueScanSession session;
    session.id = Uuid::random();
    session.savedAt = ivra::wholeSeconds(std::chrono::system_clock::now());
    session.sourcePath = selectedCarveSourcePath.get();
    session.sourceIsImageFile = !isDevicePath(selectedCarveSourcePath.get());
    if (carveProgress->has_value()) session.sectorCells = (*carveProgress)->sectorCells;
    // The list's chunks are immutable and shared: this copy costs a pointer per
    // chunk, and a scan that appends meanwhile never touches what it holds.
    CarvedItemList items = carvedItems.get();
    const std::string count = std::to_string(items.size());
    const fs::path url = fs::path(*chosen).lexically_normal();
    std::vector<UnfinishedSave> unfinished;
    const std::optional<std::string> unfinishedText = takeUnfinishedSessionSaves(unfinished);
    SessionSaves& saves = sessionSaves();
    std::uint64_t saveID = 0;
    {
        std::lock_guard lock(saves.lock);
        saveID = ++saves.nextID;
        saves.running.emplace(saveID,
                              SessionSaves::Running{url, saves.notesFolder / (Uuid::random().string() + ".note"), false});
    }
    ++saves.shownOnMain;
    isSavingSession = true;
    std::string saving = text("Saving scan session (" + count + " items)…", "Tarama oturumu kaydediliyor (" + count + " dosya)…");
    if (unfinishedText) saving += " " + *unfinishedText;
    showToast(saving, unfinishedText.has_value());
    // What the writer holds. All of it goes before the save stops counting as
    // running: once the quit's wait for it has returned, the process's static
    // objects may be going, and the worker must free nothing after that.
    struct Writing {
        RescueScanSession session;
        CarvedItemList items;
        decltype(environment_.saveSession) save;
        std::vector<UnfinishedSave> unfinished;
        MainPoster post;
        Done done;
        std::shared_ptr<SessionSaves> saves;
    };
    auto writing = std::make_shared<Writing>(Writing{std::move(session), std::move(items), environment_.saveSession,
                                                     std::move(unfinished), mainPoster(), std::move(done),
                                                     sessionSaves_});
    // An engine task: a quit waits for the file instead of leaving it unwritten.
    runEngineTask([this, writing, url, count, language = language.get(), saveID]() mutable {
        std::shared_ptr<Writing> held = std::move(writing);
        const std::shared_ptr<SessionSaves> saves = held->saves;
        SessionSaves::sweep(saves, held->unfinished);
        // What saves cut short left in this folder goes before this one writes.
        sweepSessionSaveLeftovers(url.parent_path(), url.filename().string());
        {
            std::lock_guard lock(saves->lock);
            const auto running = saves->running.find(saveID);
            if (running != saves->running.end()) saves->writeNote(running->second);
        }
        std::optional<std::string> failure;
        try {
            held->session.items.assign(held->items.begin(), held->items.end());
            held->save(held->session, url, language);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        held->post([this, failure, count, done = std::move(held->done)] {
            if (--sessionSaves_->shownOnMain == 0) isSavingSession = false;
            if (failure) showToast(*failure, true);
            else showToast(text("Saved scan session (" + count + " items).",
                                "Tarama oturumu kaydedildi (" + count + " dosya)."),
                           false);
            if (done) done();
        });
        held.reset();
        {
            std::lock_guard lock(saves->lock);
            const auto running = saves->running.find(saveID);
            // A save the quit gave up on keeps its note, unless its file was written after all.
            if (running != saves->running.end() && running->second.noteWritten && (!failure || !saves->abandoned)) {
                std::error_code error;
                fs::remove(running->second.note, error);
            }
            if (running != saves->running.end()) saves->running.erase(running);
        }
        saves->changed.notify_all();
    });
}

void RescueStudioViewModel::loadSavedScanSession(Done done) {
    const auto refuseWhileScanning = [this] {
        if (!scanStarting_ && !isCarving) return false;
        showToast(text("Wait for the running scan to finish before loading a session.",
                       "Oturum yüklemeden önce süren taramanın bitmesini bekleyin."),
                  true);
        return true;
    };
    if (refuseWhileScanning()) {
        if (done) done();
        return;
    }
    const auto chosen = environment_.panels->chooseFileOfTypes(
        text("Load Saved Lumbra Session", "Kayıtlı Lumbra Oturumunu Yükle"),
        {{text("Lumbra Sessions", "Lumbra Oturumları"), {"*.lumbra-session.json"}},
         {text("JSON Files", "JSON Dosyaları"), {"*.json"}},
         {text("All Files", "Tüm Dosyalar"), {"*"}}});
    if (!chosen) {
        if (done) done();
        return;
    }
    // The chosen file is outside input of any size, or no file at all: it is
    // read and decoded off the main thread.
    const std::uint64_t request = ++sessionLoadRequest_;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), path = *chosen, language = language.get(),
                                                  refuseWhileScanning, done, generation = carveResultGeneration_,
                                                  request] {
        auto loaded = std::make_shared<LoadedSession>(readSessionFile(path, language));
        post([this, loaded, refuseWhileScanning, done, path, generation, request] {
            struct Finish {
                Done done;
                ~Finish() {
                    if (done) done();
                }
            } finish{done};
            // The user's last choice wins, whichever file was read first.
            if (request != sessionLoadRequest_) {
                return showToast(text("The saved session " + path +
                                          " was not loaded: another session was chosen after it.",
                                      "Kayıtlı oturum " + path + " yüklenmedi: ondan sonra başka bir oturum seçildi."),
                                 false);
            }
            if (loaded->failure) return showToast(*loaded->failure, true);
            // A scan started while the file was read owns the result list now.
            if (refuseWhileScanning()) return;
            // A scan that started (and perhaps ended) or a source chosen while the
            // file was read is newer than the session: its result stays.
            if (generation != carveResultGeneration_) {
                return showToast(text("The saved session " + path +
                                          " was not loaded: a scan or a new source replaced the result while the file "
                                          "was read. Load it again to replace that result.",
                                      "Kayıtlı oturum " + path +
                                          " yüklenmedi: dosya okunurken bir tarama veya yeni bir kaynak sonucu "
                                          "değiştirdi. O sonucun yerine koymak için yeniden yükleyin."),
                                 true);
            }

            selectCarveDevice(loaded->sourcePath);
            const std::size_t itemCount = loaded->items.size();
            carvedItems = std::move(loaded->items);
            selectedCarveIDs = std::move(loaded->ids);
            inspectedItem = std::nullopt;
            if (!loaded->sectorCells.empty()) {
                CarveScanProgress progress;
                progress.bytesScanned = 1;
                progress.totalBytes = 1;
                progress.hitsFound = static_cast<std::int64_t>(itemCount);
                progress.sectorCells = std::move(loaded->sectorCells);
                progress.setPhase("Loaded saved session", "Kayıtlı oturum yüklendi");
                carveProgress = std::move(progress);
            }
            activeTab = RescueStudioTab::deepCarve;
            const std::string count = std::to_string(itemCount);
            std::string message =
                text("Loaded " + count + " items from saved session.", "Kayıtlı oturumdan " + count + " dosya yüklendi.");
            if (loaded->sectorCellsInFile > RescueSessionStore::maximumSectorCells) {
                const std::string cells = std::to_string(loaded->sectorCellsInFile);
                const std::string folded = std::to_string(RescueSessionStore::maximumSectorCells);
                message += text(" Its sector map of " + cells + " cells was folded into " + folded + ".",
                                " Sektör haritasının " + cells + " hücresi " + folded + " hücreye indirildi.");
            }
            showToast(message, false);
        });
    });
}

}  // namespace lumbra::app
