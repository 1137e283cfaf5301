/*
 * Builds the deep carver page and keeps it in step with the view model: a source bar, notices, the
 * result toolbar and a result area with an inspector. The constructor creates the lasting widgets,
 * registers the observed fields and rereads once, so reread() can rely on the widgets being there.
 * Controls write view-model fields or call its actions, and reread() then redraws the page from
 * those fields with the rules of DeepCarvePresentation. Partition chips and the folder report card
 * are rebuilt only when their keys change. Start and Stop share one place, and a timer with a
 * pointer flag guards the hand-over.
 */
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QMouseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Layout/IvraTabOrder.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Carver/CarverResultToolbar.hpp"
#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"
#include "LumbraApp/Views/Carver/FileInspectorView.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "LumbraApp/Views/Shared/RescueGlassControls.hpp"
#include "LumbraApp/Views/Shared/RescueSidewaysWheel.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/Views/Carver/SectorHeatmapCanvas.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

QString colorRule(const QColor& color) { return QStringLiteral("color: %1;").arg(rgba(color)); }

/// A rounded, tinted box with an optional inside border.
QFrame* notice(const QString& name, const QColor& fill, const std::optional<QColor>& border, qreal borderWidth,
               int radius, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The rule selects the frame by its object name, so labels and buttons inside keep their own
    // background and border; the name must therefore work as a style-sheet id. The two-string
    // arg() fills %1 and %2 and leaves %3 for the radius.
    QString rule = QStringLiteral("#%1 { background: %2; border-radius: %3px; ").arg(name, rgba(fill)).arg(radius);
    if (border) rule += QStringLiteral("border: %1px solid %2; ").arg(QString::number(borderWidth), rgba(*border));
    else rule += QStringLiteral("border: none; ");
    rule += QStringLiteral("}");
    frame->setStyleSheet(rule);
    return frame;
}

// Plain text is fixed here because these labels also show paths and error messages: under Qt's
// automatic detection, a message holding something like "<b>" could be drawn as markup. The text
// starts empty and is filled by reread() or by the caller.
QLabel* label(const QFont& font, const QColor& color, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setTextFormat(Qt::PlainText);
    text->setFont(font);
    text->setStyleSheet(colorRule(color));
    return text;
}

QLabel* symbolLabel(std::string_view symbol, int side, const QColor& color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0)));
    icon->pixmap().setDevicePixelRatio(2.0);
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
    // The fixed size keeps the row's layout from stretching the icon when the text beside it wraps
    // to several lines.
    icon->setFixedSize(side, side);
    return icon;
}

// The caption starts empty. reread() sets it for the lasting buttons, so it follows the language,
// and rereadReport() sets it at once for the button it makes. The fixed size policy leaves spare
// width to the neighbours, such as the source field with its stretch of 1.
IvraLabelButton* glassButton(std::string symbol, QWidget* parent) {
    auto* button = new IvraLabelButton(IvraButtonKind::glass, std::move(symbol), QString(), parent);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QColor textSecondary() { return toQColor(IvraGlassTokens::textSecondary); }
QColor textMuted() { return toQColor(IvraGlassTokens::textMuted); }

std::string statusLabel(VolumeDiscoveryStatus status, ivra::IvraLanguage language) {
    const bool turkish = language == ivra::IvraLanguage::tr;
    // There is no default case, so a compiler can warn when a status is added without a caption. A
    // value outside the enumerators gets an empty string.
    switch (status) {
        case VolumeDiscoveryStatus::activePartition: return turkish ? "Aktif" : "Active";
        case VolumeDiscoveryStatus::backupGPT: return turkish ? "Yedek GPT" : "Backup GPT";
        case VolumeDiscoveryStatus::lostDeleted: return turkish ? "Kayıp / Silinmiş" : "Lost / Deleted";
    }
    return {};
}

/// The list and the inspector under the top panel. They give way to the
/// panel (the raw search, the partitions, wrapped rows) down to a few rows of
/// the list; past that the page scrolls instead of crushing a control.
class ResultArea : public QWidget {
public:
    static constexpr int leastHeight = 180;
    using QWidget::QWidget;
    // The height is the constant and not the content's wish, so a long list or a tall inspector
    // does not make the page ask for more. Extra height comes from the stretch of 1 this area has
    // in the page's column.
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), leastHeight}; }
    QSize minimumSizeHint() const override {
        const QSize least = QWidget::minimumSizeHint();
        // The larger of the two wins: content that needs 240 gets 240, and content that needs 90
        // still gets 180.
        return {least.width(), std::max(least.height(), leastHeight)};
    }
};

/// The scrolled page: its height follows its width (wrapped rows at the
/// width they have), not the wrapping rows' one-item-per-row minimum, which
/// would make the page scroll over blank space.
class PageContent : public QWidget {
public:
    using QWidget::QWidget;
    // Only the width is a true minimum. With a height of 0 the resizing scroll area goes by the
    // layout's height for the width at hand. Without a layout the invalid size states no minimum
    // at all.
    QSize minimumSizeHint() const override {
        return layout() != nullptr ? QSize(layout()->minimumSize().width(), 0) : QSize();
    }
};

/// The result states: it needs the room of the state it shows, not that of
/// the largest (the scanning placeholders would make the list's page scroll).
class ResultStates : public QStackedWidget {
public:
    explicit ResultStates(QWidget* parent) : QStackedWidget(parent) {
        // The stack's layout would otherwise impose the minimum of its largest page on this
        // widget. With that constraint off, minimumSizeHint() below decides. Its answer changes
        // with the page, so each switch calls updateGeometry() to make the parent layout ask
        // again.
        layout()->setSizeConstraint(QLayout::SetNoConstraint);
        QObject::connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    QSize minimumSizeHint() const override {
        return currentWidget() != nullptr ? currentWidget()->minimumSizeHint() : QSize();
    }
};

/// The idle state's wrapped text: 460 wide where the page has the room, and
/// narrower and taller where it has not, so the page never needs more width
/// than the smallest window gives it.
class IdleCaption : public QLabel {
public:
    static constexpr int preferredWidth = 460;
    static constexpr int leastWidth = 240;
    using QLabel::QLabel;
    // Pairs the preferred width with the height the wrapped text needs at exactly that width. The
    // smaller minimum below is what lets a narrow page squeeze the label to 240.
    QSize sizeHint() const override { return {preferredWidth, heightForWidth(preferredWidth)}; }
    QSize minimumSizeHint() const override { return {leastWidth, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // A wrapped label under a centring alignment gets no height for its width by itself.
        const int height = heightForWidth(width());
        // A new minimum height starts another layout pass, and the comparison ends the chain once
        // the height fits. An answer of 0 or less is no usable height and is ignored.
        if (height > 0 && height != minimumHeight()) setMinimumHeight(height);
    }
};

// Partition and session sizes are unsigned while the formatter is given a signed count. A value
// above 2^63 − 1 would turn negative in the cast, so it is cut to that limit first.
std::int64_t clampedBytes(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(bytes, largest));
}

}  // namespace

