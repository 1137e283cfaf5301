#pragma once
// The suite status widgets other suite apps embed: the memory app's offload
// banner, the quick-actions strip, the virtual-memory header pill and gauge
// card. Each is rebuilt by its host for every new record; what it shows comes
// from IvraSuitePresentation, commands leave through an IvraSuiteCommandPort
// (the suite command bus unless a test gives another).

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLayout>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/UI/Suite/IvraSuitePresentation.hpp"

namespace ivra::ui::suite {

// ---------------------------------------------------------------- small pieces

/// A capsule with an optional leading dot and symbol and a one-line text:
/// badges, step pills, chips and the header pill. Clickable when it has a handler.
struct IvraCapsuleLook {
    std::string symbol;
    double symbolSize = 10;
    QString text;
    QFont font;
    QColor content;
    std::optional<QColor> symbolColor;  ///< else the content colour
    QColor fill;
    std::optional<QColor> border;
    double paddingH = 6, paddingV = 2, spacing = 5;
    bool leadingDot = false;   ///< a 6 pt filled circle before the symbol
    bool fillsWidth = false;   ///< stretches to its cell, content centred
};

class IvraSuiteCapsule : public QAbstractButton {
public:
    explicit IvraSuiteCapsule(IvraCapsuleLook look, QWidget* parent = nullptr);
    const IvraCapsuleLook& look() const { return look_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IvraCapsuleLook look_;
};

/// One line of text cut with an ellipsis where the width ends; the font may
/// first shrink down to `minimumScale` of its size.
class IvraSuiteElidedLabel : public QWidget {
public:
    IvraSuiteElidedLabel(const QString& text, QFont font, QColor color, Qt::TextElideMode mode,
                         double minimumScale = 1, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// The font and text drawn at `width`.
    std::pair<QFont, QString> fitted(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
    Qt::TextElideMode mode_;
    double minimumScale_;
};

/// The lines `text` takes when wrapped at `width`, at most `lineLimit` of them; the
/// last one ends in an ellipsis when the text goes on beyond it.
QStringList ivraWrappedLines(const QString& text, const QFont& font, int width, int lineLimit);

/// Text wrapped onto at most `lineLimit` lines, the last cut with an ellipsis.
class IvraSuiteWrappedLabel : public QWidget {
public:
    IvraSuiteWrappedLabel(const QString& text, QFont font, QColor color, int lineLimit, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// The lines drawn at the current width.
    QStringList shownLines() const { return ivraWrappedLines(text_, font_, width(), lineLimit_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
    int lineLimit_;
};

/// A capsule track with a gradient fill held inside it.
class IvraSuiteBar : public QWidget {
public:
    IvraSuiteBar(double fraction, double minimumFill, QColor track, QColor fillLeading, QColor fillTrailing,
                 int height, QWidget* parent = nullptr);
    double fillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_, minimumFill_;
    QColor track_, leading_, trailing_;
};

/// The glass button look with a symbol before its text.
class IvraSuiteGlassIconButton : public QAbstractButton {
public:
    IvraSuiteGlassIconButton(std::string symbol, const QString& text, bool isActive, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    bool isActive_;
};

/// Two items side by side with a flexible gap when both fit their natural
/// widths, else stacked: the gauge card's header.
class IvraSuiteRowOrColumn : public QLayout {
public:
    IvraSuiteRowOrColumn(double rowGap, double columnSpacing, QWidget* parent = nullptr);
    ~IvraSuiteRowOrColumn() override;
    bool fitsInRow(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int naturalWidth(int index) const;
    double rowGap_, columnSpacing_;
    QList<QLayoutItem*> items_;
};

// ---------------------------------------------------------------- the four widgets

class IvraOffloadProgressBanner : public QWidget {
public:
    IvraOffloadProgressBanner(PellixOffloadLiveProgress progress, IvraLanguage language, bool compact,
                              std::function<void()> onCancel = {}, std::function<void()> onDismiss = {},
                              QWidget* parent = nullptr);
    const IvraOffloadBannerPresentation& presentation() const { return presentation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IvraOffloadBannerPresentation presentation_;
};

class IvraSuiteQuickActionsStrip : public QWidget {
public:
    IvraSuiteQuickActionsStrip(IvraSuiteApp currentApp, std::optional<IvraVirtualMemorySummary> vmSummary,
                               std::optional<ZantroLiveStatus> killStatus, IvraLanguage language, bool compact,
                               std::function<void(const std::string&)> onFeedback = {},
                               IvraSuiteCommandPort port = IvraSuiteCommandPort::system(), QWidget* parent = nullptr);
    const IvraQuickActionsPresentation& presentation() const { return presentation_; }
    /// The chip buttons in row order.
    std::vector<IvraSuiteCapsule*> chipButtons() const { return chipButtons_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void trigger(const IvraQuickActionChip& chip);

    IvraSuiteApp currentApp_;
    IvraLanguage language_;
    std::function<void(const std::string&)> onFeedback_;
    IvraSuiteCommandPort port_;
    IvraQuickActionsPresentation presentation_;
    std::vector<IvraSuiteCapsule*> chipButtons_;
};

class IvraVirtualMemoryHeaderPill : public IvraSuiteCapsule {
public:
    IvraVirtualMemoryHeaderPill(const IvraVirtualMemorySummary& summary, IvraLanguage language,
                                std::function<void()> onTap = {},
                                IvraSuiteCommandPort port = IvraSuiteCommandPort::system(), QWidget* parent = nullptr);
    const IvraVirtualMemoryPillPresentation& presentation() const { return presentation_; }

private:
    IvraVirtualMemoryPillPresentation presentation_;
};

class IvraVirtualMemoryGaugeCard : public QWidget {
public:
    IvraVirtualMemoryGaugeCard(IvraVirtualMemorySummary summary, IvraLanguage language, IvraColor accentColor,
                               IvraSuiteApp sourceApp, std::function<void(const std::string&)> onFeedback = {},
                               IvraSuiteCommandPort port = IvraSuiteCommandPort::system(), QWidget* parent = nullptr);
    const IvraGaugeCardPresentation& presentation() const { return presentation_; }
    /// The header's buttons in order (none when the memory app is absent).
    std::vector<QAbstractButton*> actionButtons() const { return buttons_; }

private:
    void press(IvraGaugeCardAction action);

    IvraLanguage language_;
    IvraSuiteApp sourceApp_;
    std::function<void(const std::string&)> onFeedback_;
    IvraSuiteCommandPort port_;
    IvraGaugeCardPresentation presentation_;
    std::vector<QAbstractButton*> buttons_;
};

/// Waits for `result` off the main thread and hands it to `deliver` on the
/// main thread; the bus's own main-thread steps keep running meanwhile.
void ivraDeliverOnMainThread(std::future<IvraSuiteCommandResult> result,
                             std::function<void(const IvraSuiteCommandResult&)> deliver);

}  // namespace ivra::ui::suite
