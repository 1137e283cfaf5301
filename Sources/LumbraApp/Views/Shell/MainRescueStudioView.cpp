/*
 * Joins the studio's widgets to one view model. Button presses and file drops write to the view
 * model, its change signal runs reread(), and reread() copies the state back into the header, the
 * pages, the drop overlay and the toast, so no handler updates those widgets itself. The header
 * row and the drop overlay start inside this view and move into the frameless window once the view
 * sits in one, after which their lifetime is tracked by guards. The toast's slide, fade and
 * position all follow one shared value, toastProgress_. The routing rules at the top are free
 * functions that work without the view.
 */
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QStackedLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "IvraKit/Identity/IvraBundleInfo.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraFeedbackService.hpp"
#include "IvraKit/UI/Brand/IvraBrandMark.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraStudioToast.hpp"
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraVersionBadgeButton.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "LumbraApp/App/StudioOpenedPaths.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultView.hpp"
#include "LumbraApp/Views/Settings/RescueSettingsView.hpp"
#include "LumbraApp/Views/Shell/RescueSidebarView.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;

// MARK: rules

RescueDropRoute rescueDropRoute(const std::string& path) {
    // The error_code overload returns false instead of throwing, so a path that is missing or
    // can't be read goes on to the extension test. A symbolic link to a folder counts as a folder.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return {RescueDropAction::selectFolderForScan, path, RescueStudioTab::deepCarve};
    }
    // extension() keeps its dot and takes just the last part: "disk.IMG" gives ".IMG" and ends as
    // "img", "a.tar.dd" ends as "dd". A name such as ".img" has no extension for std::filesystem
    // and stays empty, which matches no image type.
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // ASCII only: a Turkish locale must not turn "IMG" into "ımg".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    constexpr std::array<std::string_view, 5> imageExtensions = {"img", "raw", "dmg", "dd", "iso"};
    if (std::find(imageExtensions.begin(), imageExtensions.end(), extension) != imageExtensions.end()) {
        return {RescueDropAction::selectCarveDevice, path, RescueStudioTab::deepCarve};
    }
    // The fallback checks neither existence nor type, so the code that reads the repair input has
    // to cope with both.
    return {RescueDropAction::setRepairInput, path, RescueStudioTab::mediaRepair};
}

std::optional<std::string> rescueFirstDroppedPath(const QList<QUrl>& urls) {
    // front() on an empty list is undefined, so this test must come first. When several items are
    // dropped, those after the first are ignored.
    if (urls.isEmpty()) return std::nullopt;
    // Read from the encoded form: a name that is not UTF-8 keeps its bytes.
    const QUrl& first = urls.front();
    if (!first.isValid() || !first.isLocalFile()) return std::nullopt;
    return localPathOfFileURL(first.toEncoded().toStdString());
}

// Writes to the view model and touches no widget: the page changes when reread() finds that
// activeTab no longer matches the page on show.
void applyRescueDropRoute(RescueStudioViewModel& viewModel, const RescueDropRoute& route) {
    switch (route.action) {
        case RescueDropAction::selectFolderForScan: viewModel.selectFolderForScan(route.path); break;
        case RescueDropAction::selectCarveDevice: viewModel.selectCarveDevice(route.path); break;
        case RescueDropAction::setRepairInput: viewModel.repairInputPath = route.path; break;
    }
    viewModel.activeTab = route.tab;
}

// No score means no chip, which reread() turns into a hidden widget. The limit itself counts as
// good: 79 gets the warning colour, 80 the success colour. The score is shown as it comes, without
// clamping.
std::optional<RescueHealthChip> rescueHealthChip(std::optional<int> healthScore) {
    if (!healthScore) return std::nullopt;
    // arg() replaces "%1" and leaves the last percent sign as text, so 97 gives "SSD 97%".
    return RescueHealthChip{QStringLiteral("SSD %1%").arg(*healthScore),
                            *healthScore < 80 ? RescueVisualStyle::warning() : RescueVisualStyle::success()};
}

