/*
 * Presents one published preview in a top-level window. setPreview picks one of four kinds of
 * content, rebuilds the image column or the text panel from it and then sizes the window; it
 * clears what an earlier call built, so it can run again on the same window. Pixels travel from a
 * shared buffer through imageSharing into FullPreviewPicture labels, which paint them without a
 * copy. The free functions choose the kind, compose the caption and report picture geometry
 * through a plain QLabel. Closing by key or by the window's button ends in closeEvent, which runs
 * the constructor's callback.
 */
#include "LumbraApp/Views/Carver/FullPreviewWindow.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScreen>
#include <QVBoxLayout>

#include <cstring>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Carver/InspectorPresentation.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

using SharedPixels = std::shared_ptr<const std::vector<std::uint32_t>>;

/// The decoded pixels as an image that reads them where they are and keeps them alive
/// for as long as it lives: nothing is copied or converted on this thread. The pixels
/// must be premultiplied (a picture's are; a page is drawn on opaque paper, where
/// premultiplied and straight alpha are the same bytes).
QImage imageSharing(const FullPreviewPage& page) {
    // A missing buffer, a side of zero or less, or fewer pixels than width × height gives a null
    // image, which addImage skips. The sides are widened before they are multiplied because an int
    // product could overflow: 50000 × 50000 is past 2147483647.
    if (!page.pixels || page.width <= 0 || page.height <= 0 ||
        page.pixels->size() < static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height))
        return {};
    // QImage takes a bare pointer, so this heap-held shared_ptr is what keeps the buffer alive.
    // The cleanup function deletes it when the last copy of the image goes.
    auto* keep = new SharedPixels(page.pixels);
    // The stride is in bytes, four per pixel with no padding: a page 100 pixels wide has rows of
    // 400 bytes.
    return QImage(reinterpret_cast<const uchar*>((*keep)->data()), page.width, page.height,
                  static_cast<qsizetype>(page.width) * 4, QImage::Format_ARGB32_Premultiplied,
                  [](void* kept) { delete static_cast<SharedPixels*>(kept); }, keep);
}

/// Decoded pixels painted straight from the shared buffer, only where they are exposed:
/// turning many megapixels into a pixmap would hold the UI thread for as long as it takes.
/// A page is shown at its drawn size; a picture is fitted into the space it is given
/// (never enlarged), its aspect kept, so a large one is seen whole when the window opens.
class FullPreviewPicture final : public QLabel {
public:
    FullPreviewPicture(QImage image, bool fitted, QWidget* parent)
        : QLabel(parent), image_(std::move(image)), fitted_(fitted) {
        if (fitted_) {
            // Ignored lets the layout make the label smaller than its size hint. The hint stays
            // the picture's full size, because setPreview reads it to size the window.
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
            setMinimumSize(1, 1);
        } else {
            // A page keeps one image pixel per widget unit, so it is painted unscaled and the
            // scroll area takes what does not fit.
            setFixedSize(image_.size());
        }
    }
    const QImage& image() const { return image_; }
    QSize sizeHint() const override { return image_.size(); }

    /// Where the pixels land inside the widget.
    QRect shownRect() const {
        if (!fitted_) return QRect(QPoint(0, 0), image_.size());
        QSize shown = image_.size();
        // Scaling happens only when a side is too long. In an 800 × 700 label a 4000 × 3000
        // picture becomes 800 × 600 at (0, 50), while a 200 × 100 one keeps its size at (300,
        // 300).
        if (shown.width() > width() || shown.height() > height()) shown.scale(size(), Qt::KeepAspectRatio);
        // A very flat or narrow picture can round to zero on one side: 10000 × 2 fitted to a width
        // of 800 would have no height and vanish.
        shown = shown.expandedTo(QSize(1, 1));
        return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QRect target = shownRect();
        if (target.size() == image_.size()) {
            // Moving the exposed rectangle back by the target's corner turns widget coordinates
            // into image coordinates: with the picture at (300, 300), an area starting at (310,
            // 320) reads from (10, 20).
            const QRect exposed = event->rect().intersected(target);
            painter.drawImage(exposed, image_, exposed.translated(-target.topLeft()));
            return;
        }
        // Scaled while painted: the cost follows the pixels on screen, not the picture's.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipRect(event->rect());
        // The whole picture is given as the source, so the scale is the same whichever part is
        // exposed; the clip limits the pixels produced.
        painter.drawImage(QRectF(target), image_, QRectF(image_.rect()));
    }

private:
    QImage image_;
    bool fitted_ = false;
};

}  // namespace

