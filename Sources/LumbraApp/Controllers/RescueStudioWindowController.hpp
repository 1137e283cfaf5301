#pragma once
// Owns the studio window: built on first use, kept when closed (the next show
// brings back the same window), its frame saved in the user defaults and
// restored at the next launch.

#include <QObject>
#include <QPointer>

#include <functional>
#include <string_view>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"

#include <QMenuBar>

namespace lumbra::app {

class RescueStudioViewModel;

class RescueStudioWindowController : public QObject {
public:
    /// Builds the window's content under the given parent.
    using ContentFactory = std::function<QWidget*(QWidget* parent)>;

    static constexpr int contentWidth = 1280;
    static constexpr int contentHeight = 820;
    static constexpr int minimumWidth = 1020;
    static constexpr int minimumHeight = 660;
    static constexpr std::string_view windowTitle = "Lumbra — by Velloro";
    static constexpr std::string_view frameAutosaveName = "com.velloro.lumbra.studioWindow";

    RescueStudioWindowController(RescueStudioViewModel& viewModel, ContentFactory content, QObject* parent = nullptr);
    ~RescueStudioWindowController() override;

    /// The studio window, built on the first call; not shown here.
    ivra::ui::IvraStudioWindow* ensureWindow();
    /// The window when it was built.
    ivra::ui::IvraStudioWindow* window() const { return window_; }

    /// The menu bar the window shows above its header (built windows take it at once).
    void setMenuBar(QMenuBar* menuBar);
    /// Asked when the user closes the window; answering false keeps it open.
    /// Without an answer the window just hides.
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }
    /// Writes the frame under the autosave name.
    void saveFrame() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool restoreFrame();

    RescueStudioViewModel& viewModel_;
    ContentFactory content_;
    QPointer<ivra::ui::IvraStudioWindow> window_;
    QPointer<QMenuBar> menuBar_;
    std::function<bool()> closeHandler_;
};

}  // namespace lumbra::app
