/*
 * Lays out a feedback form and its receipt as widgets over one state object and keeps the two in
 * step. Edits and clicks write to state_, its change signal reaches binding_, and reread copies
 * the whole state back into the widgets. Pasting, adding files and sending are handed to the
 * feedbacksheet functions, whose results come back through the same state. The build methods
 * create the widgets reread uses, so all of them must have run before the first reread. A receipt
 * in the state decides which of the two parts is visible.
 */
#include "IvraKit/UI/Feedback/IvraFeedbackSheet.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Identity/IvraAppIdentity.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Brand/IvraBrandMark.hpp"
#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

namespace feedbacksheet {

// Each sentence is put together with the name before ivraText picks one, because the name stands
// inside the English sentence but opens the Turkish one.
std::string headerSubtitle(const std::string& appName, IvraLanguage language) {
    return ivraText("Spotted a bug in " + appName +
                        ", have a feature wish, or a new app idea? Share your email and an optional screenshot.",
                    appName +
                        " içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program fikriniz mi var? "
                        "E-postanız ve ekran görüntüsüyle bize yazın.",
                    std::nullopt, language);
}

// A name of "Notes" with short version "1.4" gives "Notes v1.4".
std::string versionText(const std::string& appName, const IvraAppVersion& version) {
    return appName + " v" + version.shortVersion;
}

std::string sendButtonTitle(bool isSubmitting, IvraLanguage language) {
    return isSubmitting ? ivraText("Sending…", "Gönderiliyor…", std::nullopt, language)
                        : ivraText("Send Feedback", "Geri Bildirimi Gönder", std::nullopt, language);
}

std::string referenceText(const std::string& referenceCode, IvraLanguage language) {
    return ivraText("Reference", "Takip Kodu", std::nullopt, language) + ": " + referenceCode;
}

// Zero and negative counts give an empty string, which reread takes as the sign to hide the label.
std::string attachmentsText(std::int64_t attachmentsCount) {
    return attachmentsCount >= 1 ? "📷 " + std::to_string(attachmentsCount) : std::string();
}

}  // namespace feedbacksheet

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The colour channels are written as 0 to 255 but alpha as a fraction of 1, so opaque white
// becomes rgba(255,255,255,1).
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}
QString rgba(const IvraColor& color) { return rgba(toQColor(color)); }

// The label has no parent yet; the layout it is added to gives it one, and with it an owner.
QLabel* makeLabel(const QFont& font, const IvraColor& color, bool wrap = false) {
    auto* label = new QLabel;
    label->setFont(font);
    // Receipts and errors quote the server and file names: never taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(rgba(color)));
    label->setWordWrap(wrap);
    // Not selectable by default; the receipt's message and reference turn selection on again after
    // this call.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// Installs the layout on owner, which must not have one already. Margins start at zero; callers
// that need padding, such as the editor panel and the thumbnails, set them afterwards.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* stack = new QVBoxLayout(owner);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

/// A symbol image at a size, in a colour.
class SymbolView : public QWidget {
public:
    SymbolView(std::string symbol, int side, QColor color) : symbol_(std::move(symbol)), color_(std::move(color)) {
        setFixedSize(side, side);
        // The symbol is decoration, so mouse events go on to whatever lies behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ivraPaintSymbol(painter, symbol_, QRectF(rect()), color_);
    }

private:
    std::string symbol_;
    QColor color_;
};

/// A plain button that is only a symbol (the close and remove buttons).
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(std::string symbol, int side, QColor color, const QString& help)
        : symbol_(std::move(symbol)), color_(std::move(color)) {
        // The widget is 4 larger than the symbol, and painting insets 2 on each side, so an 18
        // symbol sits in a 22 square and is still drawn at 18. Change the two numbers together.
        setFixedSize(side + 4, side + 4);
        setCursor(Qt::PointingHandCursor);
        ivraSetPlainToolTip(*this, help);
        ivraSetAccessibleName(this, help);
        // Reachable with Tab, but a click does not take the focus away from the field being typed
        // in.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = color_;
        // Dims a copy while pressed, so color_ keeps its full alpha for the next paint.
        if (isDown()) color.setAlphaF(color.alphaF() * 0.6F);
        ivraPaintSymbol(painter, symbol_, QRectF(rect()).adjusted(2, 2, -2, -2), color);
    }

private:
    std::string symbol_;
    QColor color_;
};

/// A rounded panel behind its children: the error row, the reference chip, a thumbnail.
class RoundedPanel : public QWidget {
public:
    // Without a stroke only the fill is painted; of the panels here, only the one around the
    // details editor passes a stroke.
    RoundedPanel(qreal radius, QColor fill, std::optional<QColor> stroke = std::nullopt)
        : radius_(radius), fill_(std::move(fill)), stroke_(std::move(stroke)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A one-pixel pen is centred on its path, so the half-pixel inset lets the outline cover
        // whole pixels and keeps it from being clipped at the widget's edge.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(stroke_ ? QPen(*stroke_, 1) : Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(shape, radius_, radius_);
    }

private:
    qreal radius_;
    QColor fill_;
    std::optional<QColor> stroke_;
};

