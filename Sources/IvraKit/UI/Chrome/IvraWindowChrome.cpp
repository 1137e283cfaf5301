/*
 * Builds frameless windows that supply their own title bar: round buttons, a draggable header,
 * edge resizing and the metrics that keep content clear of the buttons. The studio window stacks a
 * body below an optional menu bar and attaches an observer, which makes the window frameless,
 * creates the button overlay and passes changed metrics to the header. The parts keep in step
 * through event filters: overlay and observer watch the window, while the studio window watches
 * the whole application. The overlay is a sibling of the body and must stay raised above it to be
 * seen and clicked.
 */
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

namespace {

/// One round window button in the desktop's symbolic style: a faint disc
/// that brightens under the pointer, with a light glyph.
class RoundButton : public QAbstractButton {
public:
    RoundButton(IvraWindowButtonKind kind, const QString& name, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
        ivraSetAccessibleName(this, name);
        setToolTip(name);
        setFixedSize(IvraWindowButtons::buttonSize, IvraWindowButtons::buttonSize);
        // Keeps a click here from taking the keyboard focus away from the content.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint when the pointer enters or leaves, which the underMouse() test in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Pressed is tested first, because a button held down is normally under the pointer too.
        const double fill = isDown() ? 0.24 : underMouse() ? 0.18 : 0.10;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Qt::white, fill));
        painter.drawEllipse(QRectF(rect()));
        QPen pen(toQColor(IvraGlassTokens::textPrimary), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The floating-point centre is the true middle: for a 24 pixel square it is (12, 12),
        // where QRect's integer centre would be (11, 11).
        const QPointF c = QRectF(rect()).center();
        const qreal r = 4;
        switch (kind_) {
            case IvraWindowButtonKind::close:
                painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
                painter.drawLine(c + QPointF(r, -r), c + QPointF(-r, r));
                break;
            case IvraWindowButtonKind::minimize: painter.drawLine(c + QPointF(-r, r * 0.6), c + QPointF(r, r * 0.6)); break;
            case IvraWindowButtonKind::zoom:
                // A maximised window gets the restore glyph: a 6 x 6 square in front, and a line
                // along the top and right sides of a second one offset by 2 up and to the right.
                // Otherwise it is a single 8 x 8 square.
                if (window()->isMaximized()) {
                    painter.drawRect(QRectF(c + QPointF(-r, -r + 2), QSizeF(2 * r - 2, 2 * r - 2)));
                    painter.drawPolyline(QPolygonF({c + QPointF(-r + 2, -r), c + QPointF(r, -r), c + QPointF(r, r - 2)}));
                } else {
                    painter.drawRect(QRectF(c - QPointF(r, r), QSizeF(2 * r, 2 * r)));
                }
                break;
        }
    }

private:
    IvraWindowButtonKind kind_;
};

// Changes only the number type; the result still has y growing downward and needs ivraFlipRect
// before it is measured.
IvraRect toRect(const QRect& rect) { return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())}; }

}  // namespace

