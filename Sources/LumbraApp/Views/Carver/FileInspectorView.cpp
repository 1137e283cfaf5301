/*
 * Fills a fixed-width column that shows one inspected file and offers to copy, repair or recover
 * it. The widgets are built once without captions; after that, a change in an observed view model
 * value leads to reread(), which brings the whole column in line with the model. Clicks go the
 * other way: they write to the model or call it, and the column changes when the model's values
 * do. The large preview is a separate window, matched to the model at the end of each reread.
 * Several steps compare with what is shown now and skip equal content, so a reread can run often
 * without resetting the text boxes or decoding the picture again.
 */
#include "LumbraApp/Views/Carver/FileInspectorView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/FullPreviewWindow.hpp"
#include "LumbraApp/Views/Carver/InspectorPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueGlassControls.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

// The label belongs to `parent`; callers keep the plain pointer only to change the text later.
QLabel* textLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    // Names, paths and metadata come from disk: never taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(color)));
    return label;
}

// `side` is in layout points. A pixel ratio of 2 makes Qt lay the pixmap out at half its pixel
// size, so 24 pixels take 12 points. The two values of 2.0 belong together: changing one alone
// would change the size on screen.
QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& color) {
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

/// A text box that asks for a set height and gives way when the column is short.
class DarkTextBox final : public QPlainTextEdit {
public:
    DarkTextBox(int preferredHeight, QWidget* parent) : QPlainTextEdit(parent), preferredHeight_(preferredHeight) {}
    // Only the height is replaced; the width stays with the base class, as the column decides it.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), preferredHeight_}; }
    // The floor of 48 is what lets the layout squeeze the box: a box that asks for 210 can shrink
    // to 48 before the column runs out of room.
    QSize minimumSizeHint() const override { return {QPlainTextEdit::minimumSizeHint().width(), 48}; }

private:
    int preferredHeight_;
};

/// A read-only, selectable monospaced text box on a dark rounded ground, added
/// to `pages`. The ground holds the box 8 points in from its edge, so the box's
/// scroll bars stand beside the text, never over it; the box takes `height`.
QPlainTextEdit* darkTextBox(const QString& name, const QColor& textColor, double groundOpacity,
                            std::optional<QColor> outline, int fontSize, int height, bool scrollsSideways,
                            QStackedWidget* pages) {
    auto* ground = new RescueCardFrame(8, QColor::fromRgbF(0, 0, 0, static_cast<float>(groundOpacity)), pages);
    ground->setObjectName(name + QStringLiteral("Ground"));
    if (outline) ground->setBorder(*outline, 0.6);
    auto* layout = new QVBoxLayout(ground);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* panel = new DarkTextBox(height, ground);
    panel->setObjectName(name);
    panel->setReadOnly(true);
    // Has to follow setReadOnly(), which replaces the interaction flags with its own. Setting both
    // flags here keeps selection and copying possible from the keyboard as well as the mouse.
    panel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Dumps and file text are shown with the glyphs of their characters.
    panel->setFont(ivraLiteralFont(ivraFont(fontSize, IvraFontWeight::regular, true)));
    // Without wrapping, each line of a dump stays on one row and its columns stay aligned, at the
    // price of a sideways scroll bar. With wrapping there is nothing to scroll to, so that bar is
    // switched off.
    panel->setLineWrapMode(scrollsSideways ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    panel->setHorizontalScrollBarPolicy(scrollsSideways ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    panel->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The preferred height is also the upper limit, so the box moves between 48 and `height`, and
    // longer text scrolls inside it.
    panel->setMaximumHeight(height);
    panel->setFrameShape(QFrame::NoFrame);
    panel->document()->setDocumentMargin(0);
    // The selector ties the rule to this box by its object name, so its scroll bars do not inherit
    // the transparent ground. The name has to be the one set above and usable as a style sheet id.
    panel->setStyleSheet(QStringLiteral("#%1 { background: transparent; color: %2; border: none; }").arg(name, rgba(textColor)));
    ivraApplyDarkScrollBars(*panel);
    layout->addWidget(panel);
    // The page in the stack is the ground, while the returned pointer is the box inside it. To
    // show the page, callers must pass the box's parentWidget() to setCurrentWidget(); the box
    // itself is not a page.
    pages->addWidget(ground);
    return panel;
}

/// At most two lines, broken between words where it can and anywhere where it must
/// (carved names often have no blank), the second cut with an ellipsis.
QString twoLines(const QString& text, const QFont& font, int width) {
    // Only the first line is laid out here, to find where it breaks; the second is cut by the font
    // metrics below.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // Without a line there is nothing to split, so the text goes back as it came. The layout still
    // has to be closed after beginLayout().
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    // The width decides how much text the line takes, so it must be set before textLength() is
    // read.
    first.setLineWidth(width);
    layout.endLayout();
    // Index of the first character after line one. If a 60 character name fits 25 on the first
    // line, split is 25 and the other 35 are cut to the same width. If split reaches the end, the
    // name fits on one line and is returned without a break.
    const int split = first.textStart() + first.textLength();
    if (split >= text.size()) return text;
    const QString rest = text.mid(split);
    // A blank at the break belongs to the first line and is trimmed off. The explicit line feed
    // fixes the break, so the label showing this text must not wrap it again.
    return text.left(split).trimmed() + QLatin1Char('\n') +
           QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

// The caption is left empty because reread() sets it in the current language.
IvraLabelButton* glassButton(std::string symbol, const QFont& font, QWidget* parent) {
    auto* button = new IvraLabelButton(IvraButtonKind::glass, std::move(symbol), QString(), parent);
    button->setLabelFont(font);
    button->setFillsWidth(true);
    return button;
}

}  // namespace

// MARK: picture

InspectorPictureView::InspectorPictureView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMaximumHeight(200);
}

// The size hint depends on the picture, so the layout has to be told with updateGeometry();
// update() alone would repaint in the old space.
void InspectorPictureView::setImage(const QImage& image) {
    image_ = image;
    updateGeometry();
    update();
}

// Scales the height with the width and caps it at 200: a 600 x 300 picture at width 272 gives 136,
// while a 300 x 600 one would give 544 and gets 200. No picture gives 0, and the same test keeps
// the division from meeting a zero width.
int InspectorPictureView::heightForWidth(int width) const {
    if (image_.isNull() || image_.width() == 0) return 0;
    return std::min(200, static_cast<int>(std::lround(static_cast<double>(width) * image_.height() / image_.width())));
}

// The size policy does not announce a height that depends on the width, so the layout goes by this
// hint. It is therefore worked out for the width that is really available: the column less its two
// margins of 14.
QSize InspectorPictureView::sizeHint() const {
    const int width = FileInspectorView::columnWidth - 28;
    return {width, heightForWidth(width)};
}

void InspectorPictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits the whole picture into the widget and centres it. In a 280 x 200 widget, a 400 x 800
    // picture becomes 100 x 200 and starts 90 points from the left.
    QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainterPath clip;
    // The clip follows the fitted picture, not the widget, so the corners are rounded on the image
    // itself even when there is empty space beside it.
    clip.addRoundedRect(target, 10, 10);
    painter.setClipPath(clip);
    painter.drawImage(target, image_);
}

// MARK: column

FileInspectorView::FileInspectorView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), content_(InspectorPreviewContent::none), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("fileInspector"));
    setFixedWidth(columnWidth);
    // Must come before the first reread, which uses the widgets without checking for null.
    build();
    // These are the values reread() and rereadFullPreview() read. A new value used there has to be
    // observed here too, or the column would not follow its changes.
    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.inspectedItem);
    binding_.observe(viewModel_.isLoadingPreview);
    binding_.observe(viewModel_.inspectorShowHex);
    binding_.observe(viewModel_.inspectedPreviewImage);
    binding_.observe(viewModel_.inspectedPreviewText);
    binding_.observe(viewModel_.inspectedHexDump);
    binding_.observe(viewModel_.inspectedMetadata);
    binding_.observe(viewModel_.preserveFolderStructureOnRecover);
    binding_.observe(viewModel_.selectedCarveIDs);
    binding_.observe(viewModel_.isRecovering);
    binding_.observe(viewModel_.fullPreviewItem);
    binding_.observe(viewModel_.isLoadingFullPreview);
    // Fills in captions and state once at the start, without waiting for a first change.
    binding_.rereadNow();
}