/// One kind of feedback to choose: its symbol and title on a rounded tile.
class KindChip : public QAbstractButton {
public:
    // The title is kept as the button's text, but paintEvent draws it, so it can be measured and
    // shortened there.
    KindChip(IvraFeedbackKind kind, QColor accent, const std::string& title) : kind_(kind), accent_(std::move(accent)) {
        setCheckable(true);
        setText(q(title));
        ivraSetAccessibleName(this, q(title));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Lets a chip shrink below the width of its title; the painting then ends the title with
        // an ellipsis instead of forcing the grid wider.
        setMinimumWidth(10);
    }
    IvraFeedbackKind kind() const { return kind_; }

    QSize sizeHint() const override {
        // Measured in the selected, heavier font, so choosing a chip does not change its size. The
        // width adds padding 10, symbol 13, gap 8, the text and padding 10: a title 80 wide asks
        // for 121.
        const QFontMetrics metrics(titleFont(true));
        return {10 + 13 + 8 + metrics.horizontalAdvance(text()) + 10, std::max(13, metrics.height()) + 16};
    }
    QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(selected ? withAlpha(accent_, 0.85) : toQColor(IvraGlassTokens::borderSubtle), 1));
        painter.setBrush(toQColor(selected ? IvraGlassTokens::surface3 : IvraGlassTokens::surface1));
        painter.drawRoundedRect(shape, 10, 10);
        // Content from the leading edge: the right in a right-to-left sheet.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // In a chip 200 wide, the right-to-left symbol starts at 177 and the text runs from 10 to
        // 169, which leaves the same gap of 8 as in the left-to-right layout, where the text
        // starts at 31.
        const qreal symbolX = rtl ? width() - 10 - 13 : 10;
        ivraPaintSymbol(painter, symbolName(kind_), QRectF(symbolX, (height() - 13) / 2.0, 13, 13),
                        selected ? accent_ : toQColor(IvraGlassTokens::textSecondary));
        // The font has to be set before the text is shortened, because the metrics below are taken
        // from the painter.
        painter.setFont(titleFont(selected));
        // rgb() drops the alpha, so the title is painted opaque whatever alpha the token carries.
        painter.setPen(toQColor(IvraGlassTokens::textPrimary).rgb());
        const QRectF textRect = rtl ? QRectF(10, 0, width() - 10 - 13 - 8 - 10, height())
                                    : QRectF(10 + 13 + 8, 0, width() - 10 - 13 - 8 - 10, height());
        const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textRect.width()));
        painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), shown);
    }

private:
    QFont titleFont(bool selected) const {
        return ivraFont(IvraTextStyle::caption, selected ? IvraFontWeight::semibold : IvraFontWeight::medium);
    }
    IvraFeedbackKind kind_;
    QColor accent_;
};

/// The accent-filled button of the footer and the receipt (Send, Done): its
/// label row (a spinner may stand before the text) decides its size.
class AccentButton : public QPushButton {
public:
    // The button's own text stays empty; what is seen is a label inside its layout, which allows a
    // spinner to stand beside it. Callers therefore use setLabel rather than setText.
    explicit AccentButton(const QColor& accent, bool withSpinner) {
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QPushButton{background:%1;border:1px solid %2;border-radius:7px;color:white;}"
                                     "QPushButton:pressed{background:%3;}"
                                     "QPushButton:disabled{background:%4;border-color:%4;}")
                          .arg(rgba(accent), rgba(withAlpha(accent.lighter(130), 0.9)), rgba(accent.darker(120)),
                               rgba(withAlpha(accent, 0.45))));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 7, 14, 7);
        row->setSpacing(6);
        row->addStretch(1);
        if (withSpinner) {
            spinner_ = new IvraSpinner(IvraSpinnerSize::mini);
            spinner_->setColor(Qt::white);
            spinner_->setObjectName(QStringLiteral("sendSpinner"));
            row->addWidget(spinner_);
        }
        label_ = new QLabel;
        label_->setFont(ivraFont(IvraTextStyle::callout, IvraFontWeight::semibold));
        label_->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
        // Clicks on the text have to reach the button behind the label.
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label_);
        row->addStretch(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setLabel(const QString& text) {
        label_->setText(text);
        // Needed because the button has no text of its own from which an accessible name could be
        // taken.
        ivraSetAccessibleName(this, text);
        // The size hint comes from the label row, so the surrounding layout must be told when the
        // text changes, for instance between the send and sending titles.
        updateGeometry();
    }
    // Null for a button made without a spinner, as the receipt's is.
    IvraSpinner* spinner() const { return spinner_; }
    // The inherited hint would measure the button's empty text; the row knows the real size.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    IvraSpinner* spinner_ = nullptr;
    QLabel* label_ = nullptr;
};

QString fieldStyle() {
    return QStringLiteral("QLineEdit{color:%1;background:%2;border:1px solid %3;border-radius:6px;padding:5px 8px;}"
                          "QLineEdit:focus{border-color:%4;}")
        .arg(rgba(IvraGlassTokens::textPrimary), rgba(IvraGlassTokens::surface2), rgba(IvraGlassTokens::borderSubtle),
             rgba(IvraGlassTokens::borderStrong));
}

// The style sheets used here name no placeholder colour, so it is set through the palette.
void setPlaceholderColour(QWidget* field) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, toQColor(IvraGlassTokens::textMuted));
    palette.setColor(QPalette::Text, toQColor(IvraGlassTokens::textPrimary));
    field->setPalette(palette);
}

/// The details editor: 105 points high unless the sheet gives it more room.
class DetailsEditor : public QPlainTextEdit {
public:
    // The frame is added on top of the 105; the sheet's editor has no frame, so its hint is
    // exactly 105 high.
    QSize sizeHint() const override { return {256, 105 + 2 * frameWidth()}; }
};

