/*
 * Turns a handful of counts and a language into captions and figures, and keeps a small panel of
 * widgets in step with them. popoverPresentation does the wording and the rules without touching a
 * widget; reread pulls the counts from the view model, calls it and hands the result to the
 * buttons and pills. The constructor creates the buttons with empty captions and relies on the
 * binding's first reread to fill them, so that call has to stay at its end. Clicks write to the
 * shared view model or call the onOpenStudio callback, and the two scan actions are queued so that
 * they do not depend on the panel still existing.
 */
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteApp.hpp"
#include "IvraKit/UI/Brand/IvraBrandMark.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"

namespace lumbra::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The caption is replaced only when it differs, since a reread runs for a change in any observed
// value and usually leaves most captions alone. The accessible name is set on every call.
void setCaption(QAbstractButton* button, const std::string& text) {
    const QString caption = qt(text);
    if (button->text() != caption) ivra::ui::ivraSetButtonCaption(*button, caption);
    ivra::ui::ivraSetAccessibleName(button, caption);
}

QColor warningColour() { return ivra::ui::toQColor(ivra::IvraGlassTokens::warning); }

}  // namespace

// A plain function of its arguments: equal counts and language give equal text, so the wording can
// be checked without building a widget.
PopoverPresentation popoverPresentation(std::size_t vaultEntries, std::size_t deletedVaultEntries,
                                        std::size_t snapshots, std::size_t trashItems, std::size_t carvedItems,
                                        ivra::IvraLanguage language) {
    const auto t = [language](std::string_view en, std::string_view tr) {
        return ivra::ivraText(en, tr, std::nullopt, language);
    };
    const std::string deleted = std::to_string(deletedVaultEntries);
    PopoverPresentation p;
    p.openStudio = t("Open Studio", "Stüdyoyu Aç");
    p.vault = {t("Vault", "Kasa"), std::to_string(vaultEntries), deletedVaultEntries > 0};
    // This title comes from a single constant and not from a pair, so it reads the same in every
    // language, as does the SMART caption below.
    p.snapshots = {std::string(linuxWording::snapshotsFigure), std::to_string(snapshots), false};
    p.trash = {t("Trash", "Çöp"), std::to_string(trashItems), false};
    p.carved = {t("Carved", "Bulgu"), std::to_string(carvedItems), false};
    // The same condition as the vault highlight above: with 0 deleted entries the pill is plain
    // and the button hidden, from 1 on the pill is tinted and the button shown.
    p.showsRestore = deletedVaultEntries >= 1;
    // With 3 deleted entries this gives "Restore 3 Deleted Vault File(s)". The joined strings are
    // temporaries that live until the end of the statement, which is long enough for the
    // string_view parameters of t.
    p.restore = t("Restore " + deleted + " Deleted Vault File(s)", deleted + " Silinen Kasa Dosyasını Kurtar");
    p.desktopScan = t("Quick Scan Desktop", "Masaüstünü Hızlı Tara");
    p.openVault = t(linuxWording::openVaultButton.en, linuxWording::openVaultButton.tr);
    p.demoScan = t("Demo Scan", "Demo Tara");
    p.diskUtility = "SMART";
    return p;
}