// Nothing is released by hand: the widgets made in build() sit below this one in the parent chain,
// and QWidget deletes its children.
FileInspectorView::~FileInspectorView() = default;

// Creates the column once. hint_ and item_ share the upper part and take turns being visible,
// while the folder tree box and the recover button stay below in both cases, because they act on
// the selected files and not on the inspected one.
void FileInspectorView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // Nothing inspected.
    hint_ = new QWidget(this);
    auto* hint = new QVBoxLayout(hint_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(8);
    hint->addStretch(1);
    auto* hintSymbol = new QLabel(hint_);
    hintSymbol->setPixmap(symbolPixmap("doc.viewfinder", 32, toQColor(IvraGlassTokens::textMuted)));
    hintSymbol->setAlignment(Qt::AlignCenter);
    hint->addWidget(hintSymbol);
    hintText_ = textLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary), hint_);
    hintText_->setAlignment(Qt::AlignCenter);
    hintText_->setWordWrap(true);
    hint->addWidget(hintText_);
    hint->addStretch(1);
    column->addWidget(hint_, 1);

    // The inspected item.
    item_ = new QWidget(this);
    auto* section = new QVBoxLayout(item_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(12);
    title_ = textLabel(ivraFont(IvraTextStyle::headline), Qt::white, item_);
    title_->setObjectName(QStringLiteral("inspectorTitle"));
    // twoLines() has already put the break into the text; wrapping again could add a third line.
    title_->setWordWrap(false);
    section->addWidget(title_);

    auto* segments = new QHBoxLayout();
    segments->setSpacing(6);
    // Both segments are made alike; which one looks active is decided in reread() through their
    // style sheets, not by a checked state of the button.
    const auto segment = [this](const char* symbol) {
        auto* button = new QPushButton(item_);
        button->setFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold));
        button->setIcon(QIcon(symbolPixmap(symbol, 12, Qt::white)));
        button->setIconSize(QSize(12, 12));
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    };
    previewSegment_ = segment("eye");
    previewSegment_->setObjectName(QStringLiteral("inspectorPreviewSegment"));
    // Clicking the segment that is already active writes nothing, so no needless change is
    // published. The page switches only when the model's new value comes back through reread().
    QObject::connect(previewSegment_, &QPushButton::clicked, this, [this] {
        if (viewModel_.inspectorShowHex.get()) viewModel_.inspectorShowHex = false;
    });
    hexSegment_ = segment("number.square");
    hexSegment_->setObjectName(QStringLiteral("inspectorHexSegment"));
    QObject::connect(hexSegment_, &QPushButton::clicked, this, [this] {
        if (!viewModel_.inspectorShowHex.get()) viewModel_.inspectorShowHex = true;
    });
    segments->addWidget(previewSegment_, 1);
    segments->addWidget(hexSegment_, 1);
    section->addLayout(segments);

    // One page for each kind of content. reread() picks pages by widget and not by index, so the
    // order in which they are added does not matter.
    preview_ = new QStackedWidget(item_);
    skeleton_ = new RescueSkeletonBlock(std::nullopt, 160, 10, preview_);
    preview_->addWidget(skeleton_);
    hexPanel_ = darkTextBox(QStringLiteral("inspectorHexPanel"), QColor(200, 245, 224), 0.38,
                            toQColor(IvraGlassTokens::borderSubtle), 10, 210, true, preview_);
    picture_ = new InspectorPictureView(preview_);
    preview_->addWidget(picture_);
    textPanel_ = darkTextBox(QStringLiteral("inspectorTextPanel"), toQColor(IvraGlassTokens::textSecondary), 0.26,
                             std::nullopt, 11, 200, false, preview_);
    section->addWidget(preview_);

    metaRows_ = new QWidget(item_);
    metaLayout_ = new QVBoxLayout(metaRows_);
    metaLayout_->setContentsMargins(0, 0, 0, 0);
    metaLayout_->setSpacing(5);
    section->addWidget(metaRows_);

    quickLook_ = glassButton("eye.fill", ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold), item_);
    quickLook_->setObjectName(QStringLiteral("inspectorQuickLook"));
    // The item is read at the moment of the click instead of being captured, so the button acts on
    // the file inspected now and does nothing if there is none.
    QObject::connect(quickLook_, &QAbstractButton::clicked, this, [this] {
        if (const auto& item = viewModel_.inspectedItem.get()) viewModel_.quickLookCarvedItem(*item);
    });
    section->addWidget(quickLook_);

    // A widget of its own around the two copy buttons, so that the row can be hidden as a whole.
    copyRow_ = new QWidget(item_);
    auto* copies = new QHBoxLayout(copyRow_);
    copies->setContentsMargins(0, 0, 0, 0);
    copies->setSpacing(6);
    copySHA_ = glassButton("doc.on.doc", ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold), copyRow_);
    // Two things may be missing, the item and its digest, and both are checked before the digest
    // is read.
    QObject::connect(copySHA_, &QAbstractButton::clicked, this, [this] {
        const auto& item = viewModel_.inspectedItem.get();
        if (item && item->sha256) viewModel_.copyToClipboard(*item->sha256, "SHA-256");
    });
    copyHex_ = glassButton("number.square", ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold), copyRow_);
    // Copies the dump as the model holds it, not the text of the panel, which goes through
    // inspectorHexPanelText() and depends on the language.
    QObject::connect(copyHex_, &QAbstractButton::clicked, this, [this] {
        if (const auto& dump = viewModel_.inspectedHexDump.get()) viewModel_.copyToClipboard(*dump, "Hex");
    });
    copies->addWidget(copySHA_, 1);
    copies->addWidget(copyHex_, 1);
    section->addWidget(copyRow_);

    repair_ = glassButton("bandage.fill", ivraFont(IvraTextStyle::body), item_);
    repair_->setObjectName(QStringLiteral("inspectorRepair"));
    QObject::connect(repair_, &QAbstractButton::clicked, this, [this] {
        if (const auto& item = viewModel_.inspectedItem.get()) viewModel_.sendItemToMediaRepair(*item);
    });
    section->addWidget(repair_);
    column->addWidget(item_);
    column->addStretch(1);

    preserveTree_ = new RescueGlassCheckBox(this);
    preserveTree_->setObjectName(QStringLiteral("inspectorPreserveTree"));
    preserveTree_->setFont(ivraFont(IvraTextStyle::caption));
    // Only the caption takes the light colour: a style-sheet colour would also draw the tick light on the light box.
    QPalette captionPalette = preserveTree_->palette();
    captionPalette.setColor(QPalette::WindowText, toQColor(IvraGlassTokens::textSecondary));
    preserveTree_->setPalette(captionPalette);
    // Also runs when reread() sets the box from the model. The comparison ends the round trip
    // there: the model already has that value, so it is not written again.
    QObject::connect(preserveTree_, &QCheckBox::toggled, this, [this](bool on) {
        if (viewModel_.preserveFolderStructureOnRecover.get() != on) viewModel_.preserveFolderStructureOnRecover = on;
    });
    column->addWidget(preserveTree_);

    recover_ = new IvraLabelButton(IvraButtonKind::primary, "arrow.down.doc.fill", QString(), this);
    recover_->setObjectName(QStringLiteral("inspectorRecoverSelected"));
    recover_->setFillsWidth(true);
    QObject::connect(recover_, &QAbstractButton::clicked, this, [this] { viewModel_.recoverSelectedCarvedItems(); });
    column->addWidget(recover_);
}