/// The thumbnail's picture: the screenshot scaled to fill 112 × 68 and cut to
/// rounded corners; none for bytes that do not decode (only the size row shows).
QPixmap thumbnailPicture(const IvraFeedbackScreenshot& screenshot, qreal ratio) {
    // Bytes that fail the screenshot check are turned away before any decoding is tried.
    if (feedbacksheet::checkScreenshotData(screenshot.data) != feedbacksheet::ScreenshotCheck::accepted) return {};
    // Wraps the screenshot's bytes without copying them. That holds because the decoding ends
    // within this call, while the caller's screenshot still exists.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(screenshot.data.data()),
                                               static_cast<qsizetype>(screenshot.data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader takes its limit in megabytes, at 4 bytes a pixel. The division rounds down and
    // the added 1 makes up for it: 10 million pixels would give 38 + 1 = 39.
    reader.setAllocationLimit(static_cast<int>(feedbacksheet::maxScreenshotPixels * 4 / (1024 * 1024)) + 1);
    const QImage image = reader.read();
    if (image.isNull()) return {};
    // Real pixels, so a ratio of 2 gives a picture of 224 × 136.
    const QSize frame = QSize(112, 68) * ratio;
    // Scales until both sides cover the frame; the overhang is cut equally at both ends. At ratio
    // 1 a 1600 × 800 screenshot becomes 136 × 68 and is drawn at x = -12.
    const QImage filled = image.scaled(frame, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap picture(frame);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(), QSizeF(frame)), 8 * ratio, 8 * ratio);
    painter.setClipPath(clip);
    painter.drawImage(QPointF((frame.width() - filled.width()) / 2.0, (frame.height() - filled.height()) / 2.0), filled);
    painter.end();
    // Set only after painting: with the ratio in place earlier, the painter would count in logical
    // units and the coordinates above, which are real pixels, would be too large.
    picture.setDevicePixelRatio(ratio);
    return picture;
}

}  // namespace

// An empty onClose leaves out the close button, the Done button and the Escape shortcut. Empty
// functions in services for the clipboard, the file dialog and the browser, or no main queue,
// select the built-in behaviour. The body builds everything first and connects to the state last.
IvraFeedbackSheet::IvraFeedbackSheet(std::string appName, IvraAppVersion version, IvraProductPalette palette,
                                     IvraLanguage language, std::optional<std::string> baseURL,
                                     std::function<void()> onClose, QWidget* parent, IvraFeedbackSheetServices services)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      palette_(palette),
      language_(language),
      baseURL_(std::move(baseURL)),
      onClose_(std::move(onClose)),
      services_(std::move(services)),
      binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("feedbackSheet"));
    setMinimumSize(560, 540);
    setLayoutDirection(language_.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);

    auto* outer = column(this, 0);
    auto* ground = new IvraGroundBackground(palette_);
    outer->addWidget(ground);
    auto* groundStack = column(ground, 0);
    scroll_ = new QScrollArea;
    // The content follows the viewport's width, so no horizontal bar is needed; its height is held
    // up by the minimum that fitContent sets.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(
        QStringLiteral("QScrollArea{background:transparent;border:none;}"
                       "QScrollBar:vertical{background:transparent;width:10px;margin:4px 2px;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:30px;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
            .arg(rgba(IvraGlassTokens::borderStrong)));
    // The scroll area, its viewport and the content stay unfilled so that the ground shows
    // through.
    scroll_->viewport()->setAutoFillBackground(false);
    groundStack->addWidget(scroll_);

    content_ = new QWidget;
    content_->setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    stack->addWidget(buildHeader());

    // The form is one widget, so reread can swap it for the receipt card as a whole while the
    // header stays.
    form_ = new QWidget;
    auto* formStack = column(form_, 14);
    formStack->addWidget(buildKindCard());
    formStack->addWidget(buildContactCard());
    formStack->addWidget(buildScreenshotCard());
    formStack->addWidget(buildErrorRow());
    formStack->addWidget(buildFooter());
    stack->addWidget(form_);
    stack->addWidget(buildReceiptCard());
    // Takes up spare height, so the cards stay at the top in a tall window.
    stack->addStretch(1);
    // The content's layout must exist before the scroll area receives the widget.
    scroll_->setWidget(content_);
    // Has to come after setWidget, which turns automatic filling on for the widget it is given.
    content_->setAutoFillBackground(false);
    // Resizes of the viewport now reach eventFilter; content_ and its layout already exist by
    // then, as fitContent needs.
    scroll_->viewport()->installEventFilter(this);

    if (onClose_) {
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Escape closes the sheet only while the focus is in it or in one of its children, not
        // from elsewhere in the window.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] { onClose_(); });
    }

    // Runs once the widgets are in the tree, because findChildren finds only those already
    // parented under the sheet.
    if (language_.isRTL()) alignForRightToLeft();
    binding_.observe(state_->objectWillChange);
    // Fills the widgets from the initial state; without this first pass the form and the empty
    // receipt would both show until something changed.
    binding_.rereadNow();
}