QSize fullPreviewPictureSize(const QLabel& label) {
    // The window hands out its images as QLabel pointers, so the cast finds the real type again.
    // These labels never get a pixmap, and asking for one would report an empty size.
    if (const auto* picture = dynamic_cast<const FullPreviewPicture*>(&label)) return picture->image().size();
    return label.pixmap().size();
}

QRect fullPreviewPictureShownRect(const QLabel& label) {
    if (const auto* picture = dynamic_cast<const FullPreviewPicture*>(&label)) return picture->shownRect();
    return QRect(QPoint(0, 0), label.pixmap().size());
}

// The order settles previews that carry several kinds: pages before picture, picture before text,
// and hex as the fallback even without a dump. setPreview relies on this when it dereferences the
// picture or the text without a test.
FullPreviewWindow::Shows fullPreviewShows(const CarvedFullPreview& preview) {
    if (!preview.pages.empty()) return FullPreviewWindow::Shows::pages;
    if (preview.picture) return FullPreviewWindow::Shows::picture;
    if (preview.text) return FullPreviewWindow::Shows::text;
    return FullPreviewWindow::Shows::hex;
}

// Each part is added because its own field is set, not because of the kind shown, so a preview
// holding both pages and a picture names both.
std::string fullPreviewCaption(const CarvedFullPreview& preview, ivra::IvraLanguage language) {
    std::string caption = preview.item.displayName + " · " + ivra::IvraByteFormatter::format(preview.item.byteLength);
    if (!preview.pages.empty()) {
        // Pages drawn come first, then the document's count: 5 drawn out of 40 ends in "5 / 40".
        caption += " · " +
                   ivra::ivraText(linuxWording::fullPreviewPagesShown.en, linuxWording::fullPreviewPagesShown.tr,
                                  std::nullopt, language) +
                   std::to_string(preview.pages.size()) + " / " + std::to_string(preview.pageCount);
    }
    const auto say = [&](const linuxWording::Pair& words) { return ivra::ivraText(words.en, words.tr, std::nullopt, language); };
    if (preview.picture) {
        caption += " · " + std::to_string(preview.pictureWidth) + " × " + std::to_string(preview.pictureHeight) + " px";
        // The second size appears only when the decoded picture differs from the original, as when
        // 8000 × 6000 was decoded at 4000 × 3000.
        if (preview.picture->width != preview.pictureWidth || preview.picture->height != preview.pictureHeight)
            caption += say(linuxWording::fullPreviewShownAt) + std::to_string(preview.picture->width) + " × " +
                       std::to_string(preview.picture->height);
    }
    if (preview.text && preview.textLinesBroken) {
        std::string note = say(linuxWording::fullPreviewLinesBroken);
        // The wording must contain %d in every language: without it find returns npos and replace
        // throws std::out_of_range.
        note.replace(note.find("%d"), 2, std::to_string(CarvedFullPreview::textLineLimit));
        caption += " · " + note;
    }
    return caption;
}