// The window is both parent and watched object, so it owns the overlay, and ivraWindowButtonsOf
// can find it among the window's direct children.
IvraWindowButtons::IvraWindowButtons(QWidget* window, IvraWindowButtonLayout layout)
    : QWidget(window), window_(window), layout_(std::move(layout)) {
    setObjectName(QStringLiteral("ivraWindowButtons"));
    // All three buttons are created whatever the layout says; the layout only decides which are
    // shown and where. The names start empty and are filled in by setLanguage below.
    close_ = new RoundButton(IvraWindowButtonKind::close, QString(), this);
    minimize_ = new RoundButton(IvraWindowButtonKind::minimize, QString(), this);
    zoom_ = new RoundButton(IvraWindowButtonKind::zoom, QString(), this);
    setLanguage(IvraLanguage::current());
    connect(close_, &QAbstractButton::clicked, window, &QWidget::close);
    connect(minimize_, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    // Shares the double click's zoom action, so a click on a maximised window restores it.
    connect(zoom_, &QAbstractButton::clicked, window,
            [window] { ivraPerformDoubleClickAction(*window, IvraDoubleClickAction::zoom); });
    window->installEventFilter(this);
    place();
}

QAbstractButton* IvraWindowButtons::button(IvraWindowButtonKind kind) const {
    switch (kind) {
        case IvraWindowButtonKind::close: return close_;
        case IvraWindowButtonKind::minimize: return minimize_;
        case IvraWindowButtonKind::zoom: return zoom_;
    }
    // Reached only by a value outside the enumeration; it keeps the result non-null.
    return close_;
}

void IvraWindowButtons::setButtonLayout(IvraWindowButtonLayout layout) {
    layout_ = std::move(layout);
    place();
}

void IvraWindowButtons::setLanguage(IvraLanguage language) {
    const auto name = [&](QAbstractButton* button, std::string_view en, std::string_view tr) {
        // Qt announces every name it is given as a change: only a new one is given.
        const QString text = QString::fromStdString(ivraText(en, tr, std::nullopt, language));
        ivraSetAccessibleName(button, text);
        if (button->toolTip() != text) button->setToolTip(text);
    };
    name(close_, "Close", "Kapat");
    name(minimize_, "Minimize", "Küçült");
    name(zoom_, "Maximize", "Büyüt");
}

void IvraWindowButtons::setBandTop(int top) {
    bandTop_ = top;
    place();
}

// Rebuilds the band from the layout, the window's width and the band's top, so whatever changes
// one of these must call it again. The overlay is in no layout, and nothing else would position
// it.
void IvraWindowButtons::place() {
    setGeometry(0, bandTop_, window_->width(), bandHeight);
    const int y = (bandHeight - buttonSize) / 2;
    // Hiding all three first makes a button disappear when a new layout no longer lists it.
    for (QAbstractButton* each : {close_, minimize_, zoom_}) each->hide();
    // Gathers the rectangles of the placed buttons for the mask. With no buttons a single pixel is
    // used, since an empty region would lift the mask and let the band cover the header.
    QRegion shape;
    int x = edgeMargin;
    for (IvraWindowButtonKind kind : layout_.leading) {
        QAbstractButton* each = button(kind);
        each->move(x, y);
        each->show();
        shape += each->geometry();
        x += buttonSize + spacing;
    }
    // Each button is counted with a gap after it, and the final + spacing takes back the one too
    // many. If the width were 1000, the margin 12, the size 24 and the spacing 8, three buttons
    // would start at 900 and end at 988, which is 12 short of the edge.
    x = width() - edgeMargin - static_cast<int>(layout_.trailing.size()) * (buttonSize + spacing) + spacing;
    for (IvraWindowButtonKind kind : layout_.trailing) {
        QAbstractButton* each = button(kind);
        each->move(x, y);
        each->show();
        shape += each->geometry();
        x += buttonSize + spacing;
    }
    // Only the buttons take the pointer: the rest of the band stays the header's.
    setMask(shape.isEmpty() ? QRegion(0, 0, 1, 1) : shape);
}

// A new width moves the trailing buttons, and a state change can swap the zoom glyph, which
// depends on isMaximized(). The event is then passed on, so other filters and the window still get
// it.
bool IvraWindowButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) place();
    if (watched == window_ && event->type() == QEvent::WindowStateChange) zoom_->update();
    return QWidget::eventFilter(watched, event);
}

double IvraQtTitlebarWindowAdapter::frameHeight() const { return window_.height(); }

double IvraQtTitlebarWindowAdapter::frameWidth() const { return window_.width(); }

bool IvraQtTitlebarWindowAdapter::isFullScreen() const { return window_.isFullScreen(); }

// The slots are close, minimise and zoom in that order, whatever order the buttons have on screen;
// a button that is not shown leaves its slot empty.
std::array<std::optional<IvraRect>, 3> IvraQtTitlebarWindowAdapter::windowButtonFrames() const {
    std::array<std::optional<IvraRect>, 3> frames;
    if (buttons_ == nullptr) return frames;
    const QAbstractButton* buttons[] = {buttons_->closeButton(), buttons_->minimizeButton(), buttons_->zoomButton()};
    for (std::size_t index = 0; index < 3; ++index) {
        const QAbstractButton* button = buttons[index];
        // isHidden() is true only for widgets hidden explicitly, so buttons can be measured before
        // their window is first shown. isVisible() would be false until then.
        if (button == nullptr || button->isHidden() || buttons_->isHidden()) continue;
        // Mapping through the window includes the band's own offset, for example below a menu bar.
        const QRect inWindow(button->mapTo(&window_, QPoint(0, 0)), button->size());
        frames[index] = ivraFlipRect(toRect(inWindow), frameHeight());
    }
    return frames;
}