// Takes each value from its tooltip, because the label's own text may have been cut with an
// ellipsis.
std::vector<std::pair<QString, QString>> FileInspectorView::metadataRows() const {
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& [label, value] : metaLabels_) rows.emplace_back(label->text(), value->toolTip());
    return rows;
}

// Brings every part of the column in line with the view model, whatever value changed. The order
// counts: the picture is decoded before the content is chosen, the page is chosen before the stack
// is sized, and a row's label is set before the room for its value is measured.
void FileInspectorView::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    const auto& inspected = viewModel_.inspectedItem.get();
    hintText_->setText(text("Click any file to preview before recovering.",
                            "Kurtarmadan önce önizlemek için bir dosyaya tıklayın."));
    // Exactly one of the two blocks is visible. Without an inspected item the block below is
    // skipped and item_ keeps its old contents while hidden.
    hint_->setVisible(!inspected);
    item_->setVisible(inspected.has_value());

    // Every control is named even while hidden, for assistive tools.
    // A thin space keeps the symbol off the caption.
    previewSegment_->setText(QStringLiteral("\u2009") + text("Preview", "Önizleme"));
    hexSegment_->setText(QStringLiteral("\u2009Hex / ASCII"));
    ivra::ui::ivraSetAccessibleName(previewSegment_, text("Preview", "Önizleme"));
    ivra::ui::ivraSetAccessibleName(hexSegment_, QStringLiteral("Hex / ASCII"));
    quickLook_->setLabel(text("Quick Look (Full Preview)", "Quick Look (Tam Önizleme)"));
    copySHA_->setLabel(text("Copy SHA", "SHA Kopyala"));
    copyHex_->setLabel(text("Copy Hex", "Hex Kopyala"));
    repair_->setLabel(text("Repair in Media Lab", "Medya Onarım Lab'da Onar"));

    if (inspected) {
        const RecoverableFileItem& item = *inspected;
        // 28 is the sum of the column's side margins of 14 each, so the name is broken at the
        // width it really has. The tooltip is given the name uncut.
        title_->setText(twoLines(qs(item.displayName), title_->font(), columnWidth - 28));
        ivraSetPlainToolTip(*title_, qs(item.displayName));
        const bool showHex = viewModel_.inspectorShowHex.get();
        const auto segmentRule = [](bool active) {
            return QStringLiteral("QPushButton { color: white; border: none; border-radius: 7px; padding: 5px 4px; "
                                  "background: %1; }")
                .arg(rgba(active ? RescueVisualStyle::accent() : toQColor(IvraGlassTokens::surface1)));
        };
        previewSegment_->setStyleSheet(segmentRule(!showHex));
        hexSegment_->setStyleSheet(segmentRule(showHex));

        const auto& image = viewModel_.inspectedPreviewImage.get();
        const auto& previewText = viewModel_.inspectedPreviewText.get();
        const auto& dump = viewModel_.inspectedHexDump.get();
        // Decoding is the costly step, so it runs only when the published bytes differ from those
        // last used. When there are no bytes, the null image made here clears the old picture.
        if (image != shownImageBytes_) {
            shownImageBytes_ = image;
            QImage decoded;
            if (image) decoded.loadFromData(image->data(), static_cast<int>(image->size()));
            picture_->setImage(decoded);
        }
        // The thumbnail's bytes are published even when they do not decode; then there is no picture.
        const bool hasPicture = !picture_->image().isNull();
        // Loading state, the chosen segment and what is available go in together, and one answer
        // comes out, so the switch below handles a single case and the pages cannot contradict
        // each other.
        content_ = inspectorPreviewContent(viewModel_.isLoadingPreview.get(), showHex, hasPicture, previewText.has_value());
        switch (content_) {
            case InspectorPreviewContent::skeleton: preview_->setCurrentWidget(skeleton_); break;
            case InspectorPreviewContent::hex: {
                const QString panelText = qs(inspectorHexPanelText(dump, language));
                // Setting the text would reset the scroll position and the selection, so a reread
                // caused by something else, such as a newly selected file, leaves an equal text
                // alone.
                if (hexPanel_->toPlainText() != panelText) hexPanel_->setPlainText(panelText);
                // The page is the dark ground that darkTextBox() put around the box.
                preview_->setCurrentWidget(hexPanel_->parentWidget());
                break;
            }
            case InspectorPreviewContent::picture: preview_->setCurrentWidget(picture_); break;
            // Reads the optional without a test and so relies on inspectorPreviewContent()
            // answering `text` only when it was told that there is text.
            case InspectorPreviewContent::text: {
                const QString panelText = qs(*previewText);
                if (textPanel_->toPlainText() != panelText) textPanel_->setPlainText(panelText);
                preview_->setCurrentWidget(textPanel_->parentWidget());
                break;
            }
            // The current page stays as it is; the whole stack is hidden just below.
            case InspectorPreviewContent::none: break;
        }
        // Hidden altogether when there is nothing to show. A stack otherwise asks for the size of
        // its largest page, so the pages not shown are set to Ignored in the loop below and count
        // as zero: a picture 120 high would otherwise stand in a space as tall as the hex page.
        preview_->setVisible(content_ != InspectorPreviewContent::none);
        // The stack takes the height of the page it shows.
        for (int index = 0; index < preview_->count(); ++index)
            preview_->widget(index)->setSizePolicy(QSizePolicy::Preferred, preview_->widget(index) == preview_->currentWidget()
                                                                              ? QSizePolicy::Preferred
                                                                              : QSizePolicy::Ignored);
        // Takes on the new size at once.
        preview_->adjustSize();

        const auto rows = inspectorMetadataRows(item, viewModel_.inspectedMetadata.get(), language);
        // Lines are added when needed and never removed, so later files reuse them. After a file
        // with 7 rows, one with 5 creates nothing and the loop below hides the last two.
        while (metaLabels_.size() < rows.size()) {
            auto* line = new QHBoxLayout();
            line->setSpacing(8);
            auto* label = textLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textMuted), metaRows_);
            // Offsets, digests and paths read exactly as typed.
            auto* value = textLabel(ivraLiteralFont(ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::regular))),
                                    Qt::white, metaRows_);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Ignored lets the value take whatever is left, so a long path cannot push against the
            // fixed column width. The label keeps its full width.
            value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            line->addWidget(label);
            line->addWidget(value, 1);
            metaLayout_->addLayout(line);
            metaLabels_.emplace_back(label, value);
        }
        for (std::size_t index = 0; index < metaLabels_.size(); ++index) {
            auto [label, value] = metaLabels_[index];
            const bool used = index < rows.size();
            label->setVisible(used);
            value->setVisible(used);
            if (!used) continue;
            label->setText(qs(rows[index].label));
            // One line, cut at the end when too long; the whole value stays in the tooltip.
            const QString whole = qs(rows[index].value);
            // What remains for the value: the column less its margins (28), the label, and the 8
            // points of spacing in the line. A label 70 wide leaves columnWidth - 106. The label's
            // text must be set first, because its size hint is read here.
            const int room = columnWidth - 28 - label->sizeHint().width() - 8;
            value->setText(QFontMetrics(value->font()).elidedText(whole, Qt::ElideRight, room));
            ivraSetPlainToolTip(*value, whole);
        }

        const auto actions = inspectorActions(item, dump);
        copySHA_->setVisible(actions.copySHA);
        copyHex_->setVisible(actions.copyHex);
        // With neither button to offer, the row goes too, so it leaves no empty band with its
        // spacing.
        copyRow_->setVisible(actions.copySHA || actions.copyHex);
        repair_->setVisible(actions.repairInLab);
    }

    // From here on the controls do not depend on the inspected item, so they are refreshed without
    // one as well.
    preserveTree_->setText(text("Preserve original folder tree", "Orijinal klasör yapısını koru"));
    if (preserveTree_->isChecked() != viewModel_.preserveFolderStructureOnRecover.get())
        preserveTree_->setChecked(viewModel_.preserveFolderStructureOnRecover.get());
    // Title, spinner and enabled state come from one call, so they agree with each other. The
    // inputs are the number of selected files and whether a recovery is running.
    const auto button = inspectorRecoveryButton(viewModel_.selectedCarveIDs->size(), viewModel_.isRecovering.get(), language);
    recover_->setLabel(qs(button.title));
    recover_->setBusy(button.spinning);
    // The button is disabled while its recovery runs, and Qt would send its focus
    // on down the window: the focus waits on the inspector instead, and goes back
    // to the button when the button comes back, unless the user moved it meanwhile.
    if (!button.enabled && recover_->isEnabled() && window()->focusWidget() == recover_) {
        // This has to happen before setEnabled(false) below; after that Qt would already have
        // moved the focus on, and nothing would show that the button had it. The flag remembers
        // that the focus is only parked here.
        setFocus(Qt::OtherFocusReason);
        recoverFocusWaits_ = true;
    }
    recover_->setEnabled(button.enabled);
    // The wait ends the first time the button is enabled again, whether or not the focus goes
    // back. If the user has moved to another control, the focus widget is no longer this column
    // and stays where it is.
    if (recoverFocusWaits_ && button.enabled) {
        recoverFocusWaits_ = false;
        if (window()->focusWidget() == this) recover_->setFocus(Qt::OtherFocusReason);
    }

    // Runs on every reread, even with nothing inspected, because the large preview follows a value
    // of its own in the model.
    rereadFullPreview();
}

}  // namespace lumbra::app