void IvraFeedbackSheet::alignForRightToLeft() {
    // Texts start at the right edge whatever script they are in: a text in
    // Latin letters (the English stand-in, an address) would otherwise keep to
    // the left inside a mirrored sheet.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignAbsolute;
    // The absolute flag keeps Qt from swapping right for left in a right-to-left widget. Each
    // label keeps its own vertical alignment.
    for (auto* label : findChildren<QLabel*>()) label->setAlignment(right | (label->alignment() & Qt::AlignVertical_Mask));
    for (auto* field : findChildren<QLineEdit*>()) field->setAlignment(right | Qt::AlignVCenter);
    // The plain text editor has no alignment setter, so it goes through the document's default
    // option. The automatic direction lets a paragraph follow its own script while it still starts
    // at the right.
    QTextOption option = messageEditor_->document()->defaultTextOption();
    option.setAlignment(right);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    messageEditor_->document()->setDefaultTextOption(option);
}

IvraFeedbackSheet::~IvraFeedbackSheet() = default;

// Texts that are set while building use this once, so they keep the language the sheet was made
// with.
std::string IvraFeedbackSheet::t(std::string_view en, std::string_view tr) const {
    return ivraText(en, tr, std::nullopt, language_);
}

QWidget* IvraFeedbackSheet::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // A name that matches no known identity falls back to the mark of the running app.
    const auto identity = IvraAppIdentity::resolve(appName_);
    auto* mark = new IvraBrandMark(28, identity ? IvraBrandMarkStyle::app(*identity) : IvraBrandMarkStyle::currentApp());
    mark->setObjectName(QStringLiteral("feedbackEmblem"));
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = makeLabel(ivraFont(16, IvraFontWeight::bold), IvraColor{1, 1, 1, 1}, true);
    title->setObjectName(QStringLiteral("feedbackTitle"));
    title->setText(q(t("We continuously improve our programs by listening to you",
                       "Sizi dinleyerek programlarımızı sürekli geliştiriyoruz")));
    auto* subtitle = makeLabel(ivraFont(IvraTextStyle::caption), IvraGlassTokens::textSecondary, true);
    subtitle->setObjectName(QStringLiteral("feedbackSubtitle"));
    subtitle->setText(q(feedbacksheet::headerSubtitle(appName_, language_)));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The stretch gives the texts all the width the mark and the close button leave, which is what
    // the title and subtitle wrap to.
    row->addLayout(texts, 1);
    // The button calls onClose_ directly, so it exists only when there is something to call.
    if (onClose_) {
        auto* close = new SymbolButton("xmark.circle.fill", 18, toQColor(IvraGlassTokens::textSecondary),
                                       q(t("Close", "Kapat")));
        close->setObjectName(QStringLiteral("feedbackCloseButton"));
        connect(close, &QAbstractButton::clicked, this, [this] { onClose_(); });
        row->addWidget(close, 0, Qt::AlignTop);
    }
    return header;
}

QWidget* IvraFeedbackSheet::buildKindCard() {
    auto* body = new QWidget;
    auto* stack = column(body, 10);
    auto* label = makeLabel(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold), IvraGlassTokens::textSecondary);
    label->setText(q(t("What is this about?", "Konu türü")));
    stack->addWidget(label);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const QColor accent = toQColor(palette_.accentColor());
    int index = 0;
    for (const IvraFeedbackKind kind : allIvraFeedbackKinds) {
        auto* chip = new KindChip(kind, accent, title(kind, language_));
        chip->setObjectName(q("kindChip/" + std::string(rawValue(kind))));
        // The kind is captured by value because the connection outlives the loop. The click only
        // changes the state.
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { state_->kind.set(kind); });
        // Two columns filled row by row: the chip with index 3 goes to row 1, column 1, and index
        // 4 starts row 2.
        grid->addWidget(chip, index / 2, index % 2);
        // Plain pointers for reread to go through; the chips themselves belong to the widget tree.
        kindChips_.push_back(chip);
        ++index;
    }
    stack->addLayout(grid);
    return new IvraGlassCard(14, 14, body);
}