// Looks at direct children only, which is where the overlay's constructor puts it. The result is
// null for a window that has not been configured.
IvraWindowButtons* ivraWindowButtonsOf(const QWidget& window) {
    for (QObject* child : window.children()) {
        if (auto* buttons = dynamic_cast<IvraWindowButtons*>(child)) return buttons;
    }
    return nullptr;
}

IvraWindowButtons* ivraConfigureUnifiedTitlebar(QWidget& window, IvraUnifiedTitlebarMode,
                                                std::optional<IvraWindowButtonLayout> layout) {
    if (!(window.windowFlags() & Qt::FramelessWindowHint)) {
        // Changing the flags hides a window that is already on screen, so the caller has to show
        // it again; a window that already has the flag is left alone.
        window.setWindowFlags(window.windowFlags() | Qt::FramelessWindowHint);
    }
    // Configuring the same window again reuses its overlay, so buttons are not stacked twice.
    // Without a given layout an existing arrangement stays as it is.
    IvraWindowButtons* buttons = ivraWindowButtonsOf(window);
    if (buttons == nullptr) {
        buttons = layout ? new IvraWindowButtons(&window, *layout) : new IvraWindowButtons(&window);
    } else if (layout) {
        buttons->setButtonLayout(*layout);
    }
    buttons->raise();
    return buttons;
}

void ivraPerformDoubleClickAction(QWidget& window, IvraDoubleClickAction action) {
    switch (action) {
        case IvraDoubleClickAction::zoom:
            if (window.isMaximized()) window.showNormal();
            else window.showMaximized();
            break;
        case IvraDoubleClickAction::minimize: window.showMinimized(); break;
        case IvraDoubleClickAction::none: break;
    }
}

// MARK: observer

IvraTitlebarObserver::IvraTitlebarObserver(IvraUnifiedTitlebarMode mode, double fullscreenLeading,
                                           double trafficLightGap,
                                           std::function<void(const IvraUnifiedTitlebarMetrics&)> onMetricsChange,
                                           QObject* parent, std::optional<IvraWindowButtonLayout> layout)
    : QObject(parent),
      mode_(mode),
      layout_(std::move(layout)),
      fullscreenLeading_(fullscreenLeading),
      gap_(trafficLightGap),
      onMetricsChange_(std::move(onMetricsChange)) {}

// Moves the observer to another window. Null detaches it, the same window is only measured again,
// and a different one replaces the old after its filter is removed, so the old window's events no
// longer arrive. The old window keeps its frameless flag and its buttons.
void IvraTitlebarObserver::attach(QWidget* window) {
    if (window_ != nullptr) {
        if (window == nullptr) {
            window_->removeEventFilter(this);
            window_ = nullptr;
            buttons_ = nullptr;
            return;
        }
        if (window == window_) {
            reportCurrentMetrics();
            return;
        }
        window_->removeEventFilter(this);
    }
    if (window == nullptr) return;
    window_ = window;
    // Has to come before the first report, which measures the buttons found here.
    buttons_ = ivraConfigureUnifiedTitlebar(*window, mode_, layout_);
    window->installEventFilter(this);
    reportCurrentMetrics();
    // Once more after the current pass of the event loop, when the layout has settled.
    QMetaObject::invokeMethod(this, [this] { reportCurrentMetrics(); }, Qt::QueuedConnection);
}

void IvraTitlebarObserver::reportCurrentMetrics() {
    if (window_ == nullptr) return;
    const IvraUnifiedTitlebarMetrics metrics =
        ivraMeasureTitlebarMetrics(IvraQtTitlebarWindowAdapter(*window_, buttons_), fullscreenLeading_, gap_);
    // The reporter stores the new metrics even when no callback was given. The callback runs
    // inside the event that caused the change.
    if (reporter_.report(metrics) && onMetricsChange_) onMetricsChange_(metrics);
}

bool IvraTitlebarObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::WindowStateChange:
                // Full screen shows no window buttons; they come back when it ends.
                if (buttons_ != nullptr) buttons_->setVisible(!window_->isFullScreen());
                // Measured after the visibility change, because hidden buttons are skipped and
                // leaving full screen would otherwise yield fallback values.
                reportCurrentMetrics();
                break;
            case QEvent::Show:
            case QEvent::Resize:
            // Covers changes in the window's layout that do not alter its own size.
            case QEvent::LayoutRequest:
                reportCurrentMetrics();
                break;
            default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// MARK: drag area