// binding_ receives its callback here, but reread() dereferences widgets that the three build
// functions create. Observing and the first reread therefore come after all of them, and a new
// widget used in reread() has to be created before that point.
DeepCarveView::DeepCarveView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("deepCarveView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new QScrollArea(this);
    page_->setObjectName(QStringLiteral("carverPageScroll"));
    page_->setFrameShape(QFrame::NoFrame);
    page_->setWidgetResizable(true);
    page_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a stop of its own for Tab: it scrolls to the control the focus reaches.
    page_->setFocusPolicy(Qt::NoFocus);
    page_->setStyleSheet(QStringLiteral("QScrollArea#carverPageScroll { background: transparent; }"));
    ivraApplyDarkScrollBars(*page_);
    outer->addWidget(page_);
    auto* content = new PageContent();
    content->setObjectName(QStringLiteral("carverPageContent"));
    content->setStyleSheet(QStringLiteral("#carverPageContent { background: transparent; }"));
    page_->setWidget(content);
    // Has to follow setWidget(), which switches automatic filling on for the widget it takes. Set
    // earlier, it would be undone and the window colour would cover the transparent page.
    content->setAutoFillBackground(false);
    page_->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    topPanel_ = new QWidget(content);
    topPanel_->setObjectName(QStringLiteral("carverTopPanel"));
    topPanel_->setAttribute(Qt::WA_StyledBackground);
    topPanel_->setStyleSheet(QStringLiteral("#carverTopPanel { background: rgba(0,0,0,0.14); }"));
    auto* panel = new QVBoxLayout(topPanel_);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(10);
    // Both calls append to the same layout, so their order is the order on the page: the source
    // bar first, then the notices, progress, toolbar and category pills.
    buildTopPanel(panel);
    buildNotices(panel);
    column->addWidget(topPanel_);

    auto* divider = new QFrame(content);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(toQColor(IvraGlassTokens::borderSubtle))));
    column->addWidget(divider);

    auto* results = new ResultArea(content);
    results->setObjectName(QStringLiteral("carverResultArea"));
    auto* area = new QHBoxLayout(results);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    buildResults(area);
    // The only item of the column with a stretch, so height left over by the top panel goes to the
    // results.
    column->addWidget(results, 1);

    for (auto* field : {&viewModel_.language}) binding_.observe(*field);
    // A field that reread() or its helpers take a value from has to be registered in this list;
    // otherwise the page keeps showing the old value until some other observed field changes.
    binding_.observe(viewModel_.selectedCarveSourcePath);
    binding_.observe(viewModel_.isCarving);
    binding_.observe(viewModel_.isUnlockingRawDevice);
    binding_.observe(viewModel_.isHuntingPartitions);
    binding_.observe(viewModel_.lastFolderScanReport);
    binding_.observe(viewModel_.folderScanIncludeRegularFiles);
    binding_.observe(viewModel_.activeRawSessions);
    binding_.observe(viewModel_.lastActionError);
    binding_.observe(viewModel_.lastActionRequiresPrivacySettings);
    binding_.observe(viewModel_.discoveredLostPartitions);
    binding_.observe(viewModel_.selectedPartitionTarget);
    binding_.observe(viewModel_.carveProgress);
    binding_.observe(viewModel_.carvedItems);
    // The report card shows the number of snapshots, so a list that arrives after the scan has to
    // refresh it.
    binding_.observe(viewModel_.snapshots);
    // reread() does not read these four filters itself. They are observed for
    // filteredCarvedIndexes(), whose result decides whether the list or another state is shown.
    binding_.observe(viewModel_.selectedCarveCategory);
    binding_.observe(viewModel_.carveSearchQuery);
    binding_.observe(viewModel_.carveIntegrityFilter);
    binding_.observe(viewModel_.carveMinSizeFilter);
    // The first fill of captions, visibility and result state. Before it the translated captions
    // are empty and both Start and Stop count as shown.
    binding_.rereadNow();
}

// Asks for visibility relative to the panel. While the page itself is hidden, isVisible() is false
// for both buttons, and the answer would be the start button even during a scan.
IvraLabelButton* DeepCarveView::runButton() const { return stop_->isVisibleTo(topPanel_) ? stop_ : run_; }

// Gives the first drive chip that is shown and enabled, in the picker's order, judged relative to
// this view so that it also works before the view appears. With no such chip it gives the source
// field, which reread() neither hides nor disables.
QWidget* DeepCarveView::firstControl() const {
    for (RescueTwoLineChip* chip : picker_->chipButtons())
        if (chip->isVisibleTo(this) && chip->isEnabled()) return chip;
    return source_;
}

// MARK: source bar

void DeepCarveView::buildTopPanel(QVBoxLayout* panel) {
    // The picker reports the path, the disk and perhaps a volume. Only the path is used, and it
    // goes through selectCarveDevice() just as typed text does; reread() then marks the chosen
    // chip.
    picker_ = new RescueConnectedDrivePickerBar(
        viewModel_,
        [this](const std::string& path, const tessul::PhysicalDiskInfo&, const std::optional<tessul::DiskVolumeInfo>&) {
            viewModel_.selectCarveDevice(path);
        },
        topPanel_);
    panel->addWidget(picker_);

    auto* folders = new QWidget(topPanel_);
    auto* flow = new IvraFlowLayout(6, 6, folders);
    flow->setContentsMargins(0, 0, 0, 0);
    QFont foldersFont = ivraFont(10, IvraFontWeight::bold);
    foldersFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    foldersLabel_ = label(foldersFont, textMuted(), folders);
    foldersLabel_->setContentsMargins(0, 5, 0, 5);
    flow->addWidget(foldersLabel_);
    // The folder names in the paths are these fixed words under the home directory, as in
    // "/home/user/Desktop". Only the captions are translated, in reread().
    const QString home = QDir::homePath();
    const std::pair<const char*, const char*> shortcuts[] = {
        {"menubar.dock.rectangle", "Desktop"}, {"doc.on.doc", "Documents"}, {"arrow.down.circle", "Downloads"}};
    for (const auto& [symbol, folder] : shortcuts) {
        auto* chip = new IvraLabelButton(IvraButtonKind::chip, symbol, QString(), folders);
        chip->setTint(RescueVisualStyle::accent());
        // Captured by value below, because this string ends with the loop pass while the chip
        // lives on. folderChips_ and folderChipPaths_ grow together, and chipTitles in reread()
        // must keep the same order: index 1 is Documents in all three.
        const std::string path = (home + QLatin1Char('/') + QLatin1String(folder)).toStdString();
        QObject::connect(chip, &QAbstractButton::clicked, this, [this, path] { viewModel_.selectFolderForScan(path); });
        folderChips_.push_back(chip);
        folderChipPaths_.push_back(path);
        flow->addWidget(chip);
    }
    panel->addWidget(folders);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    source_ = new QLineEdit(topPanel_);
    source_->setObjectName(QStringLiteral("carveSourceField"));
    source_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; "
                                          "border-radius: 6px; padding: 4px 6px; }")
                               .arg(rgba(toQColor(IvraGlassTokens::surface2)), rgba(toQColor(IvraGlassTokens::borderSubtle))));
    // Typed text goes to the view model, and reread() writes selectedCarveSourcePath back into the
    // field. A path chosen by a chip or a dialog therefore appears here by the same way.
    followText(source_, this, [this](const QString& text) { viewModel_.selectCarveDevice(text.toStdString()); });
    // Return in the field does what the start button beside it does; during a scan, nothing.
    QObject::connect(source_, &QLineEdit::returnPressed, this, [this] {
        if (run_->isVisibleTo(topPanel_) && run_->isEnabled()) run_->click();
    });
    bar->addWidget(source_, 1);
    folderButton_ = glassButton("folder", topPanel_);
    QObject::connect(folderButton_, &QAbstractButton::clicked, this, [this] { viewModel_.pickFolderForRescueScan(false); });
    bar->addWidget(folderButton_);
    browseImage_ = glassButton("", topPanel_);
    QObject::connect(browseImage_, &QAbstractButton::clicked, this, [this] { viewModel_.pickSourceImageForCarve(); });
    bar->addWidget(browseImage_);
    lostPartitions_ = glassButton("externaldrive.badge.questionmark", topPanel_);
    QObject::connect(lostPartitions_, &QAbstractButton::clicked, this, [this] { viewModel_.huntLostPartitions(); });
    bar->addWidget(lostPartitions_);
    // Start and Stop are two buttons side by side, and reread() shows one of them at a time. Being
    // separate objects, each keeps its own style and click handler, and no handler has to ask what
    // a click means at the moment.
    run_ = new IvraLabelButton(IvraButtonKind::primary, "", QString(), topPanel_);
    run_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    run_->setObjectName(QStringLiteral("carveRunButton"));
    QObject::connect(run_, &QAbstractButton::clicked, this, [this] { viewModel_.startDeepCarveScan(); });
    bar->addWidget(run_);
    stop_ = glassButton("", topPanel_);
    stop_->setObjectName(QStringLiteral("carveStopButton"));
    // The clicked signal does not say whether a pointer or a key caused it. The filter sees the
    // press before the button does and notes it in stopPressedByPointer_.
    stop_->installEventFilter(this);
    QObject::connect(stop_, &QAbstractButton::clicked, this, [this] {
        // Read and cleared in one step, so a pointer click cannot vouch for a later key press.
        const bool pointer = std::exchange(stopPressedByPointer_, false);
        const std::optional<std::int64_t> sinceHandOff =
            stopTookFocus_.isValid() ? std::optional<std::int64_t>(stopTookFocus_.elapsed()) : std::nullopt;
        // Say Stop took the focus 300 ms ago: Return arrives with pointer false and 300 is below
        // 1000, so it is dropped, while a single click at that moment cancels the work. When no
        // focus was handed over, the empty optional lets either one through.
        if (deepCarveStopTakesPress(sinceHandOff, pointer)) viewModel_.cancelActiveWork();
    });
    bar->addWidget(stop_);
    panel->addLayout(bar);
}

