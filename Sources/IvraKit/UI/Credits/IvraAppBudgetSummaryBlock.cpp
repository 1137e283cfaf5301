/*
 * Draws one app's spending as a title with an optional badge, then one line per spend row with a
 * bar where a cap exists, or a sentence saying that no cap is set, and below these a tinted panel
 * for each warning. The constructor and setContent() both store the values first and then call
 * rebuild(), which empties the one lasting layout and builds the widgets anew from the stored
 * members. No pointer to a row or label is kept between rebuilds, so nothing is updated in place.
 * Row texts, ratios and bar tints come from the credits helpers.
 */
#include "IvraKit/UI/Credits/IvraAppBudgetSummaryBlock.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "IvraKit/UI/AI/IvraCompactProgressBar.hpp"
#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

using namespace creditswidgets;

namespace {

/// A rounded panel in a colour at two opacities: fill and hairline.
class TintedPanel : public QWidget {
public:
    TintedPanel(IvraColor color, double fillOpacity, double borderOpacity)
        : color_(color), fill_(fillOpacity), border_(borderOpacity) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel in on each side centres the 1-pixel pen on a pixel: in a panel 100 wide the
        // path runs from 0.5 to 99.5, so the strokes cover 0 to 1 and 99 to 100 and are not cut
        // off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, toQColor(color_.withOpacity(fill_)));
        painter.setPen(QPen(toQColor(color_.withOpacity(border_)), 1));
        painter.drawPath(path);
    }

private:
    IvraColor color_;
    double fill_, border_;
};

/// The small capsule badge of the header.
class Badge : public QLabel {
public:
    Badge(const QString& text, IvraColor color) : QLabel(text), color_(color) {
        QFont badgeFont = font();
        badgeFont.setPixelSize(10);
        badgeFont.setWeight(QFont::DemiBold);
        setFont(badgeFont);
        setContentsMargins(6, 2, 6, 2);
        // The background stays transparent because the label paints after the capsule and would
        // otherwise cover it.
        setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(rgba(color)));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(color_.withOpacity(0.16)));
        // A radius of half the height gives fully round ends: 9 for a badge 18 high.
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
        // Ended by hand because the base class opens its own painter on this widget, and Qt allows
        // one active painter per device. The base call comes last so that the text lies over the
        // capsule.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    IvraColor color_;
};

// Empties a layout depth first and leaves the layout itself usable. takeAt() gives up ownership,
// so each item is deleted here. A widget's item is only a wrapper, so the widget needs its own
// deletion; an inner layout is its own item, so it is emptied before it is deleted. Spacers match
// neither branch and go with the item.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once, so a lookup no longer finds the old rows.
            widget->hide();
            widget->setParent(nullptr);
            // Deferred to the event loop, so a widget whose handler is still running is not
            // destroyed under it.
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

}  // namespace

// The members are filled before rebuild() runs, since it takes no arguments and reads them. The
// layout is made once; its margins and spacing outlast every rebuild.
IvraAppBudgetSummaryBlock::IvraAppBudgetSummaryBlock(std::string appName, std::optional<IvraAppBudgetStatus> budget,
                                                     std::vector<IvraBudgetWarning> warnings, IvraLanguage language,
                                                     QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      budget_(std::move(budget)),
      warnings_(std::move(warnings)),
      language_(language) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
    rebuild();
}

void IvraAppBudgetSummaryBlock::setContent(std::string appName, std::optional<IvraAppBudgetStatus> budget,
                                           std::vector<IvraBudgetWarning> warnings, IvraLanguage language) {
    // Has to come before the moves, which empty the arguments. The language counts as content
    // because the label texts are built in it.
    if (appName == appName_ && budget == budget_ && warnings == warnings_ && language == language_) return;
    appName_ = std::move(appName);
    budget_ = std::move(budget);
    warnings_ = std::move(warnings);
    language_ = language;
    rebuild();
}