IvraWindowDragArea::IvraWindowDragArea(QWidget* parent, SettingProvider setting)
    : QWidget(parent), setting_(std::move(setting)) {
    // Leaves the area unpainted, so the header's background shows through it.
    setAttribute(Qt::WA_NoSystemBackground);
}

void IvraWindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // One click, and the third of a triple click, move the window.
    if (QWindow* handle = window()->windowHandle()) {
        ++systemMoves_;
        handle->startSystemMove();
    }
    event->accept();
}

// Qt sends this in place of the second press, so a double click does not start another move here.
// The provider is asked on each double click, and without one the action is zoom.
void IvraWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::optional<std::string> setting = setting_ ? setting_() : std::nullopt;
    // The view refers to the local string, which outlives the conversion.
    lastAction_ = ivraDoubleClickActionFromSetting(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
    ivraPerformDoubleClickAction(*window(), *lastAction_);
    event->accept();
}

// MARK: header bar

IvraHeaderBar::IvraHeaderBar(double minHeight, double trailingPadding, double verticalPadding, QColor backgroundColor,
                             QWidget* parent)
    : QWidget(parent),
      trailingPadding_(trailingPadding),
      verticalPadding_(verticalPadding),
      background_(std::move(backgroundColor)),
      dragArea_(new IvraWindowDragArea(this)),
      content_(new QHBoxLayout(this)) {
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)));
    content_->setSpacing(10);
    // Puts the drag area beneath its siblings, so controls in the header get their own clicks and
    // only the free space moves the window.
    dragArea_->lower();
    // Applies the default metrics, so the margins are sensible before a window has been measured.
    setMetrics(metrics_);
}

// Replaces all four margins on each call, so repeated calls do not add up. With a trailing padding
// of 14 and a trailing clearance of 100 the right margin is 100; with no trailing buttons the
// clearance is 0 and the padding applies.
void IvraHeaderBar::setMetrics(const IvraUnifiedTitlebarMetrics& metrics) {
    metrics_ = metrics;
    const auto points = [](double value) { return static_cast<int>(std::lround(value)); };
    // Window buttons at the trailing edge need their room too.
    content_->setContentsMargins(points(metrics.leadingClearance), points(verticalPadding_),
                                 points(std::max(trailingPadding_, metrics.trailingClearance)), points(verticalPadding_));
}