// Qt::Window makes this a separate window even with a parent, which then still owns it.
FullPreviewWindow::FullPreviewWindow(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent, Qt::Window), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("fullPreviewWindow"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(10);
    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText);  // the item's name comes from disk
    caption_->setFont(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold));
    caption_->setStyleSheet(QStringLiteral("color: white;"));
    caption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(caption_);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("fullPreviewNotice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setFont(ivraFont(IvraTextStyle::callout, IvraFontWeight::medium));
    notice_->setStyleSheet(QStringLiteral("color: rgb(255,196,120);"));
    notice_->hide();
    column->addWidget(notice_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The holder has to follow the viewport's size, since a fitted picture takes its space from
    // the holder.
    scroll_->setWidgetResizable(true);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent because setWidget below hands its ownership to the scroll area.
    imageHolder_ = new QWidget();
    imageColumn_ = new QVBoxLayout(imageHolder_);
    imageColumn_->setContentsMargins(0, 0, 0, 0);
    imageColumn_->setSpacing(12);
    scroll_->setWidget(imageHolder_);
    column->addWidget(scroll_, 1);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("fullPreviewText"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFont(ivraFont(12, IvraFontWeight::regular, true));
    text_->setFrameShape(QFrame::NoFrame);
    text_->setStyleSheet(QStringLiteral("#fullPreviewText { background: rgba(0,0,0,0.38); color: rgb(200,245,224); "
                                        "border-radius: 8px; padding: 10px; }"));
    // The scroll area and the text share the stretch, and setPreview shows just one of them, so
    // the visible one gets the spare height.
    column->addWidget(text_, 1);
    ivraApplyDarkScrollBars(*text_);
    ivraApplyDarkScrollBars(*scroll_);
    resize(900, 700);
}

void FullPreviewWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The studio's own dark ground, so the window reads as part of the app.
    painter.fillRect(rect(), QColor(24, 22, 30));
    // Painted over the opaque ground, so a colour with alpha blends with it and not with whatever
    // lies behind the window.
    painter.fillRect(rect(), toQColor(IvraGlassTokens::surface1));
}

void FullPreviewWindow::setPreview(const CarvedFullPreview& preview, ivra::IvraLanguage language) {
    setWindowTitle(ivraPlainWindowTitle(QString::fromStdString(preview.item.displayName)));
    caption_->setText(QString::fromStdString(fullPreviewCaption(preview, language)));
    shows_ = fullPreviewShows(preview);
    // deleteLater keeps the old labels alive until the event loop runs again, while images_ is
    // emptied at once so that imageLabels() no longer returns them. Items taken from the layout
    // belong to the caller and are deleted below; deleting an item does not delete its widget.
    for (QLabel* image : images_) image->deleteLater();
    images_.clear();
    while (QLayoutItem* item = imageColumn_->takeAt(0)) delete item;

    // Decoded off this thread: the window draws the shared pixels as they are and keeps
    // them alive for as long as it shows them.
    const auto addImage = [this](const FullPreviewPage& page, bool fitted) {
        QImage image = imageSharing(page);
        // A page without usable pixels is left out, so images_ can be shorter than the list of
        // pages, or empty.
        if (image.isNull()) return;
        auto* label = new FullPreviewPicture(std::move(image), fitted, imageHolder_);
        // No alignment here: with one, the layout would hold the label to its size hint instead of
        // giving it all the space.
        if (fitted) {
            imageColumn_->addWidget(label, 1);
        } else {
            imageColumn_->addWidget(label, 0, Qt::AlignHCenter);
        }
        images_.push_back(label);
    };
    if (shows_ == Shows::pages) {
        for (const auto& page : preview.pages) addImage(page, false);
        // The stretch takes up leftover height, so short pages stay at the top.
        imageColumn_->addStretch(1);
    } else if (shows_ == Shows::picture) {
        addImage(*preview.picture, true);
    }
    // The notice does not depend on the kind shown: it stands above the hex dump or text that
    // replaces the failed picture.
    notice_->setVisible(preview.pictureFailed);
    if (preview.pictureFailed)
        notice_->setText(QString::fromUtf8(ivra::ivraText(linuxWording::fullPreviewPictureFailed.en,
                                                          linuxWording::fullPreviewPictureFailed.tr, std::nullopt,
                                                          language)
                                               .c_str()));
    const bool showsImages = shows_ == Shows::pages || shows_ == Shows::picture;
    scroll_->setVisible(showsImages);
    text_->setVisible(!showsImages);
    if (shows_ == Shows::text) {
        text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text_->setPlainText(QString::fromStdString(*preview.text));
    } else if (shows_ == Shows::hex) {
        // Wrapping would break the dump's columns, so long lines scroll sideways. Both modes are
        // set explicitly because the same panel serves text and hex in turn.
        text_->setLineWrapMode(QPlainTextEdit::NoWrap);
        text_->setPlainText(QString::fromStdString(inspectorHexPanelText(preview.hexDump, language)));
    } else {
        text_->clear();
    }
    // The window opens at the size of a picture or a page, up to what the screen holds.
    if (showsImages && !images_.empty()) {
        // The first image sets the size. 28 is the side margins, 12 + 14 those above and below, 10
        // the gap under the caption, and each 20 is spare room: a 1200 × 800 picture under a
        // caption 16 high asks for 1248 × 872.
        QSize wanted = images_.front()->sizeHint() + QSize(28 + 20, 12 + 14 + 10 + caption_->sizeHint().height() + 20);
        if (const QScreen* screen = this->screen()) wanted = wanted.boundedTo(screen->availableSize() * 0.9);
        // The lower bound comes after the screen's limit, so it wins if the two conflict.
        resize(wanted.expandedTo(QSize(420, 300)));
    } else {
        // Text and hex only ever enlarge the window: 420 × 300 grows to 900 × 640, while 1000 ×
        // 700 stays.
        resize(size().expandedTo(QSize(900, 640)));
    }
}

void FullPreviewWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Runs on every close, including a close() made from code. An empty callback is skipped
    // because calling one throws std::bad_function_call.
    if (onClose_) onClose_();
}

void FullPreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        // close() delivers closeEvent, which runs the callback, so it must not be called here as
        // well.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace lumbra::app