QWidget* IvraFeedbackSheet::buildContactCard() {
    auto* body = new QWidget;
    auto* stack = column(body, 12);
    const QFont labelFont = ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold);
    // Stacks a caption over an input and returns the holder, so that the four inputs share one
    // spacing and caption style. Captures by reference, which is fine as it is called only within
    // this method.
    auto fieldColumn = [&](const std::string& labelText, QWidget* input) {
        auto* holder = new QWidget;
        auto* inner = column(holder, 4);
        auto* label = makeLabel(labelFont, IvraGlassTokens::textSecondary);
        label->setText(q(labelText));
        label->setBuddy(input);
        inner->addWidget(label);
        inner->addWidget(input);
        return holder;
    };
    auto lineField = [&](const QString& name, const std::string& placeholder, const std::string& accessible) {
        auto* field = new QLineEdit;
        field->setObjectName(name);
        field->setPlaceholderText(q(placeholder));
        // The caption is used as the accessible name, since the placeholder is only an example and
        // disappears once something is typed.
        ivraSetAccessibleName(field, q(accessible));
        field->setFont(ivraFont(12.5));
        field->setStyleSheet(fieldStyle());
        setPlaceholderColour(field);
        return field;
    };
    const std::string emailLabel = t("Your Email *", "E-posta Adresiniz *");
    const std::string nameLabel = t("Name (optional)", "Adınız (opsiyonel)");
    const std::string subjectLabel = t("Short Title *", "Kısa Başlık *");
    const std::string detailsLabel = t("Details *", "Detaylar / Fikriniz *");
    emailField_ = lineField(QStringLiteral("feedbackEmailField"), t("you@example.com", "adiniz@ornek.com"), emailLabel);
    nameField_ = lineField(QStringLiteral("feedbackNameField"), t("Optional", "Opsiyonel"), nameLabel);
    subjectField_ =
        lineField(QStringLiteral("feedbackSubjectField"), t("Summarize in one line…", "Konuyu tek cümlede özetleyin…"),
                  subjectLabel);
    auto* contactRow = new QHBoxLayout;
    contactRow->setSpacing(10);
    contactRow->addWidget(fieldColumn(emailLabel, emailField_), 1);
    contactRow->addWidget(fieldColumn(nameLabel, nameField_), 1);
    stack->addLayout(contactRow);
    stack->addWidget(fieldColumn(subjectLabel, subjectField_));

    // The panel paints the background and outline of the editor, which is itself transparent and
    // frameless; the margins of 6 keep the text off the rounded edge.
    auto* editorPanel = new RoundedPanel(8, toQColor(IvraGlassTokens::surface1), toQColor(IvraGlassTokens::borderSubtle));
    auto* editorLayout = column(editorPanel, 0);
    editorLayout->setContentsMargins(6, 6, 6, 6);
    messageEditor_ = new DetailsEditor;
    messageEditor_->setObjectName(QStringLiteral("feedbackMessageEditor"));
    ivraSetAccessibleName(messageEditor_, q(detailsLabel));
    messageEditor_->setFont(ivraFont(13));
    messageEditor_->setMinimumHeight(105);
    messageEditor_->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of being typed into the message.
    messageEditor_->setTabChangesFocus(true);
    messageEditor_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;color:%1;border:none;}")
                                      .arg(rgba(IvraGlassTokens::textPrimary)));
    messageEditor_->viewport()->setAutoFillBackground(false);
    setPlaceholderColour(messageEditor_);
    editorLayout->addWidget(messageEditor_);
    stack->addWidget(fieldColumn(detailsLabel, editorPanel));

    // Every keystroke goes to the state at once; the re-read writes back only what differs.
    connect(emailField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->email.set(text.toStdString()); });
    connect(nameField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->senderName.set(text.toStdString()); });
    connect(subjectField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->subject.set(text.toStdString()); });
    // The plain text editor offers only textChanged, which also fires when reread sets the text.
    // Comparing with the state first stops that from going round in a circle.
    connect(messageEditor_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = messageEditor_->toPlainText().toStdString();
        if (text != state_->message.get()) state_->message.set(text);
    });
    return new IvraGlassCard(14, 14, body);
}

QWidget* IvraFeedbackSheet::buildScreenshotCard() {
    auto* body = new QWidget;
    auto* stack = column(body, 10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(new SymbolView("photo.on.rectangle.angled", 13, Qt::white));
    auto* title = makeLabel(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold), IvraColor{1, 1, 1, 1}, true);
    title->setText(q(t("Screenshots (optional, up to 5)", "Ekran Görüntüleri (opsiyonel, en fazla 5)")));
    titleRow->addWidget(title, 1);
    auto* paste = new IvraLabelButton(IvraButtonKind::glass, "doc.on.clipboard", q(t("Paste Clipboard", "Panodan Yapıştır")));
    paste->setObjectName(QStringLiteral("pasteClipboardButton"));
    paste->setLabelFont(ivraFont(IvraTextStyle::caption));
    auto* choose = new IvraLabelButton(IvraButtonKind::glass, "plus.circle", q(t("Choose Image…", "Görsel Seç…")));
    choose->setObjectName(QStringLiteral("chooseImageButton"));
    choose->setLabelFont(ivraFont(IvraTextStyle::caption));
    titleRow->addWidget(paste);
    titleRow->addWidget(choose);
    stack->addLayout(titleRow);
    // Both buttons only start the work; new screenshots and messages appear through the state.
    connect(paste, &QAbstractButton::clicked, this, [this] { pasteFromClipboard(); });
    connect(choose, &QAbstractButton::clicked, this, [this] { pickScreenshotsFromDisk(); });

    statusHint_ = makeLabel(ivraFont(IvraTextStyle::caption2), IvraGlassTokens::textSecondary, true);
    statusHint_->setObjectName(QStringLiteral("feedbackStatusHint"));
    stack->addWidget(statusHint_);

    // Neither scroll bar is shown, and rebuildThumbnails fixes the height to that of the tallest
    // tile.
    thumbnailStrip_ = new QScrollArea;
    thumbnailStrip_->setObjectName(QStringLiteral("thumbnailStrip"));
    thumbnailStrip_->setFrameShape(QFrame::NoFrame);
    thumbnailStrip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnailStrip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnailStrip_->setWidgetResizable(true);
    thumbnailStrip_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
    thumbnailStrip_->viewport()->setAutoFillBackground(false);
    thumbnailStrip_->viewport()->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("thumbnailRow"));
    // Limited to the strip by its object name, because a bare rule would be inherited by the tiles
    // inside it.
    strip->setStyleSheet(QStringLiteral("QWidget#thumbnailRow{background:transparent;}"));
    thumbnailRow_ = new QHBoxLayout(strip);
    thumbnailRow_->setContentsMargins(0, 0, 0, 0);
    thumbnailRow_->setSpacing(10);
    // This stretch stays the last item for good: rebuildThumbnails inserts tiles before it and,
    // when clearing, stops once it is the only item left.
    thumbnailRow_->addStretch(1);
    thumbnailStrip_->setWidget(strip);
    stack->addWidget(thumbnailStrip_);
    return new IvraGlassCard(14, 14, body);
}