void IvraHeaderBar::resizeEvent(QResizeEvent* event) {
    // The drag area is not part of the content layout, so its size has to be set by hand.
    dragArea_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void IvraHeaderBar::paintEvent(QPaintEvent*) {
    // A fully transparent header paints nothing and lets the ground behind it show.
    if (background_.alpha() == 0) return;
    QPainter(this).fillRect(rect(), background_);
}

// Changes only the top margin and keeps the other three. The value is set rather than added, so
// calling this again is harmless: a clearance of 37 with 8 extra gives 45 each time.
void ivraSidebarTitlebarClearance(QWidget& sidebar, const IvraUnifiedTitlebarMetrics& metrics, double extraTop) {
    QMargins margins = sidebar.contentsMargins();
    margins.setTop(static_cast<int>(std::lround(metrics.sidebarTopClearance + extraTop)));
    sidebar.setContentsMargins(margins);
}

// MARK: studio window

namespace {

// The area below the menu bar. The content fills all of it and the header lies
// over its top edge, so the content's ground shows through the header as it
// does through a unified title bar; the content keeps its own top clearance.
class StudioBody final : public QWidget {
public:
    explicit StudioBody(QWidget* parent) : QWidget(parent) {}

    // Takes over the header's minimum height, because without a layout the body would not know it
    // has to leave room for the header.
    void setHeader(QWidget* header) {
        header_ = header;
        setMinimumHeight(header->minimumHeight());
        place();
    }
    void setContent(QWidget* content) {
        content_ = content;
        place();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        place();
        QWidget::resizeEvent(event);
    }

private:
    // Places the two children by hand, since a box layout would put them one below the other
    // instead of overlapping. Either may still be null while the window is being built.
    void place() {
        if (content_ != nullptr) content_->setGeometry(rect());
        if (header_ != nullptr) {
            // The larger of the two heights is used, so tall header content is not cut off.
            header_->setGeometry(0, 0, width(), std::max(header_->minimumHeight(), header_->sizeHint().height()));
            // Content added later would otherwise be stacked above the header and cover it.
            header_->raise();
        }
    }

    QWidget* header_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace

namespace {

// Red, green and blue are written as 0 to 255 and alpha as 0 to 1, so opaque white becomes
// rgba(255,255,255,1).
QString sheetColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

}  // namespace

QString ivraDarkMenuStyleSheet() {
    // The ground's darkest tone, so a menu reads as part of the window.
    const QColor menuGround = ivraGroundPresentation(IvraProductPalette::deepCrimson, QSizeF(100, 100)).stops[2];
    // The markers are numbered by argument and not by place in the text: %1 is the text, %2 the
    // separator, %3 the selection, %4 the background, %5 the border and %6 disabled text. A new
    // colour needs the next number and a matching argument at the end.
    return QStringLiteral("QMenu { background: %4; color: %1; border: 1px solid %5; padding: 4px; }"
                          "QMenu::item { padding: 5px 22px 5px 22px; border-radius: 5px; }"
                          "QMenu::item:selected { background: %3; }"
                          "QMenu::item:disabled { color: %6; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 4px 8px; }")
        .arg(sheetColor(toQColor(IvraGlassTokens::textPrimary)), sheetColor(toQColor(IvraGlassTokens::borderSubtle)),
             sheetColor(toQColor(IvraGlassTokens::surface2)), sheetColor(menuGround),
             sheetColor(toQColor(IvraGlassTokens::borderStrong)), sheetColor(toQColor(IvraGlassTokens::textMuted)));
}

void ivraApplyDarkMenuStyle(QMenu& menu) { menu.setStyleSheet(ivraDarkMenuStyleSheet()); }

void ivraApplyDarkMenuBarStyle(QMenuBar& menuBar) {
    const QColor text = toQColor(IvraGlassTokens::textPrimary);
    QPalette palette = menuBar.palette();
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) palette.setColor(role, text);
    palette.setColor(QPalette::Window, Qt::transparent);
    menuBar.setPalette(palette);
    menuBar.setAutoFillBackground(false);
    menuBar.setFont(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::medium));
    // The menu rules are appended because a style sheet also applies to the bar's child menus,
    // which then match context menus.
    menuBar.setStyleSheet(
        QStringLiteral("QMenuBar { background: transparent; color: %1; border-bottom: 1px solid %2; }"
                       "QMenuBar::item { background: transparent; color: %1; padding: 4px 10px; border-radius: 6px; }"
                       "QMenuBar::item:selected, QMenuBar::item:pressed { background: %3; }")
            .arg(sheetColor(text), sheetColor(toQColor(IvraGlassTokens::borderSubtle)),
                 sheetColor(toQColor(IvraGlassTokens::surface2))) +
        ivraDarkMenuStyleSheet());
}

IvraStudioWindow::IvraStudioWindow(QWidget* parent, std::optional<IvraWindowButtonLayout> buttonLayout,
                                   IvraProductPalette groundPalette)
    : QWidget(parent, Qt::Window), groundPalette_(groundPalette) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* body = new StudioBody(this);
    body_ = body;
    // The header is a child of the body, so its coordinates start below an in-window menu bar.
    header_ = new IvraHeaderBar(IvraUnifiedTitlebarMetrics::standardHeight, 14, 8, Qt::transparent, body);
    body->setHeader(header_);
    layout_->addWidget(body, 1);
    // The callback uses header_, so the header must exist before attach, which reports a first
    // measurement at once.
    observer_ = new IvraTitlebarObserver(IvraUnifiedTitlebarMode::unifiedHeader,
                                         IvraUnifiedTitlebarMetrics::fullscreenLeadingMargin,
                                         IvraUnifiedTitlebarMetrics::trafficLightGap,
                                         [this](const IvraUnifiedTitlebarMetrics& metrics) { header_->setMetrics(metrics); },
                                         this, std::move(buttonLayout));
    observer_->attach(this);
    // Works only after attach, which is what creates the overlay.
    buttons_ = ivraWindowButtonsOf(*this);
    // Presses go to whichever child lies under the pointer, so a filter on this window alone would
    // miss those near its edges.
    qApp->installEventFilter(this);
}

IvraStudioWindow::~IvraStudioWindow() { qApp->removeEventFilter(this); }

