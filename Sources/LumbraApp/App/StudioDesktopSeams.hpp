#pragma once
// The Qt forms of the desktop seams the view model talks to: the file panels,
// the clipboard and the in-app help page that stands in for the privacy panes,
// and the worker threads that the quit waits for.

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "IvraKit/Foundation/CountedThreads.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

namespace lumbra::app {

/// The options of every save panel: it never asks about an existing file itself.
QFileDialog::Options saveLocationDialogOptions();

/// QFileDialog panels, parented to the window `parent` returns (none: application-modal).
class QtStudioPanels final : public StudioPanels {
public:
    explicit QtStudioPanels(std::function<QWidget*()> parent = {});
    std::optional<std::string> chooseFile(const std::string& title) override;
    std::optional<std::string> chooseFileOfTypes(const std::string& title,
                                                 const std::vector<PanelFileType>& types) override;
    std::optional<std::string> chooseFolder(const std::string& title, bool canCreateFolders) override;
    /// Qt's panel does not ask about an existing file: the app asks instead.
    std::optional<std::string> chooseSaveLocation(const std::string& proposedName) override;
    bool confirmReplace(const ReplaceQuestion& question) override;
    std::vector<std::string> chooseFiles(const std::string& title) override;

private:
    std::function<QWidget*()> parent_;
};

/// The desktop's clipboard (and the X selection's owner while the app runs).
class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override;
};

/// The help page's title and text for a topic, in a language.
struct AccessHelpText {
    std::string title;
    std::string body;
};
AccessHelpText accessHelpText(AccessHelpTopic topic, ivra::IvraLanguage language);

/// Shows the in-app help page for a topic: one small window, reused.
class AccessHelpPresenter {
public:
    explicit AccessHelpPresenter(std::function<ivra::IvraLanguage()> language, std::function<QWidget*()> parent = {});
    void show(AccessHelpTopic topic);
    QWidget* page() const { return page_; }

private:
    std::function<ivra::IvraLanguage()> language_;
    std::function<QWidget*()> parent_;
    QPointer<QWidget> page_;
};

/// One detached thread per task, as `ThreadExecutor` runs them, counted: at
/// quit nothing may still run while the process's static objects are destroyed.
class CountedThreadExecutor final : public BackgroundExecutor {
public:
    void run(TaskPriority priority, std::function<void()> work) override;
    /// Waits at most `limit` for every task started here to return and release
    /// what it captured; true when none runs any more.
    bool waitUntilIdle(std::chrono::milliseconds limit) { return threads_.waitUntilIdle(limit); }

private:
    ivra::CountedThreads threads_;
};

/// The studio environment of the running desktop app: the Qt main queue, the
/// Qt panels and clipboard, the help page, and the suite's live tile.
StudioEnvironment desktopStudioEnvironment(std::function<QWidget*()> dialogParent,
                                           std::shared_ptr<AccessHelpPresenter> help);

}  // namespace lumbra::app