// The row is always built; reread sets its text and shows it only while the state holds an error.
QWidget* IvraFeedbackSheet::buildErrorRow() {
    errorRow_ = new RoundedPanel(10, withAlpha(toQColor(IvraGlassTokens::danger), 0.22));
    errorRow_->setObjectName(QStringLiteral("feedbackErrorRow"));
    auto* row = new QHBoxLayout(errorRow_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    row->addWidget(new SymbolView("exclamationmark.triangle.fill", 12, toQColor(IvraGlassTokens::warning)), 0,
                   Qt::AlignVCenter);
    errorText_ = makeLabel(ivraFont(IvraTextStyle::caption), IvraColor{1, 1, 1, 1}, true);
    errorText_->setObjectName(QStringLiteral("feedbackErrorText"));
    row->addWidget(errorText_, 1);
    return errorRow_;
}

QWidget* IvraFeedbackSheet::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* browser = new IvraLabelButton(IvraButtonKind::glass, "safari", q(t("Open in Browser", "Tarayıcıda Aç")));
    browser->setObjectName(QStringLiteral("openInBrowserButton"));
    browser->setLabelFont(ivraFont(IvraTextStyle::caption));
    connect(browser, &QAbstractButton::clicked, this, [this] { openInBrowser(); });
    row->addWidget(browser);
    row->addStretch(1);
    auto* versionLabel =
        makeLabel(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption2).pixelSize, IvraFontWeight::regular, true),
                  IvraGlassTokens::textMuted);
    versionLabel->setObjectName(QStringLiteral("feedbackVersionText"));
    versionLabel->setText(q(feedbacksheet::versionText(appName_, version_)));
    row->addWidget(versionLabel);
    auto* send = new AccentButton(toQColor(palette_.accentColor()), true);
    send->setObjectName(QStringLiteral("sendFeedbackButton"));
    // The member has the base type, but reread casts it back to AccentButton to set the label, so
    // nothing else may be stored here.
    sendButton_ = send;
    // Kept so that reread can show the spinner only during a submission.
    sendSpinner_ = send->spinner();
    connect(sendButton_, &QPushButton::clicked, this, [this] { submitFeedback(); });
    row->addWidget(sendButton_);
    return footer;
}

// Built once with empty labels, which reread fills when a receipt arrives. The same card serves
// later submissions too.
QWidget* IvraFeedbackSheet::buildReceiptCard() {
    auto* body = new QWidget;
    auto* stack = column(body, 12);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView("checkmark.seal.fill", 22, toQColor(IvraGlassTokens::success)));
    auto* title = makeLabel(ivraFont(IvraTextStyle::headline), IvraColor{1, 1, 1, 1}, true);
    title->setText(q(t("Thank you for sharing!", "Zaman ayırıp yazdığınız için teşekkürler!")));
    titleRow->addWidget(title, 1);
    stack->addLayout(titleRow);
    receiptMessage_ = makeLabel(ivraFont(IvraTextStyle::callout), IvraGlassTokens::textSecondary, true);
    receiptMessage_->setObjectName(QStringLiteral("receiptMessage"));
    receiptMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(receiptMessage_);

    auto* referenceRow = new QHBoxLayout;
    referenceRow->setSpacing(10);
    auto* chip = new RoundedPanel(8, toQColor(IvraGlassTokens::surface2));
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(10, 5, 10, 5);
    referenceChip_ = makeLabel(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption).pixelSize, IvraFontWeight::bold, true),
                               IvraGlassTokens::textPrimary);
    referenceChip_->setObjectName(QStringLiteral("receiptReference"));
    // The reference is what the user quotes when writing back: it can be selected and copied.
    referenceChip_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chipRow->addWidget(referenceChip_);
    referenceRow->addWidget(chip);
    attachmentsLabel_ = makeLabel(ivraFont(IvraTextStyle::caption), IvraGlassTokens::textSecondary);
    attachmentsLabel_->setObjectName(QStringLiteral("receiptAttachments"));
    referenceRow->addWidget(attachmentsLabel_);
    referenceRow->addStretch(1);
    stack->addLayout(referenceRow);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    auto* another = new IvraLabelButton(IvraButtonKind::glass, "", q(t("Send Another Note", "Yeni Bildirim Gönder")));
    another->setObjectName(QStringLiteral("sendAnotherNoteButton"));
    another->setLabelFont(ivraFont(IvraTextStyle::caption));
    // Only the state is changed here; the form returns when reread finds no receipt in it.
    connect(another, &QAbstractButton::clicked, this, [this] { feedbacksheet::sendAnotherNote(*state_); });
    buttons->addWidget(another);
    buttons->addStretch(1);
    if (onClose_) {
        auto* done = new AccentButton(toQColor(palette_.accentColor()), false);
        done->setObjectName(QStringLiteral("receiptDoneButton"));
        // A fixed label, unlike the send button's, which reread sets again on each pass.
        done->setLabel(q(t("Done", "Tamam")));
        connect(done, &QPushButton::clicked, this, [this] { onClose_(); });
        buttons->addWidget(done);
    }
    stack->addLayout(buttons);
    receiptCard_ = new IvraGlassCard(20, 14, body);
    receiptCard_->setObjectName(QStringLiteral("receiptCard"));
    return receiptCard_;
}