// Takes a non-null bar. A native bar is shown outside the window, so it is neither restyled nor
// given any room here.
void IvraStudioWindow::setMenuBar(QMenuBar* menuBar) {
    // Styled before its height is read below, because the font and padding change the size hint.
    if (!menuBar->isNativeMenuBar()) ivraApplyDarkMenuBarStyle(*menuBar);
    layout_->setMenuBar(menuBar);
    // The buttons float over the header: below an in-window menu bar they move down with it.
    const int top = menuBar->isNativeMenuBar() ? 0 : menuBar->sizeHint().height();
    buttons_->setBandTop(top);
    buttons_->raise();
    // Moving the band changes the buttons' distance from the window's top without resizing the
    // window, so the observer has to be told.
    observer_->reportCurrentMetrics();
}

void IvraStudioWindow::setContent(QWidget* content) {
    // Deletion waits for the event loop, so the old content may ask for its own replacement from
    // one of its handlers.
    if (content_ != nullptr) content_->deleteLater();
    content_ = content;
    content->setParent(body_);
    // Setting a new parent hides a widget, so it has to be shown again.
    content->show();
    // The cast holds because the constructor always stores a StudioBody in body_.
    static_cast<StudioBody*>(body_)->setContent(content);
    buttons_->raise();
}

// Copies only the parts that need repainting from a ground pixmap made for the whole window, so
// the gradient lines up between partial repaints.
void IvraStudioWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QPixmap ground = ivraGroundPixmap(groundPalette_, size(), layoutDirection(), ratio);
    for (const QRect& dirty : event->region()) {
        // The target is in logical units and the source in the pixmap's own pixels: at ratio 2, a
        // 100 x 50 area at (10, 20) is read from (20, 40) at 200 x 100.
        painter.drawPixmap(dirty, ground, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
    }
}

// Takes the bits of ivraResizeEdgesAt. Left and top (3) or right and bottom (12) give the falling
// diagonal, the other two corners (6 and 9) the rising one, and 0 the plain arrow.
Qt::CursorShape ivraResizeCursorShape(unsigned edges) {
    const bool horizontal = (edges & (1u | 4u)) != 0;
    const bool vertical = (edges & (2u | 8u)) != 0;
    if (horizontal && vertical) {
        const bool fallingDiagonal = ((edges & 1u) && (edges & 2u)) || ((edges & 4u) && (edges & 8u));
        return fallingDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal) return Qt::SizeHorCursor;
    if (vertical) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

bool IvraStudioWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window's own surface sees every pointer move, also over children
    // that do not track the mouse: near an edge the pointer shows the resize.
    if (event->type() == QEvent::MouseMove && watched == windowHandle() && watched != nullptr) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        unsigned edges = 0;
        // With a button held a drag is under way, and a maximised or full-screen window has no
        // edge to pull; edges then stays 0 and a resize cursor still showing is removed.
        if (mouse->buttons() == Qt::NoButton && !isMaximized() && !isFullScreen()) {
            edges = ivraResizeEdgesAt(mouse->position().x(), mouse->position().y(), width(), height(), resizeMargin);
        }
        if (edges != 0) {
            setCursor(ivraResizeCursorShape(edges));
            showsEdgeCursor_ = true;
        } else if (showsEdgeCursor_) {
            unsetCursor();
            showsEdgeCursor_ = false;
        }
    }
    // Presses near the window's edges resize it, whichever child lies there.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && !isMaximized() && !isFullScreen()) {
        auto* widget = static_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The filter sees presses in all of the application's windows. Those in a dialog have
        // another window() and pass through untouched.
        if (widget->window() == this && mouse->button() == Qt::LeftButton) {
            // The event's own position is relative to the child that was hit, so the global one is
            // mapped into this window.
            const QPointF at = mapFromGlobal(mouse->globalPosition());
            const unsigned edges = ivraResizeEdgesAt(at.x(), at.y(), width(), height(), resizeMargin);
            if (edges != 0 && windowHandle() != nullptr) {
                // Translates the bits into Qt's flags; a press in the top-left corner, edges 3,
                // becomes LeftEdge with TopEdge.
                Qt::Edges qtEdges;
                if (edges & 1u) qtEdges |= Qt::LeftEdge;
                if (edges & 2u) qtEdges |= Qt::TopEdge;
                if (edges & 4u) qtEdges |= Qt::RightEdge;
                if (edges & 8u) qtEdges |= Qt::BottomEdge;
                windowHandle()->startSystemResize(qtEdges);
                // Swallows the press, so the child at the edge does not act on it too; the
                // header's drag area would otherwise start a move.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ivra::ui