// MARK: pieces

namespace {

// Shared by sizeHint() and paintEvent(), so the text is measured in the font it is drawn in. With
// digits of equal width the capsule keeps its size when 91 becomes 88.
QFont chipFont() {
    QFont font = ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    return font;
}

/// The SSD health capsule: a status dot and "SSD n%"; not clickable.
class HealthChip final : public QWidget {
public:
    explicit HealthChip(QWidget* parent) : QWidget(parent) {
        // The layout keeps the capsule at exactly sizeHint(), so a wide header does not stretch
        // it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("ssdHealthChip"));
    }
    void setChip(const RescueHealthChip& chip) {
        // reread() calls this on each view model change while there is a score. An unchanged chip
        // stops here, without a new layout pass or repaint.
        if (chip.text == chip_.text && chip.dot == chip_.dot) return;
        chip_ = chip;
        ivra::ui::ivraSetAccessibleName(this, chip.text);
        // Both calls are needed: updateGeometry() makes the layout ask for sizeHint() again, and
        // update() repaints when the width stays the same and just the dot's colour changed.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(chipFont());
        // Across: 9 padding, 7 dot, 6 gap, the text, 9 padding. A text 50.2 wide needs 81.2 and
        // gets 82; rounding up keeps the last digit from being clipped. paintEvent() repeats these
        // numbers, so change them in both places.
        return QSize(static_cast<int>(std::ceil(9 + 7 + 6 + metrics.horizontalAdvance(chip_.text) + 9)),
                     static_cast<int>(std::ceil(metrics.height() + 8)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        painter.fillPath(ivraCapsulePath(bounds), toQColor(ivra::IvraGlassTokens::surface1));
        ivraPaintHairlineWidth(painter, bounds, bounds.height() / 2, toQColor(ivra::IvraGlassTokens::borderSubtle), 0.8);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Mirrored for right-to-left. In a chip 81 wide the dot starts at 81 - 9 - 7 = 65 and the
        // text runs from 9 to 59; left-to-right the dot starts at 9 and the text runs from 22 to
        // 72.
        const qreal dotX = rtl ? bounds.right() - 9 - 7 : 9;
        painter.setPen(Qt::NoPen);
        painter.setBrush(chip_.dot);
        painter.drawEllipse(QRectF(dotX, bounds.center().y() - 3.5, 7, 7));
        painter.setFont(chipFont());
        painter.setPen(Qt::white);
        const QRectF text = rtl ? QRectF(9, 0, bounds.width() - 9 - 7 - 6 - 9, bounds.height())
                                : QRectF(9 + 7 + 6, 0, bounds.width() - 9 - 7 - 6 - 9, bounds.height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignHCenter, chip_.text);
    }

private:
    // Empty until the first setChip(). reread() fills it before it makes the widget visible, so an
    // empty capsule is not painted.
    RescueHealthChip chip_;
};

// Padding between the plate's edge and its content, on each side: the plate is 48 wider and 36
// taller than the symbol and text together.
constexpr QSizeF dropPlateInset(24, 18);
/// Near-black with the window ground's violet cast, nearly opaque: white text on it stays readable over anything.
QColor dropPlateColor() { return QColor::fromRgbF(0.05f, 0.035f, 0.09f, 0.88f); }

/// Shown while a file drag hovers: a dashed pink frame and the instruction on a
/// dark plate. Takes no input.
class DropOverlay final : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dropOverlay"));
    }
    void setInstruction(const QString& text) {
        if (text == instruction_) return;
        instruction_ = text;
        ivra::ui::ivraSetAccessibleName(this, text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(10, 10, -10, -10);
        painter.fillRect(frame, withAlpha(RescueVisualStyle::accent(), 0.1));
        // With this pen width the pattern below comes to 3.2 and 2.4 units, which draws dashes of
        // 8 and gaps of 6. A new width has to replace the 2.5 in both divisions too.
        QPen pen(RescueVisualStyle::accent(), 2.5);
        // Qt's dash pattern is in units of the pen width.
        pen.setDashPattern({8 / 2.5, 6 / 2.5});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so the path moves in by half the pen, 2.5 / 2 = 1.25,
        // to keep the outer edge on the frame. The corner radius shrinks by the same amount, which
        // leaves the outer corner at 16.
        const QRectF inside = frame.adjusted(1.25, 1.25, -1.25, -1.25);
        painter.drawPath(ivraRoundedRectPath(inside, 16 - 1.25));

        const QFont font = ivraFont(IvraTextStyle::headline);
        const QFontMetricsF metrics(font);
        // Leaves at least 40 free at each side and stops growing at 720: a frame 680 wide gives
        // 600, one 980 wide gives 720.
        const qreal maxWidth = std::min<qreal>(frame.width() - 80, 720);
        // Measures the wrapped text. The height of 1000 is only room to wrap into; the result
        // holds the height really used.
        const QRectF textBounds = metrics.boundingRect(QRectF(0, 0, maxWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, instruction_);
        const qreal symbolSide = 38;
        // Symbol, a gap of 8 and the text are centred as one block. With text 22 high the block is
        // 68, so it starts 34 above the middle of the frame.
        const qreal total = symbolSide + 8 + textBounds.height();
        const qreal top = frame.center().y() - total / 2;
        // The tint alone leaves the instruction over whatever the window shows
        // (result rows, placeholders): it gets a dark ground of its own.
        const QRectF plate = QRectF(frame.center().x() - textBounds.width() / 2, top, textBounds.width(), total)
                                 .adjusted(-dropPlateInset.width(), -dropPlateInset.height(), dropPlateInset.width(),
                                           dropPlateInset.height());
        painter.setPen(QPen(withAlpha(RescueVisualStyle::accent(), 0.45), 1));
        painter.setBrush(dropPlateColor());
        painter.drawPath(ivraRoundedRectPath(plate, 14));
        ivraPaintSymbol(painter, "externaldrive.badge.timemachine",
                        QRectF(frame.center().x() - symbolSide / 2, top, symbolSide, symbolSide), RescueVisualStyle::accent());
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Uses the same width and flags as the measurement above. Other values could break the
        // lines elsewhere and overflow the measured height.
        painter.drawText(QRectF(frame.center().x() - maxWidth / 2, top + symbolSide + 8, maxWidth, textBounds.height()),
                         Qt::AlignHCenter | Qt::TextWordWrap, instruction_);
    }

private:
    QString instruction_;
};

/// A one-point line in the subtle border colour.
class Divider final : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
        if (orientation == Qt::Horizontal) setFixedHeight(1);
        else setFixedWidth(1);
    }

protected:
    // The painter is a temporary that ends with this statement, so it is finished before the paint
    // event returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), toQColor(ivra::IvraGlassTokens::borderSubtle)); }
};

}  // namespace