// Takes one of two routes: a clipboard reader from the services is used directly in this call,
// while the built-in route takes the picture here and leaves the conversion to run in the
// background.
void IvraFeedbackSheet::pasteFromClipboard() {
    if (services_.readClipboard) {
        feedbacksheet::pasteFromClipboard(*state_, language_, services_.readClipboard);
        return;
    }
    // The running flag is tested first, so a second click during a conversion does not reach
    // beginPaste and leaves the state as it is.
    if (*pasting_ || !feedbacksheet::beginPaste(*state_)) return;
    // Taken here, in the click handler, because the GUI clipboard may be used only from the main
    // thread; only the returned conversion goes to the background.
    feedbacksheet::ClipboardConversion conversion = feedbacksheet::takeClipboardPicture();
    if (!conversion) {
        // With nothing to convert, the paste that beginPaste opened is finished at once with an
        // empty result, and the running flag stays unset.
        feedbacksheet::finishPaste(*state_, language_, {});
        return;
    }
    *pasting_ = true;
    // The completion callback holds its own copy of the flag's pointer and not the sheet, so it
    // does not touch the sheet if that has been closed before the conversion ends.
    feedbacksheet::pasteInBackground(state_, language_, std::move(conversion),
                                     services_.mainQueue ? services_.mainQueue : MainQueue::shared(),
                                     services_.background, [pasting = pasting_] { *pasting = false; });
}

void IvraFeedbackSheet::pickScreenshotsFromDisk() {
    // An earlier error goes away as soon as the dialog is asked for, even if the user then
    // cancels.
    state_->errorMessage.set(std::nullopt);
    std::vector<std::filesystem::path> files;
    if (services_.chooseFiles) {
        files = services_.chooseFiles(this);
    } else {
        // Extensions are listed in lower and upper case because name filters are case-sensitive on
        // some platforms.
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QString(), QString(),
            QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif *.PNG *.JPG *.JPEG *.WEBP *.GIF)"));
        for (const QString& file : chosen) files.emplace_back(file.toStdString());
    }
    // Cancelling gives an empty list and adds nothing.
    if (files.empty()) return;
    feedbacksheet::addScreenshotFiles(*state_, files);
}

void IvraFeedbackSheet::submitFeedback() {
    // The button is disabled only by reread; testing the state here also stops a call that arrives
    // before that.
    if (state_->isSubmitting.get()) return;
    // Reads the form from the state, not from the widgets, which works because each edit has
    // already been stored there.
    auto submission = feedbacksheet::beginSubmission(*state_, appName_, version_.shortVersion, language_, baseURL_);
    // The background work is given the state and not the sheet; its outcome shows when the changed
    // state leads to a reread.
    feedbacksheet::submitInBackground(state_, std::move(submission), services_.session,
                                      services_.mainQueue ? services_.mainQueue : MainQueue::shared());
}

void IvraFeedbackSheet::openInBrowser() {
    // The kind is read at the moment of the click, so the page opened matches the chip chosen
    // last.
    if (services_.openInBrowser) {
        services_.openInBrowser(appName_, version_, state_->kind.get(), language_, baseURL_);
    } else {
        IvraFeedbackService::openInBrowser(appName_, version_, state_->kind.get(), language_, baseURL_);
    }
}

bool IvraFeedbackSheet::eventFilter(QObject* watched, QEvent* event) {
    // Only the viewport's resizes matter, since its width decides how texts wrap. The event is not
    // consumed, so the viewport still handles it.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitContent();
    return QWidget::eventFilter(watched, event);
}

// Called when the viewport is resized and at the end of each reread, the two moments when the
// needed height can change.
void IvraFeedbackSheet::fitContent() {
    // The scroll area would squeeze the content into its window (wrapped texts
    // make its smallest size a guess); the content keeps the height its width
    // needs, and the scroll area scrolls instead.
    QLayout* layout = content_->layout();
    const int width = scroll_->viewport()->width();
    // Wrapped labels need more height in a narrow window, so the height is asked for at the
    // current width. If the content needs 700 in a viewport 540 high, it stays 700 and 160 of it
    // is scrolled.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // The layout's own minimum is the floor, in case the computed height comes out lower.
    content_->setMinimumHeight(std::max(height, layout->totalMinimumSize().height()));
}

QSize IvraFeedbackSheet::sizeHint() const {
    // Everything at once when there is room: the scroll area is for smaller windows.
    const int width = std::max(minimumWidth(), content_->sizeHint().width());
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
    return {width, std::max(minimumHeight(), height)};
}

