#pragma once
// What the studio view model needs from the desktop, behind narrow interfaces:
// a place to run long work off the main thread, the file panels, the
// clipboard, the file manager and in-app help, and the suite's live tile. The
// Qt app supplies the real panels and clipboard; tests supply the fakes below.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/System/IvraSuiteTelemetryBus.hpp"
#include "Platform/FileManagerReveal.hpp"

namespace lumbra::app {

enum class TaskPriority { userInitiated, utility };

/// Runs work off the main thread; the work hands its results back through the main queue.
class BackgroundExecutor {
public:
    virtual ~BackgroundExecutor() = default;
    virtual void run(TaskPriority priority, std::function<void()> work) = 0;
};

/// Lowers the calling thread's scheduling priority for utility work.
void applyTaskPriorityToThisThread(TaskPriority priority);

/// One detached thread per task (utility work at a lower scheduling priority).
class ThreadExecutor final : public BackgroundExecutor {
public:
    void run(TaskPriority priority, std::function<void()> work) override;
};

/// Holds the work until a test runs it, on the test's thread, in order.
class ManualExecutor final : public BackgroundExecutor {
public:
    void run(TaskPriority priority, std::function<void()> work) override;
    /// Runs the oldest task; false when there was none.
    bool runNext();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

/// A file type an open panel offers: its name and its name patterns ("*.json").
struct PanelFileType {
    std::string name;
    std::vector<std::string> patterns;
    friend bool operator==(const PanelFileType&, const PanelFileType&) = default;
};

/// A question whose only choices are to replace a file or to keep it.
struct ReplaceQuestion {
    std::string title;
    std::string message;
    std::string replace;  ///< the destructive choice
    std::string keep;     ///< the safe choice, the default
    friend bool operator==(const ReplaceQuestion&, const ReplaceQuestion&) = default;
};

/// The modal file panels. Every answer is a path, or none when the user cancels.
class StudioPanels {
public:
    virtual ~StudioPanels() = default;
    virtual std::optional<std::string> chooseFile(const std::string& title) = 0;
    /// One file, the panel offering `types` in this order and showing the first.
    virtual std::optional<std::string> chooseFileOfTypes(const std::string& title,
                                                         const std::vector<PanelFileType>& types) {
        (void)types;
        return chooseFile(title);
    }
    virtual std::optional<std::string> chooseFolder(const std::string& title, bool canCreateFolders) = 0;
    virtual std::optional<std::string> chooseSaveLocation(const std::string& proposedName) = 0;
    /// Several files at once, in the panel's order; empty when cancelled.
    virtual std::vector<std::string> chooseFiles(const std::string& title) {
        (void)title;
        return {};
    }
    /// The app's question before a file chosen in a save panel is replaced (the
    /// panels themselves do not ask): true only when `replace` was chosen.
    virtual bool confirmReplace(const ReplaceQuestion& question) {
        (void)question;
        return false;
    }
};

/// Without a desktop every panel is cancelled.
class NoStudioPanels final : public StudioPanels {
public:
    std::optional<std::string> chooseFile(const std::string&) override { return std::nullopt; }
    std::optional<std::string> chooseFolder(const std::string&, bool) override { return std::nullopt; }
    std::optional<std::string> chooseSaveLocation(const std::string&) override { return std::nullopt; }
};

/// Answers queued by a test, and the titles it was asked with.
class ScriptedStudioPanels final : public StudioPanels {
public:
    std::optional<std::string> chooseFile(const std::string& title) override;
    std::optional<std::string> chooseFileOfTypes(const std::string& title,
                                                 const std::vector<PanelFileType>& types) override;
    std::optional<std::string> chooseFolder(const std::string& title, bool canCreateFolders) override;
    std::optional<std::string> chooseSaveLocation(const std::string& proposedName) override;

    std::vector<std::string> chooseFiles(const std::string& title) override;
    bool confirmReplace(const ReplaceQuestion& question) override;