/// One figure: the value over its title on a rounded tile.
class MenuBarRescuePopoverView::Pill : public QWidget {
public:
    explicit Pill(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 7, 4, 7);
        layout->setSpacing(2);
        value_ = new QLabel(this);
        value_->setAlignment(Qt::AlignCenter);
        value_->setFont(ivra::ui::ivraTabularDigits(
            ivra::ui::ivraFont(ivra::ui::IvraTextStyle::subheadline, ivra::ui::IvraFontWeight::bold)));
        title_ = new QLabel(this);
        title_->setAlignment(Qt::AlignCenter);
        title_->setFont(ivra::ui::ivraFont(ivra::ui::IvraTextStyle::caption2));
        QPalette titlePalette = title_->palette();
        titlePalette.setColor(QPalette::WindowText, ivra::ui::toQColor(ivra::IvraGlassTokens::textSecondary));
        title_->setPalette(titlePalette);
        layout->addWidget(value_);
        layout->addWidget(title_);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Hides QWidget::show() for calls made through a Pill, so a pill's own visibility has to be
    // changed with setVisible or through a QWidget pointer.
    void show(const PopoverFigure& figure) {
        if (value_->text() != qt(figure.value)) value_->setText(qt(figure.value));
        if (title_->text() != qt(figure.title)) title_->setText(qt(figure.title));
        // Starts from the label's current palette so that only the text role changes. The colour
        // is set on both paths, otherwise a pill that was highlighted once would stay in the
        // warning colour.
        QPalette valuePalette = value_->palette();
        valuePalette.setColor(QPalette::WindowText, figure.highlight ? warningColour() : QColor(Qt::white));
        value_->setPalette(valuePalette);
        // Read as one phrase with the title first, for example "Vault 12", although the value
        // stands on top on screen.
        ivra::ui::ivraSetAccessibleName(this, qt(figure.title + " " + figure.value));
        // The labels repaint themselves when their text or palette changes. The tile behind them
        // is painted here, so it needs an explicit update, and only when its colour switches.
        if (highlight_ != figure.highlight) {
            highlight_ = figure.highlight;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(tile, highlight_ ? ivra::ui::withAlpha(warningColour(), 0.16)
                                          : ivra::ui::toQColor(ivra::IvraGlassTokens::surface2));
    }

private:
    QLabel* value_;
    QLabel* title_;
    bool highlight_ = false;
};

MenuBarRescuePopoverView::MenuBarRescuePopoverView(RescueStudioViewModel& viewModel,
                                                   std::function<void()> onOpenStudio, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), onOpenStudio_(std::move(onOpenStudio)) {
    setObjectName("menuBarRescuePopover");
    // The ground is the single item of a layout without margins, so it covers the whole panel, and
    // the content is laid out inside it.
    auto* ground = new ivra::ui::IvraGroundBackground(ivra::IvraProductPalette::deepCrimson, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ground);

    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->addWidget(new ivra::ui::IvraBrandMark(20, ivra::ui::IvraBrandMarkStyle::app(ivra::IvraAppIdentity::lumbra),
                                                  ground));
    auto* name = new QLabel("Lumbra", ground);
    name->setFont(ivra::ui::ivraFont(ivra::ui::IvraTextStyle::headline));
    QPalette namePalette = name->palette();
    namePalette.setColor(QPalette::WindowText, Qt::white);
    name->setPalette(namePalette);
    header->addWidget(name);
    header->addStretch(1);
    openButton_ = new ivra::ui::IvraPrimaryButton(QString(), ground);
    header->addWidget(openButton_);
    column->addLayout(header);

    auto* divider = new QWidget(ground);
    divider->setFixedHeight(1);
    // A plain QWidget does not fill itself with its Window colour unless this is on; without it
    // the one-pixel line would stay invisible.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, ivra::ui::toQColor(ivra::IvraGlassTokens::borderSubtle));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    auto* figures = new QHBoxLayout();
    figures->setSpacing(6);
    // Iterates by reference to the pointer, so the assignment fills the array itself. The
    // left-to-right order made here is the index order reread uses: vault, snapshots, trash,
    // carved.
    for (Pill*& pill : pills_) {
        pill = new Pill(ground);
        figures->addWidget(pill, 1);
    }
    column->addLayout(figures);

    // Expanding sideways lets a button take the full width of its row, and the fixed vertical
    // policy keeps it at its own height.
    const auto wide = [ground](QAbstractButton* button) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        (void)ground;
        return button;
    };
    using ivra::ui::IvraButtonKind;
    using ivra::ui::IvraLabelButton;
    restoreButton_ = wide(new IvraLabelButton(IvraButtonKind::primary, "arrow.uturn.backward.circle.fill", QString(), ground));
    desktopButton_ = wide(new IvraLabelButton(IvraButtonKind::glass, "menubar.dock.rectangle", QString(), ground));
    vaultButton_ = wide(new IvraLabelButton(IvraButtonKind::glass, "lock.shield.fill", QString(), ground));
    demoButton_ = wide(new IvraLabelButton(IvraButtonKind::glass, "sparkles", QString(), ground));
    smartButton_ = wide(new IvraLabelButton(IvraButtonKind::glass, "externaldrive.fill.badge.checkmark", QString(), ground));
    column->addWidget(restoreButton_);
    column->addWidget(desktopButton_);
    column->addWidget(vaultButton_);
    auto* lastRow = new QHBoxLayout();
    lastRow->setSpacing(6);
    lastRow->addWidget(demoButton_, 1);
    lastRow->addWidget(smartButton_, 1);
    column->addLayout(lastRow);
    // Takes up the spare height at the bottom, so the remaining buttons close up when the restore
    // button is hidden instead of spreading out.
    column->addStretch(1);