// MARK: view

MainRescueStudioView::MainRescueStudioView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("mainRescueStudioView"));
    setAcceptDrops(true);
    // The ground is in no layout: lower() puts it behind its siblings and resizeEvent() keeps it
    // at the view's full size.
    ground_ = new IvraGroundBackground(ivra::IvraProductPalette::deepCrimson, this);
    ground_->lower();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    ownHeader_ = new IvraHeaderBar(52, 14, 8, Qt::transparent, this);
    column->addWidget(ownHeader_);
    buildHeader();
    // The row starts in this view's own header, so the view also works outside an
    // IvraStudioWindow; attachHeaderToWindow() moves it later.
    ownHeader_->contentLayout()->addWidget(headerRow_);
    column->addWidget(new Divider(Qt::Horizontal, this));

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    sidebar_ = new RescueSidebarView(viewModel_, this);
    body->addWidget(sidebar_);
    body->addWidget(new Divider(Qt::Vertical, this));
    contentArea_ = new QWidget(this);
    contentArea_->setObjectName(QStringLiteral("tabContent"));
    pages_ = new QStackedLayout(contentArea_);
    pages_->setContentsMargins(0, 0, 0, 0);
    // Each tab gets an empty page first, so tabPages_ holds no null and a page's index in the
    // stack equals its tab's index in allRescueStudioTabs. setTabPage() relies on both. The array
    // has six slots, so a further tab needs a larger one.
    for (std::size_t index = 0; index < allRescueStudioTabs.size(); ++index) {
        auto* page = new QWidget(contentArea_);
        page->setObjectName(QStringLiteral("emptyPage-") + QString::fromUtf8(rawValue(allRescueStudioTabs[index])));
        tabPages_[index] = page;
        pages_->addWidget(page);
    }
    body->addWidget(contentArea_, 1);
    column->addLayout(body, 1);

    // A child of the content area but not a page of the stack, so it floats over the pages and
    // placeToast() has to set its geometry by hand.
    toast_ = new IvraStudioToast([this] { closeToast(); }, contentArea_);
    toast_->setObjectName(QStringLiteral("studioToast"));
    toast_->hide();
    toast_->setOpacity(0);
    toastAnimation_ = new QVariantAnimation(this);
    toastAnimation_->setDuration(200);
    toastAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the progress first, because placeToast() reads it to find the
    // toast's height on its path.
    connect(toastAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        toastProgress_ = value.toReal();
        toast_->setOpacity(toastProgress_);
        placeToast();
    });
    // Runs at the end of both directions, and only the slide out ends at 0. Stopping the animation
    // early does not emit finished, so a toast called back while leaving is not hidden here.
    connect(toastAnimation_, &QVariantAnimation::finished, this, [this] {
        if (toastProgress_ <= 0) toast_->hide();
    });
    // The content area can change size while this view does not, and its resize event goes to it
    // alone. The filter lets the toast follow.
    contentArea_->installEventFilter(this);

    dropOverlay_ = new DropOverlay(this);
    dropOverlay_->hide();
    // The toast has to exist before these calls, since setTabPage() raises it. The pages are made
    // without a parent and get one when they enter the stack. Repair and clone use the same class,
    // told apart by the flag.
    setTabPage(RescueStudioTab::deepCarve, new DeepCarveView(viewModel_));
    setTabPage(RescueStudioTab::settings, new RescueSettingsView(viewModel_));
    setTabPage(RescueStudioTab::recoveryVault, new RecoveryVaultView(viewModel_));
    setTabPage(RescueStudioTab::mediaRepair, new MediaRepairAndCloneView(viewModel_, false));
    setTabPage(RescueStudioTab::forensicClone, new MediaRepairAndCloneView(viewModel_, true));
    setTabPage(RescueStudioTab::snapshots, new QuickAndSnapshotsView(viewModel_));

    // Comes last because reread() uses the header, the pages, the toast and the overlay, which
    // must all exist by then. Asking for a reread at once gives them their first texts and state.
    binding_.observe(viewModel_.objectWillChange);
    binding_.rereadNow();
}