namespace lumbra::app {

// Makes the separate window match fullPreviewItem: hidden while that is empty, otherwise filled
// and shown. The button's busy mark follows the loading flag on its own, before either case is
// decided.
void FileInspectorView::rereadFullPreview() {
    quickLook_->setBusy(viewModel_.isLoadingFullPreview.get());
    const auto& preview = viewModel_.fullPreviewItem.get();
    // Forgetting the key matters: if the same file is opened again, its key would equal the old
    // one and the window would not be filled afresh.
    if (!preview) {
        shownPreview_.reset();
        if (fullPreview_ != nullptr && fullPreview_->isVisible()) fullPreview_->hide();
        return;
    }
    // Made on first need and then reused; closing only hides it. The window is given a way to ask
    // the view model to close the preview, so the model stays the one that holds whether a preview
    // is open.
    if (fullPreview_ == nullptr)
        fullPreview_ = new FullPreviewWindow([this] { viewModel_.closeFullPreview(); }, this);
    const PreviewKey key{preview->item.id, preview->bytesRead, preview->pages.size(), preview->hexDump.size(),
                         static_cast<int>(viewModel_.language->value())};
    // An empty shownPreview_ differs from any key, so the first preview after a close is always
    // set. The content goes in before show(), so the window does not appear with the previous
    // file.
    if (shownPreview_ != key) {
        shownPreview_ = key;
        fullPreview_->setPreview(*preview, viewModel_.language.get());
    }
    if (!fullPreview_->isVisible()) fullPreview_->show();
    fullPreview_->raise();
}

}  // namespace lumbra::app
