#pragma once
// A text field dressed as a glass input: no bezel, a translucent rounded
// panel with a hairline border, and padding round the text.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QWidget>

class QLineEdit;

namespace ivra::ui {

struct IvraGlassInputPresentation {
    QFont font;
    QColor text;
    QColor placeholder;
    QColor fill;
    QColor border;
    qreal cornerRadius = 0;
    QMarginsF padding;
};

IvraGlassInputPresentation ivraGlassInputPresentation(qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding);

class IvraGlassInputField : public QWidget {
public:
    IvraGlassInputField(qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return lineEdit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IvraGlassInputPresentation style_;
    QLineEdit* lineEdit_;
};

}  // namespace ivra::ui