// Children still inside this view are deleted by QWidget's destructor. Just the two widgets that
// may have moved to the window need handling here, and a guard is null when the window has already
// deleted its widget.
MainRescueStudioView::~MainRescueStudioView() {
    // The header row may live in the window's header: it goes with this view.
    if (headerRowGuard_ != nullptr && headerRowGuard_->parent() != ownHeader_) delete headerRowGuard_.data();
    // This guard is set only when the overlay moves to the window. Before that it is null and the
    // overlay goes with this view as an ordinary child.
    if (dropOverlayGuard_ != nullptr && dropOverlayGuard_->parent() != this) delete dropOverlayGuard_.data();
}

void MainRescueStudioView::buildHeader() {
    headerRow_ = new QWidget();
    // A QPointer turns null when the row is deleted, while headerRow_ would keep the old address.
    // The destructor therefore tests the guard.
    headerRowGuard_ = headerRow_;
    headerRow_->setObjectName(QStringLiteral("studioHeaderRow"));
    auto* row = new QHBoxLayout(headerRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* brand = new QHBoxLayout();
    brand->setSpacing(8);
    auto* mark = new IvraBrandMark(24, IvraBrandMarkStyle::app(ivra::IvraAppIdentity::lumbra), headerRow_);
    ivra::ui::ivraSetAccessibleName(mark, QStringLiteral("Lumbra"));
    brand->addWidget(mark, 0, Qt::AlignVCenter);
    productName_ = new QLabel(QStringLiteral("Lumbra"), headerRow_);
    productName_->setFont(ivraFont(15, IvraFontWeight::bold));
    // Changes a copy of the palette and sets it back. WindowText is the role a label draws its
    // text in, so the name stays white under a light system palette too.
    QPalette namePalette = productName_->palette();
    namePalette.setColor(QPalette::WindowText, Qt::white);
    productName_->setPalette(namePalette);
    productName_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    brand->addWidget(productName_, 0, Qt::AlignVCenter);
    const ivra::IvraAppVersion version = ivra::IvraAppVersion::current(ivra::IvraBundleInfo::main(), "1.0.0", "100");
    // The callback holds its own copy of the version, because the local one ends with this
    // function. It reads the language when pressed, so a later change of language counts.
    version_ = new IvraVersionBadgeButton(
        "Lumbra", version, viewModel_.logger, ivra::IvraProductPalette::deepCrimson, viewModel_.language.get(), false, true,
        [this, version] {
            ivra::IvraFeedbackService::openInBrowser("Lumbra", version, ivra::IvraFeedbackKind::general,
                                                     viewModel_.language.get());
        },
        headerRow_);
    brand->addWidget(version_, 0, Qt::AlignVCenter);
    row->addLayout(brand);

    auto* chip = new HealthChip(headerRow_);
    // The header file knows just a QWidget, since HealthChip is local to this file. reread() casts
    // it back, which is valid only while a HealthChip is stored here.
    chip_ = chip;
    chip->hide();
    row->addWidget(chip, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* trailing = new QHBoxLayout();
    trailing->setSpacing(6);
    demo_ = new IvraLabelButton(IvraButtonKind::primary, "sparkles", QStringLiteral("Demo Scan"), headerRow_);
    connect(demo_, &QAbstractButton::clicked, this, [this] { viewModel_.runSyntheticDemoScan(); });
    trailing->addWidget(demo_, 0, Qt::AlignVCenter);
    refresh_ = new IvraLabelButton(IvraButtonKind::glass, "arrow.clockwise", QString(), headerRow_);
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (!viewModel_.isLoadingDisks.get()) viewModel_.refreshAll(true);
    });
    trailing->addWidget(refresh_, 0, Qt::AlignVCenter);
    language_ = new IvraLanguageMenuButton(viewModel_.language.get(), [this](ivra::IvraLanguage chosen) {
        // The choice goes to the view model, which reread() takes its texts from, and to the
        // static current language for code that asks IvraLanguage itself.
        viewModel_.language = chosen;
        ivra::IvraLanguage::setCurrent(chosen);
    }, headerRow_);
    trailing->addWidget(language_, 0, Qt::AlignVCenter);
    row->addLayout(trailing);
}

