#pragma once
// The panel under the tray item: the product header with Open Studio, four
// figures (vault entries, snapshots, trash finds, carved finds) and the quick
// actions. Every action but SMART ends in the studio window.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

class QAbstractButton;
class QLabel;

namespace lumbra::app {

class RescueStudioViewModel;

/// What the popover shows for a state and a language.
struct PopoverFigure {
    std::string title;
    std::string value;  ///< plain decimal, no grouping
    bool highlight = false;
};
struct PopoverPresentation {
    std::string openStudio;
    PopoverFigure vault, snapshots, trash, carved;
    bool showsRestore = false;
    std::string restore;
    std::string desktopScan;
    std::string openVault;
    std::string demoScan;
    std::string diskUtility;
};
PopoverPresentation popoverPresentation(std::size_t vaultEntries, std::size_t deletedVaultEntries,
                                        std::size_t snapshots, std::size_t trashItems, std::size_t carvedItems,
                                        ivra::IvraLanguage language);

class MenuBarRescuePopoverView : public QWidget {
public:
    static constexpr int contentWidth = 344;
    static constexpr int contentHeight = 340;

    MenuBarRescuePopoverView(RescueStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                             QWidget* parent = nullptr);
    ~MenuBarRescuePopoverView() override;

    /// The Desktop folder of the Quick Scan (the XDG user folder, else ~/Desktop).
    static std::string desktopFolder();

private:
    class Pill;
    void reread();

    RescueStudioViewModel& viewModel_;
    std::function<void()> onOpenStudio_;
    QAbstractButton* openButton_;
    Pill* pills_[4];
    QAbstractButton* restoreButton_;
    QAbstractButton* desktopButton_;
    QAbstractButton* vaultButton_;
    QAbstractButton* demoButton_;
    QAbstractButton* smartButton_;
    std::unique_ptr<ivra::ui::ViewBinding> binding_;
};

}  // namespace lumbra::app