// MARK: notices

void DeepCarveView::buildNotices(QVBoxLayout* panel) {
    // Folder Rescue Mode.
    folderNotice_ = notice(QStringLiteral("folderRescueNotice"), withAlpha(RescueVisualStyle::success(), 0.11),
                           withAlpha(RescueVisualStyle::success(), 0.28), 0.7, 8, topPanel_);
    auto* folderColumn = new QVBoxLayout(folderNotice_);
    folderColumn->setContentsMargins(10, 7, 10, 7);
    folderColumn->setSpacing(6);
    auto* firstRow = new QHBoxLayout();
    firstRow->setSpacing(10);
    firstRow->addWidget(symbolLabel("folder.fill.badge.gearshape", 14, RescueVisualStyle::success(), folderNotice_));
    folderNoticeText_ = label(ivraFont(IvraTextStyle::caption), textSecondary(), folderNotice_);
    folderNoticeText_->setWordWrap(true);
    firstRow->addWidget(folderNoticeText_, 1);
    firstRow->addSpacing(6);
    includeExisting_ = new RescueGlassCheckBox(folderNotice_);
    includeExisting_->setFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    // reread() sets the box from this same field, which makes it emit toggled again. The
    // comparison keeps that echo from writing the field and starting another round.
    QObject::connect(includeExisting_, &QCheckBox::toggled, this,
                     [this](bool on) { if (viewModel_.folderScanIncludeRegularFiles.get() != on) viewModel_.folderScanIncludeRegularFiles = on; });
    firstRow->addWidget(includeExisting_);
    folderColumn->addLayout(firstRow);
    // A widget of its own and not a nested layout, because reread() hides this row separately from
    // the notice around it, and a layout cannot be hidden as a whole.
    folderTrashRow_ = new QWidget(folderNotice_);
    auto* trashRow = new QHBoxLayout(folderTrashRow_);
    trashRow->setContentsMargins(0, 0, 0, 0);
    trashRow->setSpacing(8);
    trashRow->addWidget(symbolLabel("lock.shield.fill", 12, RescueVisualStyle::warning(), folderTrashRow_));
    folderTrashText_ = label(ivraFont(IvraTextStyle::caption2), textSecondary(), folderTrashRow_);
    folderTrashText_->setWordWrap(true);
    trashRow->addWidget(folderTrashText_, 1);
    grantAccess_ = glassButton("", folderTrashRow_);
    QObject::connect(grantAccess_, &QAbstractButton::clicked, this, [this] { viewModel_.openFullDiskAccessSettings(); });
    trashRow->addWidget(grantAccess_);
    folderColumn->addWidget(folderTrashRow_);
    panel->addWidget(folderNotice_);

    // Administrator authorization.
    authorization_ = notice(QStringLiteral("authorizationStrip"), withAlpha(RescueVisualStyle::accent(), 0.18),
                            std::nullopt, 0, 8, topPanel_);
    // The strip has no button to end the wait. That is left to Stop in the source bar, which is
    // shown while a device is being unlocked just as during a scan.
    auto* authRow = new QHBoxLayout(authorization_);
    authRow->setContentsMargins(10, 8, 10, 8);
    authRow->setSpacing(8);
    authRow->addWidget(new IvraSpinner(IvraSpinnerSize::small, authorization_));
    authorizationText_ = label(ivraFont(IvraTextStyle::caption, IvraFontWeight::medium), Qt::white, authorization_);
    authRow->addWidget(authorizationText_);
    authRow->addStretch(1);
    panel->addWidget(authorization_);

    // Raw session.
    session_ = notice(QStringLiteral("rawSessionStrip"), withAlpha(RescueVisualStyle::success(), 0.12),
                      withAlpha(RescueVisualStyle::success(), 0.3), 0.7, 8, topPanel_);
    auto* sessionRow = new QHBoxLayout(session_);
    sessionRow->setContentsMargins(10, 7, 10, 7);
    sessionRow->setSpacing(8);
    sessionRow->addWidget(symbolLabel("lock.open.fill", 13, RescueVisualStyle::success(), session_));
    // The strip and the error notice quote device paths and names as the system gave them: drawn as written.
    sessionText_ = label(ivraLiteralFont(ivraFont(IvraTextStyle::caption)), textSecondary(), session_);
    sessionText_->setWordWrap(true);
    sessionRow->addWidget(sessionText_, 1);
    closeRemount_ = glassButton("", session_);
    QObject::connect(closeRemount_, &QAbstractButton::clicked, this, [this] {
        // sessionPath_ is read at the press, so it names the session of the latest reread. It is
        // empty when the source has no open session, and the press then does nothing.
        if (!sessionPath_.empty()) viewModel_.releaseRawSession(sessionPath_, true);
    });
    sessionRow->addWidget(closeRemount_);
    panel->addWidget(session_);

    // Action error.
    errorNotice_ = notice(QStringLiteral("actionErrorNotice"), withAlpha(RescueVisualStyle::danger(), 0.16),
                          withAlpha(RescueVisualStyle::danger(), 0.38), 0.8, 8, topPanel_);
    auto* errorColumn = new QVBoxLayout(errorNotice_);
    errorColumn->setContentsMargins(10, 10, 10, 10);
    errorColumn->setSpacing(8);
    auto* errorRow = new QHBoxLayout();
    errorRow->setSpacing(8);
    errorRow->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, RescueVisualStyle::warning(), errorNotice_), 0,
                        Qt::AlignTop);
    errorText_ = label(ivraLiteralFont(ivraFont(IvraTextStyle::caption)), Qt::white, errorNotice_);
    errorText_->setWordWrap(true);
    // Lets the user select the message with the mouse, for example to copy a path out of it.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorRow->addWidget(errorText_, 1, Qt::AlignTop);
    errorRow->addSpacing(6);
    errorClose_ = new IvraLabelButton(IvraButtonKind::plain, "xmark", QString(), errorNotice_);
    errorClose_->setObjectName(QStringLiteral("actionErrorClose"));
    QObject::connect(errorClose_, &QAbstractButton::clicked, this, [this] {
        // Both fields are cleared together because the second one qualifies the first. Left set,
        // it would bring up the privacy buttons under the next error unless that error reset it.
        viewModel_.lastActionError = std::nullopt;
        viewModel_.lastActionRequiresPrivacySettings = false;
    });
    errorRow->addWidget(errorClose_, 0, Qt::AlignTop);
    errorColumn->addLayout(errorRow);
    // Groups the privacy buttons so that one call hides them all. The terminal button has a
    // further condition of its own: within a visible row it appears only for a source under /dev/.
    privacyRow_ = new QWidget(errorNotice_);
    auto* privacy = new IvraFlowLayout(8, 6, privacyRow_);
    privacy->setContentsMargins(0, 0, 0, 0);
    diskAccess_ = new IvraLabelButton(IvraButtonKind::primary, "lock.shield.fill", QString(), privacyRow_);
    QObject::connect(diskAccess_, &QAbstractButton::clicked, this, [this] { viewModel_.openFullDiskAccessSettings(); });
    privacy->addWidget(diskAccess_);
    removableDrives_ = glassButton("externaldrive.badge.checkmark", privacyRow_);
    QObject::connect(removableDrives_, &QAbstractButton::clicked, this, [this] { viewModel_.openRemovableVolumesSettings(); });
    privacy->addWidget(removableDrives_);
    copyCommand_ = glassButton("terminal", privacyRow_);
    // The source is read at the press and not captured when the button is made, so the command is
    // for the path selected at that time.
    QObject::connect(copyCommand_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.copyTerminalScanCommand(viewModel_.selectedCarveSourcePath.get()); });
    privacy->addWidget(copyCommand_);
    errorColumn->addWidget(privacyRow_);
    panel->addWidget(errorNotice_);

    // Discovered and lost partitions.
    partitions_ = notice(QStringLiteral("partitionsPanel"), toQColor(IvraGlassTokens::surface1),
                         withAlpha(RescueVisualStyle::gold(), 0.32), 0.7, 10, topPanel_);
    auto* partitionColumn = new QVBoxLayout(partitions_);
    partitionColumn->setContentsMargins(10, 10, 10, 10);
    partitionColumn->setSpacing(6);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    header->addWidget(symbolLabel("rectangle.split.3x1.fill", 12, RescueVisualStyle::gold(), partitions_));
    QFont headerFont = ivraFont(10, IvraFontWeight::bold);
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    partitionsHeader_ = label(headerFont, textMuted(), partitions_);
    header->addWidget(partitionsHeader_);
    header->addStretch(1);
    scanWholeDisk_ = new IvraLabelButton(IvraButtonKind::plain, "", QString(), partitions_);
    scanWholeDisk_->setLabelFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold));
    scanWholeDisk_->setLabelColor(RescueVisualStyle::accent());
    // Clearing the target is all that is needed: the field is observed, so the following reread
    // unmarks the chip and hides this button.
    QObject::connect(scanWholeDisk_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.selectedPartitionTarget = std::nullopt; });
    header->addWidget(scanWholeDisk_);
    partitionColumn->addLayout(header);
    // The chips stand on one line that may be wider than the panel. Both scroll bars are off, so
    // the strip relies on the wheel handler set below, and its fixed height keeps the panel from
    // growing with the number of partitions.
    auto* scroll = new QScrollArea(partitions_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // Made without a parent because setWidget() hands it to the scroll area. The row and its
    // layout last as long as the page; rereadPartitions() only replaces what is in them.
    partitionRow_ = new QWidget();
    partitionLayout_ = new QHBoxLayout(partitionRow_);
    partitionLayout_->setContentsMargins(0, 0, 0, 0);
    partitionLayout_->setSpacing(8);
    scroll->setWidget(partitionRow_);
    scroll->setObjectName(QStringLiteral("carvePartitionStrip"));
    scrollSidewaysWithWheel(scroll);
    scroll->setFixedHeight(44);
    partitionColumn->addWidget(scroll);
    panel->addWidget(partitions_);

    // Progress.
    progress_ = new QWidget(topPanel_);
    // Phase, statistics and sector map share one parent, so the whole block comes and goes with
    // carveProgress.
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(6);
    auto* phaseRow = new QHBoxLayout();
    phase_ = label(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold), Qt::white, progress_);
    phaseRow->addWidget(phase_);
    phaseRow->addStretch(1);
    // Tabular digits keep the line from jittering while the counts change.
    statistics_ = label(ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::regular)),
                        textSecondary(), progress_);
    phaseRow->addWidget(statistics_);
    progressColumn->addLayout(phaseRow);
    heatmap_ = new SectorHeatmapCanvas(progress_);
    progressColumn->addWidget(heatmap_);
    panel->addWidget(progress_);

    toolbarSlot_ = new QWidget(topPanel_);
    toolbarSlot_->setObjectName(QStringLiteral("carveToolbarSlot"));
    auto* toolbar = new QVBoxLayout(toolbarSlot_);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(8);
    // The toolbar and the pill row below have view-model bindings of their own, so reread() in
    // this class neither fills nor hides them.
    resultToolbar_ = new CarverResultToolbar(viewModel_, toolbarSlot_);
    toolbar->addWidget(resultToolbar_);
    panel->addWidget(toolbarSlot_);
    pillSlot_ = new QWidget(topPanel_);
    pillSlot_->setObjectName(QStringLiteral("carveCategoryPillSlot"));
    auto* pills = new QHBoxLayout(pillSlot_);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(8);
    categoryPills_ = new CarverCategoryPillRow(viewModel_, pillSlot_);
    pills->addWidget(categoryPills_);
    panel->addWidget(pillSlot_);
}

