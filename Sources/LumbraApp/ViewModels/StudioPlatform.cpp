/*
 * Carries out the studio's background work, file dialogs, desktop actions and live tiles, with
 * in-memory counterparts for some of them. Work runs either on a new detached thread or from a
 * queue that the caller steps by hand. The scripted panels replay prepared answers and record what
 * was asked, and the recording sink keeps tiles in memory instead of sending them to the suite's
 * bus. The manual queue and the recording sink guard their state with a mutex; the scripted panels
 * take no lock.
 */
#include "LumbraApp/ViewModels/StudioPlatform.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace lumbra::app {

// Other priorities leave the nice value as it is. An unprivileged thread generally can't lower its
// nice value again, so call this on a thread that won't go on to more urgent work.
void applyTaskPriorityToThisThread(TaskPriority priority) {
    // Housekeeping yields to the work the user waits for (Linux sets a thread's nice by its id).
    if (priority == TaskPriority::utility) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

void ThreadExecutor::run(TaskPriority priority, std::function<void()> work) {
    // Nothing joins this thread, so the work must own or share whatever it uses until it ends. An
    // exception that escapes it terminates the process.
    std::thread([priority, work = std::move(work)] {
        applyTaskPriorityToThisThread(priority);
        work();
    }).detach();
}

void ManualExecutor::run(TaskPriority, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(work));
}

// Runs the oldest task on the calling thread and returns false if none is waiting. A task already
// taken no longer counts in pendingCount, even while it runs.
bool ManualExecutor::runNext() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        work = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Called after the lock is released, so a task can queue another through run() without
    // blocking on its own thread's lock.
    work();
    return true;
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

// The single-choice panels draw on this one queue, so answers must be lined up in the order of the
// calls, whichever panel asks. The title is recorded even when no answer is left, which yields
// nullopt.
std::optional<std::string> ScriptedStudioPanels::next(const std::string& title) {
    askedTitles.push_back(title);
    if (answers.empty()) return std::nullopt;
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedStudioPanels::chooseFile(const std::string& title) { return next(title); }

std::optional<std::string> ScriptedStudioPanels::chooseFileOfTypes(const std::string& title,
                                                                  const std::vector<PanelFileType>& types) {
    // Overwritten by each call, so only the latest offer is kept.
    offeredTypes = types;
    return next(title);
}

std::optional<std::string> ScriptedStudioPanels::chooseFolder(const std::string& title, bool) { return next(title); }

std::optional<std::string> ScriptedStudioPanels::chooseSaveLocation(const std::string& proposedName) {
    // The proposed file name lands in askedTitles, in the place of a title.
    return next(proposedName);
}

bool ScriptedStudioPanels::confirmReplace(const ReplaceQuestion& question) {
    replaceQuestions.push_back(question);
    // With no scripted answer left, the replacement is declined.
    if (replaceAnswers.empty()) return false;
    const bool answer = replaceAnswers.front();
    replaceAnswers.pop_front();
    return answer;
}

DesktopStudioWorkspace::DesktopStudioWorkspace(std::function<void(AccessHelpTopic)> showHelp,
                                               std::shared_ptr<BackgroundExecutor> executor,
                                               std::shared_ptr<platform::FileManagerReveal> reveal)
    : showHelp_(std::move(showHelp)), executor_(std::move(executor)), reveal_(std::move(reveal)) {}

void DesktopStudioWorkspace::revealInFileManager(const std::filesystem::path& path) {
    // The reveal never throws; it holds its own reference, so it may outlive the workspace.
    executor_->run(TaskPriority::userInitiated, [reveal = reveal_, path] { reveal->revealFile(path); });
}

void DesktopStudioWorkspace::openDocument(const std::filesystem::path& path) {
    platform::launchCommand({"xdg-open", path.string()}, false);
}

void DesktopStudioWorkspace::showAccessHelp(AccessHelpTopic topic) {
    // Calling an empty std::function would throw, so without a handler the request is dropped.
    if (showHelp_) showHelp_(topic);
}

void SuiteLiveTileSink::publish(const ScanLiveTile& tile) {
    // Each publish builds a fresh tile stamped with the current time and this process's id;
    // clear() names just the app.
    bus_.publishLiveTile(ivra::IvraLiveActivityTile::make(ivra::IvraSuiteApp::lumbra, std::chrono::system_clock::now(),
                                                          static_cast<std::int32_t>(getpid()), tile.titleEN,
                                                          tile.titleTR, tile.primaryMetric, tile.secondaryMetric,
                                                          tile.progress, std::nullopt, ivra::IvraLiveActivityTone::active,
                                                          tile.priority),
                         /*notifyPeers=*/true);
}

void SuiteLiveTileSink::clear() { bus_.clearLiveTile(ivra::IvraSuiteApp::lumbra); }

void RecordingLiveTileSink::publish(const ScanLiveTile& tile) {
    std::lock_guard lock(mutex_);
    published_.push_back(tile);
}

void RecordingLiveTileSink::clear() {
    std::lock_guard lock(mutex_);
    // Counts the call but keeps the recorded tiles, so published() still returns those sent before
    // a clear.
    ++clears_;
}

std::vector<ScanLiveTile> RecordingLiveTileSink::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

std::size_t RecordingLiveTileSink::clearCount() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

// Shares askedTitles with the other panels but has its own answer queue; when that is empty, the
// result is an empty list.
std::vector<std::string> ScriptedStudioPanels::chooseFiles(const std::string& title) {
    askedTitles.push_back(title);
    if (fileListAnswers.empty()) return {};
    auto answer = std::move(fileListAnswers.front());
    fileListAnswers.pop_front();
    return answer;
}

}  // namespace lumbra::app