// Copies the whole state into the widgets whichever part changed, so it may run any number of
// times and must not itself start a new change. It runs for every keystroke, hence the comparisons
// for the text fields and the early return in rebuildThumbnails.
void IvraFeedbackSheet::reread() {
    const IvraFeedbackSheetState& state = *state_;
    const bool showsReceipt = state.receipt->has_value();
    // Exactly one of the two is visible, decided by the receipt alone.
    form_->setVisible(!showsReceipt);
    receiptCard_->setVisible(showsReceipt);

    for (QAbstractButton* chip : kindChips_) {
        // The cast holds because buildKindCard puts nothing but KindChip objects into the list.
        chip->setChecked(static_cast<KindChip*>(chip)->kind() == state.kind.get());
    }
    // Setting the same text again would move the cursor to the end while the user is typing in the
    // middle.
    setTextIfDifferent(emailField_, q(state.email.get()));
    setTextIfDifferent(nameField_, q(state.senderName.get()));
    setTextIfDifferent(subjectField_, q(state.subject.get()));
    setTextIfDifferent(messageEditor_, q(state.message.get()));

    statusHint_->setVisible(state.statusHint->has_value());
    // An absent hint clears the label too, so no old text is left in it while it is hidden.
    statusHint_->setText(q(state.statusHint->value_or("")));
    rebuildThumbnails();
    // Hidden when empty, so the card keeps no gap for it.
    thumbnailStrip_->setVisible(!state.screenshots->empty());

    errorRow_->setVisible(state.errorMessage->has_value());
    errorText_->setText(q(state.errorMessage->value_or("")));

    const std::string sendTitle = feedbacksheet::sendButtonTitle(state.isSubmitting.get(), language_);
    // The label is set before the spinner's visibility changes; both alter the width of the
    // button, which its layout row works out.
    static_cast<AccentButton*>(sendButton_)->setLabel(q(sendTitle));
    sendButton_->setEnabled(!state.isSubmitting.get());
    sendSpinner_->setVisible(state.isSubmitting.get());

    if (showsReceipt) {
        // The first star reads the state's value and the second opens the optional, which is valid
        // only inside this branch.
        const IvraFeedbackReceipt& receipt = **state.receipt;
        receiptMessage_->setText(q(receipt.message));
        referenceChip_->setText(q(feedbacksheet::referenceText(receipt.referenceCode, language_)));
        const std::string attachments = feedbacksheet::attachmentsText(receipt.attachmentsCount);
        attachmentsLabel_->setText(q(attachments));
        attachmentsLabel_->setVisible(!attachments.empty());
    }
    // Comes last, because the visibility and the texts set above decide the height the content
    // needs; updateGeometry then tells the parent about the new size hint.
    fitContent();
    updateGeometry();
}

// Rebuilds all tiles or none. Unchanged ids in the same order mean an early return, which spares
// decoding every screenshot at each keystroke. The ids are all it compares, so a screenshot whose
// bytes change must come with a new id to be redrawn.
void IvraFeedbackSheet::rebuildThumbnails() {
    std::vector<Uuid> ids;
    for (const auto& screenshot : state_->screenshots.get()) ids.push_back(screenshot.id);
    if (ids == shownThumbnails_) return;
    shownThumbnails_ = ids;
    while (thumbnailRow_->count() > 1) {
        // takeAt hands over the layout item but not its widget, so the two are disposed of
        // separately.
        QLayoutItem* item = thumbnailRow_->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old tile is hidden and detached now;
            // otherwise it would stay visible in the strip among the new ones.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();  // its own remove button may be the click in progress
        }
        delete item;
    }
    // Read at each rebuild, so the pictures are sharp for the screen the sheet is on at that time.
    const qreal ratio = devicePixelRatioF();
    int index = 0;
    int tallest = 0;
    for (const auto& screenshot : state_->screenshots.get()) {
        auto* tile = new RoundedPanel(10, toQColor(IvraGlassTokens::surface1));
        tile->setObjectName(q("thumbnail/" + screenshot.id.string()));
        // The picture's width of 112 plus the margins of 6 on both sides.
        tile->setFixedWidth(124);
        auto* tileStack = column(tile, 4);
        tileStack->setContentsMargins(6, 6, 6, 6);
        const QPixmap picture = thumbnailPicture(screenshot, ratio);
        // Without a picture the tile holds only the size and the remove button, so the screenshot
        // can still be taken out.
        if (!picture.isNull()) {
            auto* image = new QLabel;
            image->setObjectName(QStringLiteral("thumbnailImage"));
            image->setFixedSize(112, 68);
            image->setPixmap(picture);
            image->setStyleSheet(QStringLiteral("background:transparent;"));
            tileStack->addWidget(image);
        }
        auto* sizeRow = new QHBoxLayout;
        sizeRow->setSpacing(4);
        auto* size = makeLabel(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption2).pixelSize, IvraFontWeight::regular, true),
                               IvraGlassTokens::textMuted);
        size->setText(q(screenshot.formattedSize()));
        sizeRow->addWidget(size);
        sizeRow->addStretch(1);
        auto* remove = new SymbolButton("xmark.circle.fill", 12, toQColor(IvraGlassTokens::danger),
                                        q(t("Remove", "Kaldır") + " " + screenshot.filename));
        remove->setObjectName(QStringLiteral("removeScreenshotButton"));
        // Copied because the connection outlives the loop. The id is used instead of the position,
        // which shifts as other screenshots are removed.
        const Uuid id = screenshot.id;
        connect(remove, &QAbstractButton::clicked, this, [this, id] { feedbacksheet::removeScreenshot(*state_, id); });
        sizeRow->addWidget(remove);
        tileStack->addLayout(sizeRow);
        // Counting up from 0 keeps the order of the state and places every tile before the
        // trailing stretch.
        thumbnailRow_->insertWidget(index++, tile);
        tallest = std::max(tallest, tile->sizeHint().height());
    }
    // The strip has no vertical bar, so it must be as high as the tallest tile. With no
    // screenshots this is 0, and reread hides the strip.
    thumbnailStrip_->setFixedHeight(tallest);
}

}  // namespace ivra::ui