void MainRescueStudioView::attachHeaderToWindow() {
    // Inside the kit's frameless window the row goes into the window's own
    // header, which measures the window buttons and drags the window; this
    // view's header then only keeps the room.
    auto* window = dynamic_cast<IvraStudioWindow*>(this->window());
    // Outside such a window the row stays in this view's header. event() calls this on each show,
    // so a window already attached must return here.
    if (window == nullptr || window == attachedWindow_) return;
    attachedWindow_ = window;
    window->windowButtons()->setLanguage(viewModel_.language.get());
    // Adding the row to another layout takes it out of this view's header and gives it a new
    // parent. Qt hides a widget that changes parent, hence the show() that follows.
    window->headerBar()->contentLayout()->addWidget(headerRow_);
    headerRow_->show();
    // The overlay lies above everything, the window's header row and buttons included.
    dropOverlay_->setParent(window);
    // From here the window may delete the overlay before this view is destroyed, so the destructor
    // needs the guard.
    dropOverlayGuard_ = dropOverlay_;
    // The new parent hid the overlay and changed the coordinates its geometry is counted in.
    // Applying the stored state again restores both, even in the middle of a drag.
    setDropTargeted(isDropTargeted_);
}

bool MainRescueStudioView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == contentArea_ && event->type() == QEvent::Resize) placeToast();
    return QWidget::eventFilter(watched, event);
}