    std::deque<std::optional<std::string>> answers;
    /// Replace questions asked, and the answers given in turn (keep when none is left).
    std::vector<ReplaceQuestion> replaceQuestions;
    std::deque<bool> replaceAnswers;
    std::vector<std::string> askedTitles;
    /// The file types of the last chooseFileOfTypes.
    std::vector<PanelFileType> offeredTypes;
    /// Answers of chooseFiles, kept apart from the single answers.
    std::deque<std::vector<std::string>> fileListAnswers;

private:
    std::optional<std::string> next(const std::string& title);
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// Replaces the clipboard's content with plain text.
    virtual void setText(const std::string& text) = 0;
};

/// Keeps the text in memory: the clipboard of a process without a desktop, and of tests.
class InMemoryClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override { this->text = text; }
    std::optional<std::string> text;
};

/// The two access topics a permission failure points to. Linux has no
/// privacy panes: the app shows its own help for them.
enum class AccessHelpTopic { fullDiskAccess, removableVolumes };

class StudioWorkspace {
public:
    virtual ~StudioWorkspace() = default;
    virtual void revealInFileManager(const std::filesystem::path& path) = 0;
    /// Opens a document the app wrote itself (the audit report) in the desktop's viewer.
    virtual void openDocument(const std::filesystem::path& path) = 0;
    virtual void showAccessHelp(AccessHelpTopic topic) = 0;
};

/// The file manager over D-Bus, xdg-open for documents; help is the app's to show.
/// A reveal waits on the session bus (seconds when no file manager answers),
/// so it runs on `executor`, never on the caller's (the main) thread.
class DesktopStudioWorkspace final : public StudioWorkspace {
public:
    explicit DesktopStudioWorkspace(std::function<void(AccessHelpTopic)> showHelp = {},
                                    std::shared_ptr<BackgroundExecutor> executor = std::make_shared<ThreadExecutor>(),
                                    std::shared_ptr<platform::FileManagerReveal> reveal = platform::FileManagerReveal::system());
    void revealInFileManager(const std::filesystem::path& path) override;
    void openDocument(const std::filesystem::path& path) override;
    void showAccessHelp(AccessHelpTopic topic) override;

private:
    std::function<void(AccessHelpTopic)> showHelp_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<platform::FileManagerReveal> reveal_;
};

class FakeStudioWorkspace final : public StudioWorkspace {
public:
    void revealInFileManager(const std::filesystem::path& path) override { revealed.push_back(path); }
    void openDocument(const std::filesystem::path& path) override { openedDocuments.push_back(path); }
    void showAccessHelp(AccessHelpTopic topic) override { helpTopics.push_back(topic); }

    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> openedDocuments;
    std::vector<AccessHelpTopic> helpTopics;
};

/// The live tile of a running scan, as the suite's telemetry bus shows it.
struct ScanLiveTile {
    std::string titleEN = "Lumbra Scanning";
    std::string titleTR = "Lumbra Tarıyor";
    std::string primaryMetric;    ///< "42%"
    std::string secondaryMetric;  ///< "7 hits"
    double progress = 0;          ///< 0...1
    int priority = 70;

    friend bool operator==(const ScanLiveTile&, const ScanLiveTile&) = default;
};

/// Where the scan's live tile goes; the app connects it to the suite's telemetry bus.
class LiveTileSink {
public:
    virtual ~LiveTileSink() = default;
    virtual void publish(const ScanLiveTile& tile) = 0;
    virtual void clear() = 0;
};

class NoLiveTileSink final : public LiveTileSink {
public:
    void publish(const ScanLiveTile&) override {}
    void clear() override {}
};

/// The scan tile on the suite's telemetry bus, where the sibling apps show it.
class SuiteLiveTileSink final : public LiveTileSink {
public:
    explicit SuiteLiveTileSink(const ivra::IvraSuiteTelemetryBus& bus = ivra::IvraSuiteTelemetryBus::shared())
        : bus_(bus) {}
    void publish(const ScanLiveTile& tile) override;
    void clear() override;

private:
    const ivra::IvraSuiteTelemetryBus& bus_;
};

class RecordingLiveTileSink final : public LiveTileSink {
public:
    void publish(const ScanLiveTile& tile) override;
    void clear() override;
    std::vector<ScanLiveTile> published() const;
    std::size_t clearCount() const;

private:
    mutable std::mutex mutex_;
    std::vector<ScanLiveTile> published_;
    std::size_t clears_ = 0;
};

}  // namespace lumbra::app