// MARK: results area

void DeepCarveView::buildResults(QHBoxLayout* area) {
    // Holds the four result states. reread() selects a page by pointer, so the order of adding
    // does not matter to it; the first page added is merely the current one until that first
    // reread.
    states_ = new ResultStates(this);
    listSlot_ = new QWidget(states_);
    listSlot_->setObjectName(QStringLiteral("carveResultListSlot"));
    auto* listColumn = new QVBoxLayout(listSlot_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    resultList_ = new CarverResultListView(viewModel_, listSlot_);
    listColumn->addWidget(resultList_);
    states_->addWidget(listSlot_);

    scanning_ = new QWidget(states_);
    scanning_->setObjectName(QStringLiteral("carveScanningState"));
    auto* scanning = new QVBoxLayout(scanning_);
    scanning->setContentsMargins(18, 18, 18, 18);
    scanning->setSpacing(10);
    auto* caption = new QHBoxLayout();
    caption->setSpacing(8);
    caption->setContentsMargins(0, 0, 0, 4);
    caption->addWidget(new IvraSpinner(IvraSpinnerSize::small, scanning_));
    scanningCaption_ = label(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::medium), Qt::white, scanning_);
    caption->addWidget(scanningCaption_);
    caption->addStretch(1);
    scanning->addLayout(caption);
    // A fixed five placeholder rows, whatever the scan finds. The stretch after them keeps them
    // together at the top.
    for (int index = 0; index < 5; ++index) scanning->addWidget(new RescueListRowSkeleton(scanning_));
    scanning->addStretch(1);
    states_->addWidget(scanning_);

    // report_ is this scroll area, because the stack switches whole pages, while reportCard_ is
    // the layout inside the card, the part that rereadReport() empties and refills. The frame
    // around it is made only once.
    auto* reportScroll = new QScrollArea(states_);
    reportScroll->setObjectName(QStringLiteral("carveFolderReport"));
    reportScroll->setFrameShape(QFrame::NoFrame);
    reportScroll->setWidgetResizable(true);
    reportScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    ivraApplyDarkScrollBars(*reportScroll);
    auto* reportHolder = new QWidget();
    reportHolder->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* holder = new QVBoxLayout(reportHolder);
    holder->setContentsMargins(20, 20, 20, 20);
    auto* card = notice(QStringLiteral("folderReportCard"), toQColor(IvraGlassTokens::surface2),
                        toQColor(IvraGlassTokens::borderSubtle), 0.8, 14, reportHolder);
    card->setMaximumWidth(580);
    reportCard_ = new QVBoxLayout(card);
    reportCard_->setContentsMargins(20, 20, 20, 20);
    reportCard_->setSpacing(12);
    // The alignment and the stretch after it keep the card at the top left at its own height, and
    // its maximum width keeps the lines from running across a wide window.
    holder->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    holder->addStretch(1);
    reportScroll->setWidget(reportHolder);
    report_ = reportScroll;
    states_->addWidget(report_);

    idle_ = new QWidget(states_);
    idle_->setObjectName(QStringLiteral("carveIdleState"));
    auto* idle = new QVBoxLayout(idle_);
    idle->setContentsMargins(24, 24, 24, 24);
    idle->setSpacing(12);
    // One stretch above the icon and an equal one below the text keep the group centred in height.
    idle->addStretch(1);
    idle->addWidget(symbolLabel("waveform.path.ecg.rectangle", 38, withAlpha(RescueVisualStyle::accent(), 0.85), idle_), 0,
                    Qt::AlignHCenter);
    idleTitle_ = label(ivraFont(IvraTextStyle::headline), Qt::white, idle_);
    idleTitle_->setAlignment(Qt::AlignCenter);
    idle->addWidget(idleTitle_, 0, Qt::AlignHCenter);
    // The sizing class is used here because the text wraps inside a centring alignment: it
    // proposes 460 points but allows the layout to go down to 240.
    idleText_ = new IdleCaption(idle_);
    idleText_->setTextFormat(Qt::PlainText);
    idleText_->setFont(ivraFont(IvraTextStyle::caption));
    idleText_->setStyleSheet(colorRule(textSecondary()));
    idleText_->setAlignment(Qt::AlignCenter);
    idleText_->setWordWrap(true);
    idle->addWidget(idleText_, 0, Qt::AlignHCenter);
    idle->addStretch(1);
    states_->addWidget(idle_);
    area->addWidget(states_, 1);

    // Stands beside the stack and not in one of its pages, so switching the result state leaves
    // the inspector where it is.
    inspectorSlot_ = new QWidget(this);
    inspectorSlot_->setObjectName(QStringLiteral("carveInspectorSlot"));
    // The column's tint lies under the inspector and under its scroll bar alike.
    inspectorSlot_->setAttribute(Qt::WA_StyledBackground);
    inspectorSlot_->setStyleSheet(QStringLiteral("#carveInspectorSlot { background: rgba(0,0,0,0.16); }"));
    auto* inspectorRow = new QHBoxLayout(inspectorSlot_);
    inspectorRow->setContentsMargins(0, 0, 0, 0);
    inspectorRow->setSpacing(0);
    auto* inspectorDivider = new QFrame(inspectorSlot_);
    inspectorDivider->setFixedWidth(1);
    inspectorDivider->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(toQColor(IvraGlassTokens::borderSubtle))));
    inspectorRow->addWidget(inspectorDivider);
    // The inspector scrolls on its own when its rows need more height than the
    // list leaves; its bar lies over the column's right margin.
    auto* inspectorScroll = new QScrollArea(inspectorSlot_);
    inspectorScroll->setObjectName(QStringLiteral("carveInspectorScroll"));
    inspectorScroll->setFrameShape(QFrame::NoFrame);
    inspectorScroll->setWidgetResizable(true);
    inspectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inspectorScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    inspectorScroll->setFocusPolicy(Qt::NoFocus);
    // Fixed, so that a change of the window's width goes to the results, which have the stretch.
    // With the divider the column is one point wider than columnWidth.
    inspectorScroll->setFixedWidth(FileInspectorView::columnWidth);
    inspectorScroll->setStyleSheet(QStringLiteral("QScrollArea#carveInspectorScroll { background: transparent; }"));
    ivraApplyDarkScrollBars(*inspectorScroll);
    // Made without a parent; setWidget() passes the ownership to the scroll area.
    inspector_ = new FileInspectorView(viewModel_);
    inspectorScroll->setWidget(inspector_);
    // A held widget is filled with the window colour by default; the column's tint shows through instead.
    inspector_->setAutoFillBackground(false);
    inspectorScroll->viewport()->setAutoFillBackground(false);
    inspectorRow->addWidget(inspectorScroll);
    area->addWidget(inspectorSlot_);
}

