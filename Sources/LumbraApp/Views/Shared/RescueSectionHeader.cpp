/*
 * Stacks two wrapping labels that last as long as the header; later changes touch only their
 * texts. Both constructors end in the same one, which builds the labels and then fills them
 * through setTexts.
 */
#include "LumbraApp/Views/Shared/RescueSectionHeader.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace lumbra::app {

using namespace ivra::ui;

namespace {

QLabel* headerLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    // Changes a copy of the label's own palette, so its other colours stay; WindowText is the role
    // QLabel draws text with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    // By default QLabel guesses whether a text is markup; plain text shows any tags as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

RescueSectionHeader::RescueSectionHeader(QWidget* parent) : RescueSectionHeader(QString(), QString(), parent) {}

RescueSectionHeader::RescueSectionHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    title_ = headerLabel(ivraFont(IvraTextStyle::headline), Qt::white, this);
    subtitle_ = headerLabel(ivraFont(IvraTextStyle::caption), toQColor(ivra::IvraGlassTokens::textSecondary), this);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // Must follow the creation of both labels, since setTexts reads their current texts.
    setTexts(title, subtitle);
}

void RescueSectionHeader::setTexts(const QString& title, const QString& subtitle) {
    if (title_->text() != title) title_->setText(title);
    if (subtitle_->text() != subtitle) subtitle_->setText(subtitle);
}

}  // namespace lumbra::app
