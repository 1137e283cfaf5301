/*
 * Shows files and folders in the desktop's file manager by starting command-line tools, away from
 * the caller's thread. Requests made through the shared object are queued as closures and run one
 * at a time, in order, by a detached worker that ends when the queue is empty. Each closure calls
 * the inner reveal, which turns the path into a file URI and, for a file, tries gdbus, then
 * dbus-send, then opens the parent folder with xdg-open. Callers and worker share the queue under
 * one lock.
 */
#include "Platform/FileManagerReveal.hpp"

#include "Platform/BackgroundFileManagerReveal.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "Platform/Process/SpawnProgram.hpp"

namespace platform {

namespace {

const char* const fileManagerService = "org.freedesktop.FileManager1";
const char* const fileManagerObject = "/org/freedesktop/FileManager1";

// Follows the shell's convention: the exit status itself, or 128 plus the signal number, so a
// child killed by signal 9 gives 137. A failed waitpid gives 127, the same as a program that could
// not be started.
int reapChild(pid_t processId) {
    int status = 0;
    pid_t result;
    do result = waitpid(processId, &status, 0);
    while (result < 0 && errno == EINTR);
    if (result < 0) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string fileUri(const std::filesystem::path& path) {
    static const char* const hex = "0123456789ABCDEF";
    const std::string text = std::filesystem::absolute(path).lexically_normal().string();
    std::string uri = "file://";
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 0xF]);
        }
    }
    return uri;
}

// Without `wait`, 0 only means that the program was started; its exit status is collected by a
// background thread, so that no zombie stays behind, and then discarded.
int launchCommand(const std::vector<std::string>& argv, bool wait) {
    if (argv.empty()) return 127;
    SpawnOptions options;  // all three streams /dev/null
    options.searchPath = true;
    pid_t processId = -1;
    try {
        processId = spawnProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    } catch (const std::system_error&) {
        return 127;
    }
    if (wait) return reapChild(processId);
    // A desktop opener may live as long as the window it opens.
    std::thread([processId] { reapChild(processId); }).detach();
    return 0;
}

// The desktop's file manager, asked in the background: every caller, the UI
// thread included, gets its answer at once.
std::shared_ptr<FileManagerReveal> FileManagerReveal::system() {
    static const std::shared_ptr<FileManagerReveal> shared =
        std::make_shared<BackgroundFileManagerReveal>(std::make_shared<DesktopFileManagerReveal>());
    return shared;
}

// `lock` guards `requests` and `draining`; `inner` is set once in the constructor and only read
// afterwards.
struct BackgroundFileManagerReveal::Queue {
    std::shared_ptr<FileManagerReveal> inner;
    std::mutex lock;
    std::deque<std::function<void()>> requests;
    bool draining = false;
};

BackgroundFileManagerReveal::BackgroundFileManagerReveal(std::shared_ptr<FileManagerReveal> inner)
    : queue_(std::make_shared<Queue>()) {
    queue_->inner = std::move(inner);
}

void BackgroundFileManagerReveal::revealFile(const std::filesystem::path& file) {
    // Captures the inner reveal and a copy of the path rather than `this`, as the request may run
    // after this object is gone.
    enqueue([inner = queue_->inner, file] { inner->revealFile(file); });
}

void BackgroundFileManagerReveal::openFolder(const std::filesystem::path& folder) {
    enqueue([inner = queue_->inner, folder] { inner->openFolder(folder); });
}

void BackgroundFileManagerReveal::enqueue(std::function<void()> request) {
    std::lock_guard guard(queue_->lock);
    queue_->requests.push_back(std::move(request));
    // A worker that is still draining takes the lock again before it ends, so it will find the
    // request just added.
    if (queue_->draining) return;
    try {
        // The thread owns the queue with the reveal, so it may outlive this object.
        std::thread([queue = queue_] {
            for (;;) {
                std::function<void()> next;
                {
                    std::lock_guard guard(queue->lock);
                    if (queue->requests.empty()) {
                        // Cleared under the same lock that saw the queue empty; otherwise a
                        // request added in between would count on a worker about to leave.
                        queue->draining = false;
                        return;
                    }
                    next = std::move(queue->requests.front());
                    queue->requests.pop_front();
                }
                // Runs without the lock, so callers can add requests while a slow tool is being
                // waited for.
                next();
            }
        }).detach();
        // Set only once the thread exists. The lock is still held, so the worker cannot clear the
        // flag before it is set here.
        queue_->draining = true;
    } catch (const std::system_error&) {
        // No thread to be had: the request is dropped, as a reveal never throws.
        queue_->requests.pop_back();
    }
}

void DesktopFileManagerReveal::revealFile(const std::filesystem::path& file) {
    const std::string uri = fileUri(file);
    // The URI is percent-encoded, so it holds no quote, comma or blank that
    // could change how either tool reads its argument.
    const int viaGdbus = launcher_({"gdbus", "call", "--session", "--timeout", "5", "--dest", fileManagerService,
                                    "--object-path", fileManagerObject, "--method",
                                    std::string(fileManagerService) + ".ShowItems", "['" + uri + "']", "''"},
                                   true);
    // Any nonzero result, whether the tool is missing or the call failed, leads to the next way.
    // This is why both D-Bus calls are waited for, each with a five-second reply limit.
    if (viaGdbus == 0) return;
    const int viaDbusSend = launcher_({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                                       std::string("--dest=") + fileManagerService, fileManagerObject,
                                       std::string(fileManagerService) + ".ShowItems", "array:string:" + uri,
                                       "string:"},
                                      true);
    if (viaDbusSend == 0) return;
    openFolder(file.parent_path());
}

void DesktopFileManagerReveal::openFolder(const std::filesystem::path& folder) {
    launcher_({"xdg-open", fileUri(folder)}, false);
}

}  // namespace platform