bool DeepCarveView::eventFilter(QObject* watched, QEvent* event) {
    // Keeps stopPressedByPointer_ right for the click handler. Events normally pass on to the
    // button; returning true swallows one, which happens only for a double click within the
    // settling time.
    if (watched == stop_) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: stopPressedByPointer_ = true; break;
            case QEvent::KeyPress: stopPressedByPointer_ = false; break;
            case QEvent::MouseButtonRelease:
                // Let go off the button: no click, and nothing left for a later key press.
                if (!stop_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                    stopPressedByPointer_ = false;
                break;
            // The second half of a double click on the start button lands here.
            case QEvent::MouseButtonDblClick:
                // A double click never counts as a single pointer click, so even one that is let
                // through below reaches the click handler without the pointer's privilege.
                stopPressedByPointer_ = false;
                // Swallowing the event means the button never goes down, so the release that
                // follows makes no click. After 200 ms it is swallowed; after 1200 ms, or with no
                // hand-over on record, it acts as an ordinary press.
                if (stopTookFocus_.isValid() && !deepCarveStopTakesPress(stopTookFocus_.elapsed(), false)) return true;
                break;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Reads the chips from the layout and keeps no list of its own, so the result always matches the
// last rebuild. The stretch at the end has no widget, so the cast gives null and it is skipped.
std::vector<RescueTwoLineChip*> DeepCarveView::partitionChips() const {
    std::vector<RescueTwoLineChip*> chips;
    for (int index = 0; index < partitionLayout_->count(); ++index)
        if (auto* chip = dynamic_cast<RescueTwoLineChip*>(partitionLayout_->itemAt(index)->widget())) chips.push_back(chip);
    return chips;
}

// MARK: reread

void DeepCarveView::reread() {
    // Runs after a change of an observed field without knowing which one. It therefore sets
    // captions, states and visibility from the current values each time, and every step has to be
    // harmless when repeated with nothing changed.
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    const std::string& sourcePath = viewModel_.selectedCarveSourcePath.get();
    // The trimmed path serves as the key for open sessions. The field, the picker and the folder
    // chips work with the path as it was entered.
    const std::string trimmed = deepCarveTrimmedSource(sourcePath);
    const bool sourceIsFolder = RescueStudioViewModel::isDirectoryPath(sourcePath);
    const bool carving = viewModel_.isCarving.get();
    const bool unlocking = viewModel_.isUnlockingRawDevice.get();

    // Source bar.
    picker_->setSelectedPath(sourcePath);
    foldersLabel_->setText(text("FOLDERS:", "KLASÖRLER:"));
    const std::pair<std::string_view, std::string_view> chipTitles[] = {
        {"Desktop", "Masaüstü"}, {"Documents", "Belgeler"}, {"Downloads", "İndirilenler"}};
    for (std::size_t index = 0; index < folderChips_.size(); ++index) {
        folderChips_[index]->setLabel(text(chipTitles[index].first, chipTitles[index].second));
        // An exact comparison: the same folder written with a slash at the end lights no chip.
        folderChips_[index]->setActive(sourcePath == folderChipPaths_[index]);
    }
    // The untrimmed path goes back into the field. With the trimmed one, a space typed at the end
    // would vanish at once and a path with spaces could not be typed through.
    setTextIfDifferent(source_, qs(sourcePath));
    source_->setPlaceholderText(text("Choose a folder (Desktop), disk image (.img/.raw/.dmg), or raw device path…",
                                     "Klasör (Masaüstü), disk imajı (.img/.raw/.dmg) veya ham aygıt yolu seçin…"));
    ivra::ui::ivraSetAccessibleName(source_, source_->placeholderText());
    folderButton_->setLabel(text("Folder", "Klasör Seç"));
    browseImage_->setLabel(text("Browse Image", "İmaj Seç"));
    const auto hunt = deepCarveLostPartitionsButton(sourcePath, sourceIsFolder, viewModel_.isHuntingPartitions.get(),
                                                    carving, unlocking);
    lostPartitions_->setLabel(text("Lost Partitions", "Kayıp Bölüm"));
    lostPartitions_->setToolTip(text(
        "Hunt deleted/lost NTFS, ExFAT, FAT32, APFS, HFS+ partitions and Backup GPT headers.",
        "Silinmiş/kayıp NTFS, ExFAT, FAT32, APFS, HFS+ bölümlerini ve Yedek GPT başlıklarını arar."));
    // The three properties are separate: during a partition search the button stays in its place,
    // spinning and disabled, and it disappears only for an empty source or a folder.
    lostPartitions_->setBusy(hunt.spinning);
    lostPartitions_->setEnabled(hunt.enabled);
    lostPartitions_->setVisible(hunt.present);
    const auto runButton = deepCarveRunButton(sourceIsFolder, carving, unlocking, language);
    (runButton.isStop ? stop_ : run_)->setLabel(qs(runButton.title));
    // Stop is hidden in this case, but its caption is set all the same so that it follows a change
    // of language.
    if (!runButton.isStop) stop_->setLabel(text("Stop", "Durdur"));
    // Start and Stop take turns in one place: the one shown first takes over the
    // focus from the one going, which would otherwise send it down the page.
    IvraLabelButton* shown = runButton.isStop ? stop_ : run_;
    IvraLabelButton* gone = runButton.isStop ? run_ : stop_;
    // Shown before the focus is moved, since a hidden widget cannot take it, and the other button
    // is hidden only after that.
    shown->setVisible(true);
    // Only the reread that makes the swap passes this test. Later ones find the other button
    // already hidden, so progress updates do not restart the timer. The window's own focus widget
    // is asked because it is known even while the window is inactive.
    if (gone->isVisible() && window()->focusWidget() == gone) {
        shown->setFocus(Qt::OtherFocusReason);
        if (shown == stop_) stopTookFocus_.start();
    }
    // With the start button back no hand-over is pending, and the stop handler will pass on an
    // empty optional until the next one.
    if (!runButton.isStop) stopTookFocus_.invalidate();
    gone->setVisible(false);

    // Notices.
    DeepCarveNoticeInput input;
    input.source = sourcePath;
    input.sourceIsFolder = sourceIsFolder;
    const auto& report = viewModel_.lastFolderScanReport.get();
    input.trashBlockedByFullDiskAccess = report && report->trashBlockedByFullDiskAccess;
    input.isUnlockingRawDevice = unlocking;
    const auto& sessions = viewModel_.activeRawSessions.get();
    std::shared_ptr<OpenedRawSource> session;
    // An entry alone is not enough: a null pointer or a session that has been closed counts as no
    // session. The shared pointer taken here keeps the session alive for the strip's text further
    // down.
    if (auto found = sessions.find(trimmed); found != sessions.end() && found->second && found->second->isOpen()) {
        session = found->second;
        input.openSessionPath = session->path;
    }
    const auto& error = viewModel_.lastActionError.get();
    input.hasActionError = error.has_value();
    input.actionRequiresPrivacySettings = viewModel_.lastActionRequiresPrivacySettings.get();
    input.hasPartitions = !viewModel_.discoveredLostPartitions->empty();
    const auto& progress = viewModel_.carveProgress.get();
    input.hasProgress = progress.has_value();
    // Everything is gathered before the rules are applied, so the notices of one reread agree with
    // each other, such as the session strip giving way to the authorization strip.
    const auto notices = deepCarveNotices(input);

    folderNoticeText_->setText(text(linuxWording::folderRescueModeNotice.en, linuxWording::folderRescueModeNotice.tr));
    includeExisting_->setText(text("Include existing files", "Mevcut dosyaları da göster"));
    if (includeExisting_->isChecked() != viewModel_.folderScanIncludeRegularFiles.get())
        includeExisting_->setChecked(viewModel_.folderScanIncludeRegularFiles.get());
    folderTrashText_->setText(text(linuxWording::folderTrashBlocked.en, linuxWording::folderTrashBlocked.tr));
    grantAccess_->setLabel(text(linuxWording::diskAccessHelpButton.en, linuxWording::diskAccessHelpButton.tr));
    folderTrashRow_->setVisible(notices.folderTrashRow);
    // The trash row lies inside this notice, so its own visibility has an effect only while the
    // folder notice is shown.
    folderNotice_->setVisible(notices.folderMode);

    authorizationText_->setText(
        text(linuxWording::carverAuthorizationWait.en, linuxWording::carverAuthorizationWait.tr));
    authorization_->setVisible(notices.authorization);

    if (session) {
        // Remembered for the close button, which acts on this path. Without a session it is
        // emptied, which disarms the button; the old text may stay because the strip is then
        // hidden.
        sessionPath_ = session->path;
        const std::string size = ivra::IvraByteFormatter::format(clampedBytes(session->totalBytes));
        sessionText_->setText(text("Read-only kernel handle active for " + session->path + " (" + size +
                                       "). Zero extra password prompts for preview or recovery.",
                                   session->path + " için salt-okunur çekirdek erişimi aktif (" + size +
                                       "). Önizleme ve kurtarma için tekrar parola istenmez."));
    } else {
        sessionPath_.clear();
    }
    closeRemount_->setLabel(text("Close & Remount", "Kapat & Diski Bağla"));
    session_->setVisible(notices.rawSession);

    errorText_->setText(error ? qs(*error) : QString());
    errorClose_->setHelp(text("Close", "Kapat"));
    diskAccess_->setLabel(text(linuxWording::diskAccessHelpButton.en, linuxWording::diskAccessHelpButton.tr));
    removableDrives_->setLabel(
        text(linuxWording::removableDrivesHelpButton.en, linuxWording::removableDrivesHelpButton.tr));
    copyCommand_->setLabel(text("Copy Terminal Command", "Terminal Komutunu Kopyala"));
    copyCommand_->setVisible(notices.copyTerminalCommand);
    // Applies to the row as a whole, so the terminal button set above shows only if this is true
    // as well.
    privacyRow_->setVisible(notices.privacyButtons);
    errorNotice_->setVisible(notices.actionError);

    // Called even when no partitions are known, so that chips of an earlier search are removed.
    // When nothing has changed, its key ends the call early.
    rereadPartitions();
    partitions_->setVisible(notices.partitions);

    // Without progress the last texts and cells simply stay in the block, which is hidden just
    // below.
    if (progress) {
        phase_->setText(qs(progress->phase(language)));
        // A scan that has ended (stopped, or its source ended early) has no time left to tell.
        statistics_->setText(qs(deepCarveStatisticsLine(
            progress->bytesScanned, progress->totalBytes, progress->throughputBytesPerSec, progress->hitsFound,
            carving ? progress->estimatedRemainingSeconds() : std::nullopt, language)));
        heatmap_->setCells(progress->sectorCells);
    }
    progress_->setVisible(notices.progress);

    // Results area.
    bool listHasItems = false;
    // The filters are evaluated only when there are items at all. Items that the filters hide
    // completely count as none: with 12 found and 0 left, the page shows the scanning, report or
    // idle state.
    if (!viewModel_.carvedItems->empty()) listHasItems = !viewModel_.filteredCarvedIndexes().empty();
    // The order is the priority. Hits replace the placeholders while the scan is still running, a
    // running scan hides the report of an earlier one, and idle is left for when nothing else
    // applies.
    if (listHasItems) resultState_ = ResultState::list;
    else if (carving) resultState_ = ResultState::scanning;
    else if (report) resultState_ = ResultState::folderReport;
    else resultState_ = ResultState::idle;
    scanningCaption_->setText(text("Scanning read-only… Discovered files will stream here live.",
                                   "Salt-okunur taranıyor… Bulunan dosyalar anlık olarak burada listelenecek."));
    idleTitle_->setText(text("Select a Folder, Drive, or Disk Image to Start Scanning",
                             "Tarama İçin Yukarıdan Klasör (Masaüstü), Disk veya İmaj Seçin"));
    // The minimum height set next is computed for a width held between 240 and 460, because before
    // the first layout the label's current width says nothing about the one it will get.
    idleText_->setText(text(linuxWording::carverIdleText.en, linuxWording::carverIdleText.tr));
    // A wrapped label under a centring alignment gets no height for its width by itself.
    idleText_->setMinimumHeight(idleText_->heightForWidth(
        std::clamp(idleText_->width(), IdleCaption::leastWidth, IdleCaption::preferredWidth)));
    // The card is filled only when it is about to be shown, and before the switch of pages.
    // Whatever changed in the meantime is found through the report key.
    if (resultState_ == ResultState::folderReport) rereadReport();
    QWidget* page = resultState_ == ResultState::list       ? listSlot_
                    : resultState_ == ResultState::scanning ? scanning_
                    : resultState_ == ResultState::folderReport ? report_
                                                                : idle_;
    // Switching only on a real change spares the page and its parents a new layout on each
    // progress update.
    if (states_->currentWidget() != page) states_->setCurrentWidget(page);
}

void DeepCarveView::rereadPartitions() {
    const auto language = viewModel_.language.get();
    const auto& candidates = viewModel_.discoveredLostPartitions.get();
    const auto& target = viewModel_.selectedPartitionTarget.get();
    // The key names what the chips depend on: the ids in order, the target and the language. A
    // partition is recognised by its id alone, so other fields that change under the same id do
    // not cause a rebuild.
    PartitionsKey key;
    for (const auto& candidate : candidates) key.ids.push_back(candidate.id);
    if (target) key.target = target->id;
    key.language = static_cast<int>(language.value());
    // Progress updates bring many rereads during a scan. Without this exit each would replace the
    // chips, and one could vanish between the press and the release of a click.
    if (shownPartitions_ == key) return;
    shownPartitions_ = key;

    const std::string count = std::to_string(candidates.size());
    partitionsHeader_->setText(qs(ivra::ivraText(
        "DISCOVERED & LOST PARTITIONS (" + count + ") — click to target recovery:",
        "BULUNAN & KAYIP BÖLÜMLER (" + count + ") — hedeflemek için tıklayın:", std::nullopt, language)));
    scanWholeDisk_->setLabel(qs(ivra::ivraText("Scan Whole Disk", "Tüm Diski Tara", std::nullopt, language)));
    // Offered only while a partition is targeted; with no target there is nothing to go back from.
    scanWholeDisk_->setVisible(target.has_value());

    rescueClearLayout(partitionLayout_);
    std::vector<QWidget*> chips;
    for (const auto& candidate : candidates) {
        auto* chip = new RescueTwoLineChip(partitionRow_);
        // The partition's id in the object name lets a single chip be found from outside.
        chip->setObjectName(QStringLiteral("partitionChip:") + qs(candidate.id));
        RescueTwoLineChip::Look look;
        look.leadingBadge = qs(candidate.fileSystem);
        // Lost partitions get the warning colour. Active ones and those found through a backup GPT
        // share the accent.
        look.leadingBadgeFill = candidate.status == VolumeDiscoveryStatus::lostDeleted
                                    ? withAlpha(RescueVisualStyle::warning(), 0.28)
                                    : withAlpha(RescueVisualStyle::accent(), 0.26);
        look.title = qs(candidate.label + " · " + statusLabel(candidate.status, language));
        look.subtitle = qs(partitionOffsetText(candidate.byteOffset) + " · " +
                           ivra::IvraByteFormatter::format(clampedBytes(candidate.estimatedBytes)));
        // Compared by id, because the target is a copy of a candidate and not a reference into the
        // list.
        look.selected = target && target->id == candidate.id;
        look.radius = 9;
        look.horizontalInset = 9;
        look.verticalInset = 6;
        look.selectedFillOpacity = 0.26;
        look.selectedBorder = 1.2;
        look.plainBorder = 0.7;
        look.monospacedSubtitle = false;
        chip->setLook(look);
        // The candidate is captured by value, so the chip does not depend on the list staying
        // unchanged. A click on the targeted chip clears the target and a click on another
        // replaces it; the observed field then has the chips rebuilt with the new mark.
        QObject::connect(chip, &QAbstractButton::clicked, this, [this, candidate] {
            const auto& current = viewModel_.selectedPartitionTarget.get();
            if (current && current->id == candidate.id) viewModel_.selectedPartitionTarget = std::nullopt;
            else viewModel_.selectedPartitionTarget = candidate;
        });
        partitionLayout_->addWidget(chip);
        chips.push_back(chip);
    }
    // Takes the spare width at the end of the row, so a few chips stay on the left at their own
    // size.
    partitionLayout_->addStretch(1);
    // Made after the rest of the window: put in their place, after the header's button.
    ivra::ui::ivraPlaceInTabOrderAfter(partitionRow_, chips);
}

void DeepCarveView::rereadReport() {
    const auto language = viewModel_.language.get();
    const auto& report = viewModel_.lastFolderScanReport.get();
    if (!report) return;
    // Holds the card's inputs: the report, the choice to include existing files, the number of
    // snapshots and the language. A new value shown on the card has to be added here, or the card
    // will not follow it.
    ReportKey key{report, viewModel_.folderScanIncludeRegularFiles.get(), viewModel_.snapshots->size(),
                  static_cast<int>(language.value())};
    if (shownReport_ == key) return;
    shownReport_ = key;
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    rescueClearLayout(reportCard_);
    // The button belonged to the card just cleared and is made again only under the condition
    // below. Without the reset the member would still point to the old one.
    showExisting_ = nullptr;
    QWidget* card = reportCard_->parentWidget();

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    // A blocked folder changes the icon, replaces the title with its count and time, and puts the
    // warning look on the rows that depend on reading the folder.
    const bool blocked = report->folderPermissionBlocked;
    header->addWidget(symbolLabel(blocked ? "lock.trianglebadge.exclamationmark.fill" : "checkmark.seal.fill", 22,
                                  blocked ? RescueVisualStyle::warning() : RescueVisualStyle::success(), card));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    reportTitle_ = label(ivraFont(IvraTextStyle::headline), Qt::white, card);
    reportTitle_->setWordWrap(true);
    if (blocked) {
        reportTitle_->setText(text(linuxWording::folderReportBlockedTitle.en, linuxWording::folderReportBlockedTitle.tr));
    } else {
        char seconds[48];
        // Two decimals: 3.14159 seconds reads "3.14". snprintf() cuts a longer number at the end
        // of the buffer instead of writing past it.
        std::snprintf(seconds, sizeof seconds, "%.2f", report->elapsedSeconds);
        const std::string files = std::to_string(report->filesInspected);
        reportTitle_->setText(text("Folder Scan Finished — " + files + " file(s) inspected (" + seconds + "s)",
                                   "Klasör Taraması Tamamlandı — " + files + " dosya incelendi (" + seconds + " sn)"));
    }
    titles->addWidget(reportTitle_);
    auto* path = label(ivraLiteralFont(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption).pixelSize, IvraFontWeight::regular, true)),
                       textSecondary(), card);
    path->setText(qs(report->folderPath));
    titles->addWidget(path);
    header->addLayout(titles, 1);
    reportCard_->addLayout(header);

    auto* checks = notice(QStringLiteral("folderReportChecks"), toQColor(IvraGlassTokens::surface1), std::nullopt, 0, 10,
                          card);
    auto* checkRows = new QVBoxLayout(checks);
    checkRows->setContentsMargins(12, 12, 12, 12);
    checkRows->setSpacing(6);
    // Adds one line of the card: icon, caption and, at the right edge, the value. The flag chooses
    // the icon and the value's colour only; the caller supplies the text, which need not be a
    // number.
    const auto row = [&](bool ok, const QString& caption, const QString& detail) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(symbolLabel(ok ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", 12,
                                    ok ? RescueVisualStyle::success() : RescueVisualStyle::warning(), checks));
        auto* name = label(ivraFont(IvraTextStyle::caption), Qt::white, checks);
        name->setText(caption);
        line->addWidget(name);
        line->addStretch(1);
        auto* value = label(ivraTabularDigits(ivraFont(IvraTextStyle::caption)), ok ? textSecondary() : RescueVisualStyle::warning(), checks);
        value->setText(detail);
        line->addWidget(value);
        checkRows->addLayout(line);
    };
    const auto number = [](std::int64_t value) { return QString::number(value); };
    // The flag follows the folder's access and not the count: zero hidden files in a readable
    // folder still gets the tick, and so do three damaged ones in the row further down.
    row(!blocked, text("Hidden, temporary & backup files", "Gizli, geçici ve yedek dosyalar"),
        number(report->hiddenAndTempFound));
    row(!blocked, text(linuxWording::folderReportRevisionsRow.en, linuxWording::folderReportRevisionsRow.tr),
        number(report->documentVersionsFound));
    // Marked as fine even when the folder is blocked, unlike its neighbours; its count is shown as
    // it is.
    row(true, text("Editor Local History (Antigravity / VS Code / Cursor)",
                   "Editör Yerel Geçmişi (Antigravity / VS Code / Cursor)"),
        number(report->editorHistoryFound));
    row(!blocked, text("Damaged / truncated media check (JPEG / PNG / MP4)",
                       "Hasarlı / yarım medya kontrolü (JPEG / PNG / MP4)"),
        number(report->corruptedMediaFound));
    // Goes by its own flag, so the trash can be blocked while the folder itself was readable. The
    // number then gives way to a text, as a zero would read like a finished search.
    row(!report->trashBlockedByFullDiskAccess,
        text(linuxWording::folderReportTrashRow.en, linuxWording::folderReportTrashRow.tr),
        report->trashBlockedByFullDiskAccess
            ? text(linuxWording::folderReportTrashBlocked.en, linuxWording::folderReportTrashBlocked.tr)
            : number(report->trashAndAutoSaveFound));
    // Taken from the view model and not from the report, which is why the card's key holds this
    // count too. Zero is shown as a warning with a text instead of the number.
    const std::size_t snapshotCount = viewModel_.snapshots->size();
    row(snapshotCount > 0, text(linuxWording::folderReportSnapshotsRow.en, linuxWording::folderReportSnapshotsRow.tr),
        snapshotCount > 0 ? QString::number(snapshotCount)
                          : text(linuxWording::folderReportNoSnapshots.en, linuxWording::folderReportNoSnapshots.tr));
    reportCard_->addWidget(checks);

    auto* note = label(ivraFont(IvraTextStyle::caption), textSecondary(), card);
    note->setWordWrap(true);
    note->setText(text(linuxWording::folderReportNote.en, linuxWording::folderReportNote.tr));
    reportCard_->addWidget(note);

    auto* buttons = new QWidget(card);
    auto* flow = new IvraFlowLayout(8, 8, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    // Offered only if files were inspected and the scan setting leaves existing ones out; with the
    // setting already on, the button would change nothing.
    if (report->filesInspected >= 1 && !viewModel_.folderScanIncludeRegularFiles.get()) {
        const std::string files = std::to_string(report->filesInspected);
        showExisting_ = new IvraLabelButton(IvraButtonKind::primary, "doc.on.doc.fill",
                                            text("Show " + files + " Existing File(s) in Folder",
                                                 "Klasördeki " + files + " Mevcut Dosyayı Göster"),
                                            buttons);
        QObject::connect(showExisting_, &QAbstractButton::clicked, this, [this] {
            // The setting comes first because the scan starts in the next line and would otherwise
            // begin with the old value. Writing it also makes reread() tick the box in the folder
            // notice.
            viewModel_.folderScanIncludeRegularFiles = true;
            viewModel_.startDeepCarveScan();
        });
        flow->addWidget(showExisting_);
    }
    // Either obstacle is enough, so a readable folder with a blocked trash offers the help as
    // well.
    if (report->trashBlockedByFullDiskAccess || blocked) {
        auto* access = glassButton("lock.shield.fill", buttons);
        access->setLabel(text(linuxWording::diskAccessHelpButton.en, linuxWording::diskAccessHelpButton.tr));
        QObject::connect(access, &QAbstractButton::clicked, this, [this] { viewModel_.openFullDiskAccessSettings(); });
        flow->addWidget(access);
    }
    reportCard_->addWidget(buttons);
    // Made after the rest of the window: put in their place, at the foot of the card.
    std::vector<QWidget*> stops;
    // Collected from the layout because each button is optional: the list holds none, one or both,
    // in the order they are shown.
    for (int index = 0; index < flow->count(); ++index)
        if (QWidget* button = flow->itemAt(index)->widget()) stops.push_back(button);
    ivra::ui::ivraPlaceInTabOrderAfter(card, stops);
}

}  // namespace lumbra::app