bool MainRescueStudioView::event(QEvent* event) {
    // ParentChange reaches this view only when its own parent changes. If an ancestor is put into
    // a window instead, Show is the event that catches it.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attachHeaderToWindow();
    return QWidget::event(event);
}

void MainRescueStudioView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ground_->setGeometry(rect());
    if (dropOverlay_->parentWidget() == this) dropOverlay_->setGeometry(rect());
    else dropOverlay_->setGeometry(QRect(mapTo(dropOverlay_->parentWidget(), QPoint(0, 0)), size()));
    placeToast();
}

// The tab must be listed in allRescueStudioTabs, as its position there is used as an index without
// a further check.
void MainRescueStudioView::setTabPage(RescueStudioTab tab, QWidget* page) {
    const auto index = static_cast<std::size_t>(std::find(allRescueStudioTabs.begin(), allRescueStudioTabs.end(), tab) -
                                                allRescueStudioTabs.begin());
    QWidget* previous = tabPages_[index];
    if (previous == page) return;
    // Read before the stack changes, because removing the current page makes the stack pick
    // another one.
    const bool wasCurrent = pages_->currentWidget() == previous;
    // Inserting first keeps the order. For index 2 the new page takes 2 and the old one moves to
    // 3; removing the old one brings the later pages back to their places.
    pages_->insertWidget(static_cast<int>(index), page);
    pages_->removeWidget(previous);
    // removeWidget() only takes the page out of the layout, so it still has to be deleted. Waiting
    // for the event loop lets a handler of the old page that is still running finish.
    previous->deleteLater();
    tabPages_[index] = page;
    if (wasCurrent) pages_->setCurrentWidget(page);
    // The new page was added to the content area after the toast and would otherwise cover it.
    toast_->raise();
}

QWidget* MainRescueStudioView::tabPage(RescueStudioTab tab) const {
    for (std::size_t index = 0; index < allRescueStudioTabs.size(); ++index) {
        if (allRescueStudioTabs[index] == tab) return tabPages_[index];
    }
    return nullptr;
}

QWidget* MainRescueStudioView::currentPage() const { return pages_->currentWidget(); }

// Runs for any change of the view model, whatever it was about, so each step must be harmless when
// repeated with the same values.
void MainRescueStudioView::reread() {
    const ivra::IvraLanguage language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    const Qt::LayoutDirection direction = ivraLayoutDirection(language);
    // The row is set separately because it no longer inherits the direction from this view once it
    // lives in the window's header.
    if (layoutDirection() != direction) {
        setLayoutDirection(direction);
        headerRow_->setLayoutDirection(direction);
    }

    demo_->setLabel(text("Demo Scan", "Demo Tarama"));
    refresh_->setHelp(text("Refresh Disks & Snapshots", "Diskleri ve Snapshot'ları Yenile"));
    // Busy, never disabled: a disabled button would pass its keyboard focus on
    // for good, and a press while the disks load is ignored by its handler.
    refresh_->setBusy(viewModel_.isLoadingDisks.get());
    language_->setLanguage(language);
    version_->setLanguage(language);
    toast_->setLanguage(language);
    // Null until the view is attached, and again after the window is gone. attachHeaderToWindow()
    // sets the language of the buttons itself, so nothing is missed before then.
    if (auto* window = dynamic_cast<IvraStudioWindow*>(attachedWindow_.data())) window->windowButtons()->setLanguage(language);

    const auto& report = viewModel_.primaryNVMeReport.get();
    const std::optional<RescueHealthChip> chip = rescueHealthChip(report ? std::optional<int>(report->healthScore()) : std::nullopt);
    if (chip) static_cast<HealthChip*>(chip_)->setChip(*chip);
    chip_->setVisible(chip.has_value());

    QWidget* page = tabPage(viewModel_.activeTab.get());
    // Without this test each change of the view model would run showPage(), which can move the
    // keyboard focus.
    if (pages_->currentWidget() != page) showPage(page);
    toast_->raise();

    static_cast<DropOverlay*>(dropOverlay_)->setInstruction(
        text("Drop a folder (Desktop), .img/.raw/.dmg to scan, or damaged .mp4/.mov/.jpg/.raw to repair",
             "Taramak için klasör (Masaüstü), .img/.raw/.dmg veya onarmak için bozuk .mp4/.mov/.jpg/.raw bırakın"));
    updateToast();
}

