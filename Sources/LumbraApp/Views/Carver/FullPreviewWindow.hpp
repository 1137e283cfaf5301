#pragma once
// The app's own full preview of a found item, in place of the desktop's file
// previewer: the picture fitted to the window, a PDF's pages, a text or the hex
// dump. It shows what the view model published and closes through it.

#include <QWidget>

#include <optional>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraApp/ViewModels/CarvedFullPreview.hpp"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace lumbra::app {

class FullPreviewWindow : public QWidget {
public:
    enum class Shows { picture, pages, text, hex };

    /// `onClose` runs when the user closes the window (its close button, Escape or Space).
    FullPreviewWindow(std::function<void()> onClose, QWidget* parent = nullptr);

    void setPreview(const CarvedFullPreview& preview, ivra::IvraLanguage language);
    Shows shows() const { return shows_; }
    QLabel* captionLabel() const { return caption_; }
    /// Says why a picture is not shown (its decode failed); hidden otherwise.
    QLabel* noticeLabel() const { return notice_; }
    /// The picture or the drawn pages, one label each.
    std::vector<QLabel*> imageLabels() const { return images_; }
    QPlainTextEdit* textView() const { return text_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onClose_;
    Shows shows_ = Shows::hex;
    QLabel* caption_ = nullptr;
    QLabel* notice_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* imageHolder_ = nullptr;
    QVBoxLayout* imageColumn_ = nullptr;
    std::vector<QLabel*> images_;
    QPlainTextEdit* text_ = nullptr;
};

/// The caption above the preview: name, size read and, for a PDF, the pages shown.
std::string fullPreviewCaption(const CarvedFullPreview& preview, ivra::IvraLanguage language);
/// The pixel size of a picture the window shows, whether it paints from pixels or a pixmap.
QSize fullPreviewPictureSize(const QLabel& label);
/// Where the label draws its pixels, in its own coordinates (a picture is fitted to the label).
QRect fullPreviewPictureShownRect(const QLabel& label);
FullPreviewWindow::Shows fullPreviewShows(const CarvedFullPreview& preview);

}  // namespace lumbra::app