    RescueStudioViewModel* model = &viewModel_;
    connect(openButton_, &QAbstractButton::clicked, this, [this] {
        // An empty std::function throws when called, so a panel built without a callback just does
        // nothing here.
        if (onOpenStudio_) onOpenStudio_();
    });
    connect(restoreButton_, &QAbstractButton::clicked, this, [this, model] {
        // Tab and filter are set before the studio is opened, so the window finds the state it has
        // to show.
        model->activeTab = RescueStudioTab::recoveryVault;
        model->vaultFilterDeletedOnly = true;
        if (onOpenStudio_) onOpenStudio_();
    });
    connect(desktopButton_, &QAbstractButton::clicked, this, [this, model] {
        // A local copy, because the call may destroy this panel and with it the member being
        // called. Nothing after the call may use this; the queued task holds the model as a raw
        // pointer, so the view model has to outlive it.
        const std::function<void()> open = onOpenStudio_;
        if (open) open();
        // The popover may be gone by now: the scan starts from the view model alone.
        ivra::MainQueue::shared()->post([model] {
            // The folder has to be selected before the scan starts, as startDeepCarveScan is given
            // no argument.
            model->selectFolderForScan(desktopFolder());
            model->activeTab = RescueStudioTab::deepCarve;
            model->startDeepCarveScan();
        });
    });
    connect(vaultButton_, &QAbstractButton::clicked, this, [this, model] {
        model->activeTab = RescueStudioTab::recoveryVault;
        if (onOpenStudio_) onOpenStudio_();
    });
    connect(demoButton_, &QAbstractButton::clicked, this, [this, model] {
        // Same pattern as the desktop scan: copy the callback, open the studio, then queue work
        // that captures the model alone.
        const std::function<void()> open = onOpenStudio_;
        if (open) open();
        ivra::MainQueue::shared()->post([model] { model->runSyntheticDemoScan(); });
    });
    connect(smartButton_, &QAbstractButton::clicked, this, [] { ivra::suiteapp::launch(ivra::IvraSuiteApp::tessul); });

    // Created after all the widgets because reread dereferences each of them. As the last declared
    // member it is also destroyed first, before the other members go.
    binding_ = std::make_unique<ivra::ui::ViewBinding>(this, [this] { reread(); });
    binding_->observe(viewModel_.language);
    binding_->observe(viewModel_.vaultSummary);
    binding_->observe(viewModel_.snapshots);
    binding_->observe(viewModel_.scavengedItems);
    binding_->observe(viewModel_.carvedItems);
    binding_->rereadNow();
}

MenuBarRescuePopoverView::~MenuBarRescuePopoverView() = default;

std::string MenuBarRescuePopoverView::desktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt returns an empty string when it cannot determine a location. The fallback then builds a
    // path such as /home/user/Desktop without checking that the folder exists.
    if (!desktop.isEmpty()) return desktop.toStdString();
    return (QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/Desktop").toStdString();
}

void MenuBarRescuePopoverView::reread() {
    const auto& summary = viewModel_.vaultSummary.get();
    // The summary counts are cast to size_t and are therefore expected not to be negative.
    const PopoverPresentation p = popoverPresentation(
        static_cast<std::size_t>(summary.totalEntries), static_cast<std::size_t>(summary.deletedEntriesCount),
        viewModel_.snapshots->size(), viewModel_.scavengedItems->size(), viewModel_.carvedItems->size(),
        viewModel_.language.get());
    setCaption(openButton_, p.openStudio);
    pills_[0]->show(p.vault);
    pills_[1]->show(p.snapshots);
    pills_[2]->show(p.trash);
    pills_[3]->show(p.carved);
    // The caption is set even while the button is hidden, so it is already right when the button
    // appears.
    restoreButton_->setVisible(p.showsRestore);
    setCaption(restoreButton_, p.restore);
    setCaption(desktopButton_, p.desktopScan);
    setCaption(vaultButton_, p.openVault);
    setCaption(demoButton_, p.demoScan);
    setCaption(smartButton_, p.diskUtility);
}

}  // namespace lumbra::app