void MainRescueStudioView::showPage(QWidget* page) {
    // A control of the page going away had the focus (a button that opened the
    // new page), or the focus went with a control the page hid or disabled:
    // the focus goes to the first control of the page that opens. A tab chosen
    // in the sidebar or the header keeps the focus where it is.
    QWidget* previous = pages_->currentWidget();
    // Asks the window rather than the application, so the answer also holds while another
    // application is active.
    QWidget* focused = window()->focusWidget();
    const bool focusOnPreviousPage = focused != nullptr && previous != nullptr && previous->isAncestorOf(focused);
    const bool focusLeavesWithPage = focused == nullptr || !focused->isVisible() || focusOnPreviousPage;
    // Hiding the page that holds the focus would hand it to the next control
    // of the window (a header button) before the new page's first control
    // takes it, and a screen reader would read that button first: the focus
    // is let go before the page goes, and given once, below.
    if (focusOnPreviousPage && isVisible()) focused->clearFocus();
    pages_->setCurrentWidget(page);
    // While the view is not shown, as during the constructor's reread, just the page changes and
    // the focus is left alone.
    if (!focusLeavesWithPage || !isVisible()) return;
    if (QWidget* first = rescueFirstFocusableControl(page)) first->setFocus(Qt::OtherFocusReason);
}

