/*
 * Rewrites text so that Qt's markup test and its title placeholder leave it as written, and
 * applies it to widgets and labels.
 */
#include "IvraKit/UI/Theme/IvraPlainText.hpp"

#include <QLabel>
#include <QTextDocument>

namespace ivra::ui {

QString ivraPlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    constexpr QChar joiner(0x2060);
    QString shown;
    shown.reserve(text.size() + 16);
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar c = text.at(index);
        shown += c;
        // In "<b>x" the joiner lands between "<" and "b"; in "&lt;" it parts "&" from "lt;".
        if (c == u'<' || (c == u'&' && QStringView(text).mid(index + 1, 3) == u"lt;")) shown += joiner;
    }
    return shown;
}

QString ivraPlainWindowTitle(const QString& text) {
    QString title = text;
    // Inserted text is not scanned again: "a[*]" becomes "a[*][*]" and no more.
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

void ivraSetPlainToolTip(QWidget& widget, const QString& text) {
    widget.setToolTip(ivraPlainToolTip(text));
    // A widget's accessible description is its tooltip unless it has one of its own.
    widget.setAccessibleDescription(text);
}

void ivraSetPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

}  // namespace ivra::ui
