#pragma once
// One file of the snapshot differences or of the quick scavenger: the
// category symbol, the name, the folder line (folder symbol, the folder text
// in a monospaced face, shortened in the middle, the whole text as tooltip),
// the detail line and one glass button.

#include <QWidget>

#include <functional>
#include <string>

#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"

class QLabel;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

/// A single line of text shortened in the middle to the width it gets.
class RescueMiddleElidedLabel : public QWidget {
public:
    RescueMiddleElidedLabel(const QFont& font, const QColor& color, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

struct RescueFileRowLook {
    int horizontalPadding = 8;
    int verticalPadding = 8;
    int spacing = 6;
    int symbolFrameWidth = 0;  ///< 0: the symbol's own width
};

class RescueFileRowView : public QWidget {
public:
    RescueFileRowView(const FileRowText& text, std::string_view categorySymbol, const QString& buttonCaption,
                      const RescueFileRowLook& look, std::function<void()> onPress, QWidget* parent = nullptr);
    QLabel* nameLabel() const { return name_; }
    RescueMiddleElidedLabel* folderLabel() const { return folder_; }
    QLabel* detailLabel() const { return detail_; }
    ivra::ui::IvraLabelButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* name_;
    RescueMiddleElidedLabel* folder_;
    QLabel* detail_;
    ivra::ui::IvraLabelButton* button_;
};

}  // namespace lumbra::app
