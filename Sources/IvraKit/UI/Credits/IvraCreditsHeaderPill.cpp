/*
 * Draws a rounded button with the credit balance and keeps a popup window in step with one boolean
 * flag. Changes in the store or in the flag reach reread() through the binding; it renews label,
 * accessible name and tooltip, then lets syncPopup() compare the flag with popup_ and open or
 * close the window. However the popup gets hidden, eventFilter() lets go of it and clears the
 * flag, so both agree again. sizeHint() and paintEvent() work out the same row separately and have
 * to be changed together.
 */
#include "IvraKit/UI/Credits/IvraCreditsHeaderPill.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWalletPopover.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {

namespace {

// The insets count only in sizeHint(); paintEvent() centres the row in whatever width it is given.
constexpr qreal dotSide = 7, markSide = 11, spacing = 5, horizontalInset = 9, verticalInset = 4.5;

// Measuring and painting both take the font from here; a different one in either place would make
// the text miss its reserved width.
QFont labelFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

IvraCreditsHeaderPill::IvraCreditsHeaderPill(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor,
                                             std::optional<IvraLanguage> language, cloud::UrlOpener opener,
                                             QWidget* parent)
    : QAbstractButton(parent),
      store_(std::move(store)),
      accent_(std::move(accentColor)),
      languageOverride_(language),
      opener_(std::move(opener)),
      binding_(this, [this] { reread(); }) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // A click only flips the flag. The window itself is handled by syncPopup() during the re-read.
    connect(this, &QAbstractButton::clicked, this,
            [this] { uiState_.isPopoverPresented.set(!uiState_.isPopoverPresented.get()); });
    binding_.observe(store_->objectWillChange);
    binding_.observe(uiState_.objectWillChange);
    binding_.rereadNow();
}

IvraCreditsHeaderPill::~IvraCreditsHeaderPill() {
    if (popup_) {
        // The popup has no parent, so it must be deleted here. The filter goes first, because
        // deleting a visible widget hides it and that Hide event would run eventFilter() in the
        // middle of the delete.
        popup_->removeEventFilter(this);
        delete popup_.data();
    }
}

// With text 60 wide and 15 high: 18 + 7 + 5 + 60 = 90 wide, 106 with the warning mark, and 9 + 15
// = 24 high. Fractions round up so nothing is cut off.
QSize IvraCreditsHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(labelFont(font()));
    const bool mark = credits::pillWarningMark(store_->isSignedIn.get(), store_->profile.get(), store_->budgetWarnings(),
                                               store_->healthStatus())
                          .has_value();
    const qreal width = horizontalInset * 2 + dotSide + spacing + metrics.horizontalAdvance(text()) +
                        (mark ? spacing + markSide : 0);
    const qreal height = verticalInset * 2 + std::max(metrics.height(), markSide);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void IvraCreditsHeaderPill::reread() {
    const IvraLanguage lang = language();
    const QString label = QString::fromStdString(credits::pillLabel(store_->isSignedIn.get(), store_->profile.get(), lang));
    if (label != text()) {
        setText(label);
        updateGeometry();
    }
    ivraSetAccessibleName(this, label);
    ivraSetPlainToolTip(*this, QString::fromStdString(
        credits::pillTooltip(store_->isSignedIn.get(), store_->profile.get(), store_->budgetWarnings(), lang)));
    // Needed even when the label stayed the same: the warning mark may have come or gone, which
    // changes the width.
    updateGeometry();
    update();
    syncPopup();
}

void IvraCreditsHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto health = store_->healthStatus();
    // Half a pixel inwards, so the one-pixel border falls on whole pixels and inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.fillPath(capsule, toQColor(IvraGlassTokens::surface2));
    painter.setPen(QPen(toQColor(credits::pillBorderColor(health)), 1));
    painter.drawPath(capsule);

    const auto mark = credits::pillWarningMark(store_->isSignedIn.get(), store_->profile.get(), store_->budgetWarnings(),
                                               health);
    const QFont font = labelFont(this->font());
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal content = dotSide + spacing + textWidth + (mark ? spacing + markSide : 0);
    qreal x = area.center().x() - content / 2;
    const qreal middle = area.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(credits::healthColor(health)));
    painter.drawEllipse(QRectF(x, middle - dotSide / 2, dotSide, dotSide));
    x += dotSide + spacing;
    painter.setFont(font);
    painter.setPen(toQColor(IvraGlassTokens::textPrimary));
    // The spare pixel keeps rounding of the measured width from clipping the last letter.
    painter.drawText(QRectF(x, area.top(), textWidth + 1, area.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += textWidth + spacing;
    if (mark) ivraPaintSymbol(painter, "exclamationmark.triangle.fill", QRectF(x, middle - markSide / 2, markSide, markSide),
                              toQColor(*mark));
}

void IvraCreditsHeaderPill::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    store_->refreshIfStale(300);
}

// Does nothing when flag and popup already agree, so each re-read may call it.
void IvraCreditsHeaderPill::syncPopup() {
    const bool wanted = uiState_.isPopoverPresented.get();
    if (wanted && !popup_) {
        auto* popup = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        // A click on the pill that closes the popup must not reach the pill too and open it again.
        popup->setAttribute(Qt::WA_NoMouseReplay);
        popup->setObjectName(QStringLiteral("creditsWalletPopup"));
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(0, 0, 0, 0);
        // The wallet shows the pill's language: its fixed one, else the interface's, followed while open.
        wallet_ = new IvraCreditsWalletPopover(store_, accent_, languageOverride_, opener_);
        layout->addWidget(wallet_);
        // The size must be settled before placing, since the position below uses the popup's
        // width.
        popup->adjustSize();
        const QPoint below = mapToGlobal(QPoint(width() / 2 - popup->width() / 2, height() + 4));
        QPoint place = below;
        if (const QScreen* screen = this->screen()) {
            const QRect free = screen->availableGeometry();
            // Keeps the popup on the screen sideways: with free space from 0 to 1919 and a width
            // of 360, a wanted x of 1700 becomes 1559. The inner max keeps the upper bound from
            // falling below the lower one, which std::clamp does not allow.
            place.setX(std::clamp(below.x(), free.left(), std::max(free.left(), free.right() - popup->width())));
        }
        popup->move(place);
        // Filter and popup_ are set before show(), so that even an immediate Hide is recognised by
        // eventFilter().
        popup->installEventFilter(this);
        popup_ = popup;
        popup->show();
    } else if (!wanted && popup_) {
        // Closing sends Hide, and eventFilter() then resets popup_; do not use it after this call.
        popup_->close();
    }
}

bool IvraCreditsHeaderPill::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popup_ && event->type() == QEvent::Hide) {
        // Closed by the pill, by a click elsewhere or by the window system: the flag follows.
        popup_->removeEventFilter(this);
        // Deferred, because the popup is still delivering this very event.
        popup_->deleteLater();
        popup_ = nullptr;
        // The wallet is a child of the popup and dies with it, so the plain pointer is dropped
        // now.
        wallet_ = nullptr;
        // popup_ is already null here, so a re-read set off by the flag finds nothing left to
        // close.
        if (uiState_.isPopoverPresented.get()) uiState_.isPopoverPresented.set(false);
    }
    return QAbstractButton::eventFilter(watched, event);
}

}  // namespace ivra::ui