void IvraAppBudgetSummaryBlock::rebuild() {
    clear(stack_);
    const auto t = [this](std::string_view en, std::string_view tr) { return credits::text(language_, en, tr); };

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new SymbolView("gauge.with.dots.needle.33percent", 12, IvraGlassTokens::textSecondary));
    auto* title = makeLabel(11.5, IvraGlassTokens::textPrimary, QFont::DemiBold);
    title->setObjectName(QStringLiteral("budgetTitle"));
    title->setText(q(t(appName_ + " Spending", appName_ + " Harcaması")));
    header->addWidget(title, 1);
    if (const auto badge = credits::budgetBadge(budget_, language_)) {
        auto* badgeLabel = new Badge(q(badge->text), badge->color);
        badgeLabel->setObjectName(QStringLiteral("budgetBadge"));
        header->addWidget(badgeLabel);
    }
    // The labels were made without a parent; attaching the row to the block's layout is what gives
    // them one, and with it an owner.
    stack_->addLayout(header);

    if (budget_) {
        // Counts rows, not bars, so names stay paired: if the first row has no cap and the second
        // has one, the names are spendAmount0, spendAmount1 and spendBar1, with no spendBar0.
        int index = 0;
        for (const auto& spend : credits::spendRows(*budget_, language_)) {
            auto* rowStack = new QVBoxLayout;
            rowStack->setSpacing(4);
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            auto* label = makeLabel(11, IvraGlassTokens::textSecondary);
            label->setText(q(spend.label));
            line->addWidget(label);
            line->addStretch(1);
            auto* amount = makeLabel(11, spend.hasCap ? IvraGlassTokens::textPrimary : IvraGlassTokens::textSecondary,
                                     spend.hasCap ? QFont::Medium : QFont::Normal);
            amount->setObjectName(QStringLiteral("spendAmount%1").arg(index));
            amount->setText(q(spend.amount));
            line->addWidget(amount);
            rowStack->addLayout(line);
            if (spend.hasCap) {
                auto* bar = new IvraCompactProgressBar(spend.ratio,
                                                       toQColor(credits::budgetBarTint(spend.ratio, spend.exceeded)));
                bar->setObjectName(QStringLiteral("spendBar%1").arg(index));
                rowStack->addWidget(bar);
            }
            stack_->addLayout(rowStack);
            ++index;
        }
    } else {
        auto* none = makeLabel(11, IvraGlassTokens::textMuted);
        none->setObjectName(QStringLiteral("noBudgetText"));
        none->setWordWrap(true);
        none->setText(q(t("No spending cap configured for " + appName_ + " yet.",
                          appName_ + " için henüz harcama limiti tanımlanmadı.")));
        stack_->addWidget(none);
    }

    // Tested apart from the budget, so warnings also appear beneath the sentence for a missing
    // cap.
    if (!warnings_.empty()) {
        auto* list = new QVBoxLayout;
        list->setSpacing(5);
        for (const auto& warning : warnings_) {
            const bool critical = warning.isCritical();
            const IvraColor color = critical ? IvraGlassTokens::danger : IvraGlassTokens::warning;
            auto* panel = new TintedPanel(color, 0.14, 0.32);
            panel->setObjectName(q("warning/" + warning.id()));
            auto* line = new QHBoxLayout(panel);
            line->setContentsMargins(8, 6, 8, 6);
            line->setSpacing(6);
            auto* symbolColumn = new QVBoxLayout;
            symbolColumn->setContentsMargins(0, 1, 0, 0);
            auto* symbol = new SymbolView(critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill", 12,
                                          color);
            symbol->setObjectName(QStringLiteral("warningSymbol"));
            symbolColumn->addWidget(symbol);
            // Keeps the symbol beside the first line when the message wraps to several.
            symbolColumn->addStretch(1);
            line->addLayout(symbolColumn);
            auto* message = makeLabel(11, IvraGlassTokens::textPrimary);
            message->setTextFormat(Qt::PlainText);  // the service's text, never markup
            message->setWordWrap(true);
            message->setAlignment(Qt::AlignLeading | Qt::AlignTop);
            message->setText(q(warning.message));
            line->addWidget(message, 1);
            list->addWidget(panel);
        }
        stack_->addLayout(list);
    }
}

}  // namespace ivra::ui