QWidget* rescueFirstFocusableControl(QWidget* page) {
    if (const auto* carver = dynamic_cast<const DeepCarveView*>(page)) return carver->firstControl();
    // The focus chain's order is Tab's order; it runs through the whole window.
    for (QWidget* at = page->nextInFocusChain(); at != nullptr && at != page; at = at->nextInFocusChain()) {
        // A widget with a focus proxy hands the focus on, so it is not the control that would
        // receive it.
        if (!page->isAncestorOf(at) || at->focusProxy() != nullptr) continue;
        // Comparing with the whole flag accepts StrongFocus, which contains TabFocus, and rejects
        // ClickFocus. isVisibleTo(page) ignores hidden ancestors above the page, so the result is
        // right before the page is on screen.
        if ((at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && at->isVisibleTo(page) && at->isEnabled()) return at;
    }
    return nullptr;
}

// MARK: toast

void MainRescueStudioView::updateToast() {
    const std::optional<std::string>& message = viewModel_.toastMessage.get();
    if (message) {
        const QString shown = qs(*message);
        const bool isError = viewModel_.toastIsError.get();
        // True for a hidden toast and for one sliding out, whose end value is 0. Before the first
        // run the end value is unset and reads as 0 as well.
        const bool appearing = toast_->isHidden() || toastAnimation_->endValue().toReal() < 1;
        // Rereads caused by other changes find the same text still on show, and this keeps a
        // screen reader from hearing it again.
        const bool fresh = appearing || toast_->message() != shown || toast_->isError() != isError;
        // A newer message replaces the text in place.
        toast_->setMessage(shown, isError);
        placeToast();
        if (appearing) {
            toast_->show();
            toast_->raise();
            toastAnimation_->stop();
            // Starts from where the toast is: one caught at 0.4 on its way out comes back from 0.4
            // instead of jumping to the top.
            toastAnimation_->setStartValue(toastProgress_);
            toastAnimation_->setEndValue(1.0);
            toastAnimation_->start();
        }
        // Spoken as it appears, not after the slide: an error must not wait.
        if (fresh) toast_->announce();
    } else if (!toast_->isHidden() && toastAnimation_->endValue().toReal() > 0) {
        // Reached only while the toast is shown and not already leaving, so further rereads do not
        // restart the slide. The toast stays visible until the finished handler hides it.
        toastAnimation_->stop();
        toastAnimation_->setStartValue(toastProgress_);
        toastAnimation_->setEndValue(0.0);
        toastAnimation_->start();
    }
}

void MainRescueStudioView::placeToast() {
    const QMargins shadow = ivraStudioToastShadowMargins();
    // 20 at each side of the card and 12 above it; the shadow margins lie outside the card.
    const int available = contentArea_->width() - 40 + shadow.left() + shadow.right();
    // Before the first layout the content area can be narrower than the margins, which would make
    // the width negative.
    const QSize size = toast_->sizeForWidth(std::max(0, available));
    const int x = (contentArea_->width() - size.width()) / 2;
    // The widget is larger than the card by its shadow. With a top shadow of 20 it rests at -8,
    // which puts the card's edge at 12.
    const int restingY = 12 - shadow.top();
    const int hiddenY = -size.height();
    // A straight line between both places. With a height of 80 and a resting place of -8, progress
    // 0 gives -80, 0.5 gives -44 and 1 gives -8. The easing is already in toastProgress_.
    const int y = static_cast<int>(std::lround(hiddenY + (restingY - hiddenY) * toastProgress_));
    toast_->setGeometry(x, y, size.width(), size.height());
}

void MainRescueStudioView::closeToast() {
    // The view model's timer checks the message it was started for: with the
    // message gone it clears nothing, so it can never remove a newer toast.
    viewModel_.dismissToast();
}

// MARK: drop

void MainRescueStudioView::setDropTargeted(bool targeted) {
    // Stored so that attachHeaderToWindow() can apply the state again after the overlay changes
    // its parent.
    isDropTargeted_ = targeted;
    QWidget* host = dropOverlay_->parentWidget();
    // Geometry counts in the parent's coordinates. Once the window is the parent, this view's
    // corner is mapped into it: a view that starts at 30, 40 in the window gives an overlay at 30,
    // 40.
    dropOverlay_->setGeometry(host == this ? rect() : QRect(mapTo(host, QPoint(0, 0)), size()));
    dropOverlay_->setVisible(targeted);
    if (targeted) dropOverlay_->raise();
}

bool MainRescueStudioView::handleDrop(const QList<QUrl>& urls) {
    const std::optional<std::string> path = rescueFirstDroppedPath(urls);
    // A refused drop leaves the view model untouched, and dropEvent() reports it to the drag's
    // source as ignored.
    if (!path) return false;
    applyRescueDropRoute(viewModel_, rescueDropRoute(*path));
    return true;
}

void MainRescueStudioView::dragEnterEvent(QDragEnterEvent* event) {
    // Only a file can be taken: a web link does not light the target.
    if (!event->mimeData()->hasUrls() || !rescueFirstDroppedPath(event->mimeData()->urls())) return;
    // Qt sends the later move and drop events only to a widget that accepted the enter event, so
    // the early return above also rules out a drop.
    event->acceptProposedAction();
    setDropTargeted(true);
}

void MainRescueStudioView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void MainRescueStudioView::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the overlay has to be hidden here, whether or
    // not the files are taken.
    setDropTargeted(false);
    if (handleDrop(event->mimeData()->urls())) event->acceptProposedAction();
    else event->ignore();
}

}  // namespace lumbra::app
