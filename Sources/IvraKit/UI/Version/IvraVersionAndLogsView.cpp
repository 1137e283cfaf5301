/*
 * Builds the version and logs page: a scrolling column with a version card, a release history card
 * and a log card, plus a header with a close button when the host passes onClose. The constructor
 * creates the widgets once, while the data is loaded in showEvent through reloadAll. From there it
 * flows one way: the release reader and the logger fill releases_ and entries_, and showReleases
 * and showEntries rebuild the rows from those. The toolbar buttons act through the logger, and the
 * selected minimum level governs what is listed and what is copied.
 */
#include "IvraKit/UI/Version/IvraVersionAndLogsView.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraFeedbackButton.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "IvraKit/UI/Version/IvraSheetBrandMark.hpp"
#include "IvraKit/UI/Version/IvraVersionBadge.hpp"

namespace ivra::ui {

namespace {

// Each option holds the lowest level it lets through, so "All" is simply the debug level. The
// order matters: levelButtons_ is filled from this array and both are read with the same index.
constexpr std::array<IvraLogLevelFilterOption, 4> filterOptions{{
    {"All", "Tümü", IvraLogLevel::debug},
    {"INFO+", "INFO+", IvraLogLevel::info},
    {"WARN+", "WARN+", IvraLogLevel::warn},
    {"ERROR", "ERROR", IvraLogLevel::error},
}};

// Reads the bytes as UTF-8, which the Turkish texts, the bullets and the middle dots need.
QString qt(const std::string& text) { return QString::fromStdString(text); }

/// A label that shows its text as it is: log lines and release notes are data.
QLabel* plainLabel(const std::string& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    // QLabel's default format guesses whether a text is rich, so a log message holding "<b>x</b>"
    // would lose its tags and show a bold x.
    label->setTextFormat(Qt::PlainText);
    label->setText(qt(text));
    label->setFont(font);
    QPalette colours = label->palette();
    // Setting the role without a colour group covers the active, inactive and disabled states
    // alike.
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    return label;
}

// Takes the pixel size out of the style and calls the size-based ivraFont, because the overloads
// that accept a style have no monospaced choice.
QFont caption2Mono(IvraFontWeight weight = IvraFontWeight::regular) {
    return ivraFont(ivraTextStyleSpec(IvraTextStyle::caption2).pixelSize, weight, true);
}

/// A row of a symbol and a text.
QWidget* symbolLabel(std::string_view symbol, const std::string& text, const QFont& font, const QColor& color) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The icon's side is 90 percent of the line height, cut to a whole number: a 16 pixel line
    // gives 14.4 and so 14.
    const int side = static_cast<int>(QFontMetricsF(font).height() * 0.9);
    auto* icon = new QLabel(row);
    // Rendered at twice the logical size so that the symbol stays sharp on a high-density screen.
    icon->setPixmap(QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2)));
    layout->addWidget(icon);
    layout->addWidget(plainLabel(text, font, color, row));
    return row;
}

/// A rounded rectangle filled with one colour behind its layout.
class FilledPanel : public QWidget {
public:
    FilledPanel(QColor fill, qreal radius) : fill_(std::move(fill)), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivraRoundedRectPath(rect(), radius_), fill_);
    }

private:
    QColor fill_;
    qreal radius_;
};

// Empties a list before its rows are rebuilt. takeAt(0) hands over the first item and returns null
// once none is left, which ends the loop. The item must outlive the read of its widget, and both
// are deleted because the layout gives up the item but does not delete the widget.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();  // rows hold no control that could be running this call
        delete item;
    }
}

/// Lets the ground behind show through: no fill of its own.
QWidget* transparent(QWidget* widget) {
    // Window and Base are the roles a plain widget and a scroll area's viewport fill with, so both
    // are cleared. The same pointer comes back, which lets callers wrap a `new` expression.
    widget->setAutoFillBackground(false);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Base, Qt::transparent);
    widget->setPalette(colours);
    return widget;
}

/// One option of the level filter: a small glass segment, brighter when selected.
class SegmentButton : public QAbstractButton {
public:
    // Checkable but not exclusive: a click just flips this one segment, and showEntries then sets
    // the whole row to match the selected level.
    SegmentButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // Must be the font paintEvent uses, or the measured width no longer fits the label. An
        // advance of 40.6 is cut to 40 and gives a width of 52.
        const QFontMetricsF metrics(ivraFont(IvraTextStyle::caption, IvraFontWeight::medium));
        return QSize(static_cast<int>(metrics.horizontalAdvance(text())) + 12, static_cast<int>(metrics.height()) + 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The checked state is passed where the other glass buttons pass false, which is what sets
        // the chosen segment apart.
        const IvraButtonPresentation style = ivraGlassButtonPresentation(size(), isChecked(), isDown());
        painter.setOpacity(style.opacity);
        painter.fillPath(ivraRoundedRectPath(style.shape, 6), style.fill);
        if (style.border) ivraPaintHairline(painter, style.shape, 6, *style.border);
        painter.setFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::medium));
        painter.setPen(style.text);
        painter.drawText(style.shape, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

}  // namespace

// The span looks into a constant array with static storage, so callers may keep it.
std::span<const IvraLogLevelFilterOption> ivraLogLevelFilterOptions() { return filterOptions; }

// Labels that read the same in both languages, such as "WARN+", skip the translation call.
std::string ivraLogLevelFilterLabel(const IvraLogLevelFilterOption& option, IvraLanguage language) {
    if (option.en == option.tr) return std::string(option.en);
    return ivraText(option.en, option.tr, std::nullopt, language);
}

IvraColor ivraLogLevelColor(IvraLogLevel level) {
    switch (level) {
        case IvraLogLevel::debug: return IvraGlassTokens::textMuted;
        case IvraLogLevel::info: return IvraGlassTokens::success;
        case IvraLogLevel::warn: return IvraGlassTokens::warning;
        case IvraLogLevel::error: return IvraGlassTokens::danger;
    }
    // Reached only by a value outside the enum, which is shown like a debug entry.
    return IvraGlassTokens::textMuted;
}

// Cuts the clock time out of an ISO timestamp: "2031-02-03T04:05:06Z" gives "04:05:06". Without a
// "T" the first eight characters stand in. Short or empty input is fine, since substr stops at the
// end and the start is never past it. The time is shown as written, with no change of time zone.
std::string ivraLogRowTime(std::string_view timestamp) {
    const auto t = timestamp.find('T');
    if (t == std::string_view::npos) return std::string(timestamp.substr(0, 8));
    return std::string(timestamp.substr(t + 1, 8));
}

// Build 42 with the kind "minor" and the section "ui" reads "Build 42 · minor/ui".
std::string ivraReleaseBuildLine(const IvraReleaseLogRecord& record) {
    return "Build " + std::to_string(record.toBuild) + " · " + record.bumpKind + "/" + record.section;
}

IvraVersionAndLogsView::IvraVersionAndLogsView(IvraVersionAndLogsOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // The logger has to be settled before the cards are built, because buildVersionCard asks it
    // for the log file's name. The later reads, the export and the clear use the same pointer
    // directly.
    if (!options_.logger) options_.logger = IvraAppLogger::shared(options_.appName);
    // Neither the page nor its scroll area is a Tab stop: a screen reader would
    // land on a nameless filler. Escape reaches the page from any of its controls.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // onClose tells a sheet from an embedded page. A sheet paints its own ground and gets the
    // header below; an embedded page stays transparent over its host.
    QWidget* page = options_.onClose ? static_cast<QWidget*>(new IvraGroundBackground(options_.palette, this))
                                     : transparent(new QWidget(this));
    outer->addWidget(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the viewport's width steady, so wrapped texts do not reflow
    // when a filter shortens the list. The column is resized to that width, so there is no need
    // for a horizontal bar.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transparent(scroll);
    transparent(scroll->viewport());
    ivraApplyDarkScrollBars(*scroll);
    scroll->setFocusPolicy(Qt::NoFocus);
    pageLayout->addWidget(scroll);

    auto* column = transparent(new QWidget);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(18, 18, 18, 18);
    columnLayout->setSpacing(16);
    if (options_.onClose) {
        auto* header = new QHBoxLayout;
        header->setSpacing(10);
        header->addWidget(ivraSheetBrandMark(options_.appName, 24));
        header->addWidget(plainLabel(options_.appName + " · " + text("Version & Logs", "Sürüm & Loglar"),
                                     ivraFont(16, IvraFontWeight::bold), Qt::white));
        header->addStretch();
        // The bare symbol, as a plain button: no capsule behind it.
        auto* close = new IvraPlainSymbolButton("xmark.circle.fill", 18, toQColor(IvraGlassTokens::textSecondary));
        close->setObjectName(QStringLiteral("ivraVersionLogsClose"));
        close->setToolTip(QString::fromStdString(text("Close", "Kapat")));
        ivraSetAccessibleName(close, close->toolTip());
        connect(close, &QAbstractButton::clicked, this, [this] { options_.onClose(); });
        // Set only for a sheet; showEvent takes a null pointer here as the sign that there is no
        // close button to focus.
        closeButton_ = close;
        header->addWidget(close);
        columnLayout->addLayout(header);
    }
    columnLayout->addWidget(buildVersionCard());
    columnLayout->addWidget(buildReleaseCard());
    columnLayout->addWidget(buildLogCard());
    // The stretch takes up spare height, so the cards stay at the top when the lists are short.
    columnLayout->addStretch();
    scroll->setWidget(column);
    // These calls fill releaseList_ and logList_, so they must follow the build calls that create
    // them. Nothing has been read from the reader or the logger yet; that waits for the first
    // show.
    showReleases();
    showEntries();
}

std::string IvraVersionAndLogsView::text(std::string_view en, std::string_view tr) const {
    return ivraText(en, tr, std::nullopt, options_.language);
}

QWidget* IvraVersionAndLogsView::buildVersionCard() {
    auto* content = transparent(new QWidget);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const QColor accent = toQColor(options_.palette.accentColor());

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(symbolLabel("tag.fill", text("Version & Release Info", "Sürüm Bilgileri"),
                               ivraFont(IvraTextStyle::headline), accent));
    top->addStretch();
    top->addWidget(new IvraVersionBadge(options_.version, true));
    layout->addLayout(top);

    QLabel* about = plainLabel(text("Application version details, full release changelog from initial release to "
                                    "latest, and runtime logs.",
                                    "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm değişiklik geçmişi ve "
                                    "çalışma logları."),
                               ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary));
    about->setWordWrap(true);
    layout->addWidget(about);

    // One title and value pair on a small panel: "Version" with 1.4.0 shows a muted "Version:"
    // followed by a bold monospaced "v1.4.0".
    const auto chip = [](const std::string& title, const std::string& value) {
        auto* panel = new FilledPanel(toQColor(IvraGlassTokens::surface2), 6);
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        row->addWidget(plainLabel(title + ":", ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textMuted)));
        row->addWidget(plainLabel(value, caption2Mono(IvraFontWeight::bold), toQColor(IvraGlassTokens::textPrimary)));
        return panel;
    };
    auto* chips = new QHBoxLayout;
    chips->setSpacing(12);
    chips->addWidget(chip(text("Version", "Sürüm"), "v" + options_.version.shortVersion));
    chips->addWidget(chip("Build", "#" + options_.version.buildNumber));
    chips->addStretch();
    chips->addWidget(new IvraFeedbackButton(options_.language, IvraFeedbackButtonStyle::labeledPill, options_.onOpenFeedback));
    // Shows the file name alone, without its folder; the Folder button in the log card leads to
    // the place itself.
    chips->addWidget(plainLabel(options_.logger->currentLogFileURL().filename().string(), caption2Mono(),
                                toQColor(IvraGlassTokens::textMuted)));
    layout->addLayout(chips);
    return new IvraGlassCard(16, 14, content);
}

QWidget* IvraVersionAndLogsView::buildReleaseCard() {
    auto* content = transparent(new QWidget);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(symbolLabel("clock.arrow.circlepath",
                                  text("Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)"),
                                  ivraFont(IvraTextStyle::headline), toQColor(IvraGlassTokens::textPrimary)),
                      0, Qt::AlignLeft);
    // The rows get a layout of their own below the heading, so clearing it in showReleases leaves
    // the heading alone.
    releaseList_ = new QVBoxLayout;
    releaseList_->setSpacing(12);
    layout->addLayout(releaseList_);
    return new IvraGlassCard(16, 14, content);
}

QWidget* IvraVersionAndLogsView::buildLogCard() {
    auto* content = transparent(new QWidget);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    toolbar->addWidget(symbolLabel("doc.text.magnifyingglass", text("Rotating Runtime Logs", "Uygulama Çalışma Logları"),
                                   ivraFont(IvraTextStyle::headline), toQColor(IvraGlassTokens::textPrimary)));
    toolbar->addStretch();
    auto* filter = transparent(new QWidget);
    // With three gaps of 2 pixels, 230 leaves 224 for the four segments, and the filter's width
    // does not shift with the language.
    filter->setFixedWidth(230);
    auto* filterRow = new QHBoxLayout(filter);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->setSpacing(2);
    for (const IvraLogLevelFilterOption& option : filterOptions) {
        auto* button = new SegmentButton(qt(ivraLogLevelFilterLabel(option, options_.language)), filter);
        button->setChecked(option.minimumLevel == selectedMinLevel_);
        // The level is copied into the connection, so a later click depends on nothing from this
        // loop.
        const IvraLogLevel level = option.minimumLevel;
        connect(button, &QAbstractButton::clicked, this, [this, level] { selectMinimumLevel(level); });
        filterRow->addWidget(button);
        // Appended in the order of filterOptions; showEntries and levelButton rely on the matching
        // index.
        levelButtons_.push_back(button);
    }
    toolbar->addWidget(filter);
    const QFont caption = ivraFont(IvraTextStyle::caption);
    refreshButton_ = new IvraGlassSymbolButton("arrow.clockwise", QString(), caption);
    refreshButton_->setToolTip(qt(text("Refresh logs", "Logları yenile")));
    // The button shows a symbol alone: its tip is what names it.
    ivraSetAccessibleName(refreshButton_, refreshButton_->toolTip());
    copyButton_ = new IvraGlassSymbolButton("doc.on.doc", qt(text("Copy", "Kopyala")), caption);
    folderButton_ = new IvraGlassSymbolButton("folder", qt(text("Folder", "Klasör")), caption);
    clearButton_ = new IvraGlassSymbolButton("trash", qt(text("Clear", "Temizle")), caption);
    // These connections belong to the view through `this`, so they end with it and a handler
    // cannot run on a destroyed page.
    connect(refreshButton_, &QAbstractButton::clicked, this, [this] { refreshEntries(); });
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyLog(); });
    connect(folderButton_, &QAbstractButton::clicked, this, [this] { revealLog(); });
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { clearLog(); });
    for (QWidget* button : {static_cast<QWidget*>(refreshButton_), static_cast<QWidget*>(copyButton_),
                            static_cast<QWidget*>(folderButton_), static_cast<QWidget*>(clearButton_)}) {
        toolbar->addWidget(button);
    }
    layout->addLayout(toolbar);
    // Holds the rows alone. The toolbar sits outside it, so a click on one of its buttons can
    // rebuild the list without deleting the button that is still handling the click.
    logList_ = new QVBoxLayout;
    logList_->setSpacing(4);
    layout->addLayout(logList_);
    return new IvraGlassCard(16, 14, content);
}

// Rebuilds the history from releases_, in the order the records stand there. It reads nothing from
// disk, so releases_ has to be filled first.
void IvraVersionAndLogsView::showReleases() {
    clearLayout(releaseList_);
    if (releases_.empty()) {
        QLabel* empty = plainLabel(text("No release log records found for this build.",
                                        "Bu derleme için sürüm geçmişi kaydı bulunamadı."),
                                   ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary));
        empty->setObjectName(QStringLiteral("ivraReleasesEmpty"));
        releaseList_->addWidget(empty);
        return;
    }
    const QColor accent = toQColor(options_.palette.accentColor());
    for (const IvraReleaseLogRecord& record : releases_) {
        auto* block = new FilledPanel(toQColor(IvraGlassTokens::surface1), 10);
        block->setObjectName(QStringLiteral("ivraReleaseBlock"));
        // Carries the record's id on the widget, so a block can be matched to its release without
        // reading its labels.
        block->setProperty("releaseId", qt(record.id()));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);
        auto* head = new QHBoxLayout;
        head->setSpacing(8);
        head->addWidget(plainLabel("v" + record.toVersion,
                                   ivraFont(ivraTextStyleSpec(IvraTextStyle::subheadline).pixelSize, IvraFontWeight::bold, true),
                                   accent));
        head->addWidget(plainLabel(ivraReleaseBuildLine(record), caption2Mono(), toQColor(IvraGlassTokens::textSecondary)));
        head->addStretch();
        // The first ten characters of an ISO timestamp are its date: "2031-02-03T04:05:06Z" shows
        // "2031-02-03".
        head->addWidget(plainLabel(record.timestamp.substr(0, 10), caption2Mono(), toQColor(IvraGlassTokens::textMuted)));
        column->addLayout(head);
        const std::string summary = record.localizedSummary(options_.language);
        // A record without a summary gets no label, which would otherwise leave a gap above the
        // details.
        if (!summary.empty()) {
            QLabel* label = plainLabel(summary, ivraFont(IvraTextStyle::caption, IvraFontWeight::medium),
                                       toQColor(IvraGlassTokens::textPrimary));
            label->setWordWrap(true);
            column->addWidget(label);
        }
        for (const std::string& detail : record.localizedDetails(options_.language)) {
            QLabel* label = plainLabel("• " + detail, ivraFont(IvraTextStyle::caption2),
                                       toQColor(IvraGlassTokens::textSecondary));
            label->setWordWrap(true);
            column->addWidget(label);
        }
        releaseList_->addWidget(block);
    }
}

// Rebuilds the log rows from entries_ and brings the filter segments into line with
// selectedMinLevel_. The entries are taken as already filtered: no level is checked here.
void IvraVersionAndLogsView::showEntries() {
    clearLayout(logList_);
    // Clicking WARN+ while INFO+ is on leaves both checked, and clicking the chosen segment again
    // unchecks it. This pass corrects both cases. setChecked does not emit clicked, so it cannot
    // start another refresh.
    for (std::size_t index = 0; index < levelButtons_.size(); ++index) {
        levelButtons_[index]->setChecked(filterOptions[index].minimumLevel == selectedMinLevel_);
    }
    if (entries_.empty()) {
        QLabel* empty = plainLabel(text("No runtime log entries match the filter yet.",
                                        "Filtreye uyan çalışma logu henüz yok."),
                                   ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary));
        empty->setObjectName(QStringLiteral("ivraLogsEmpty"));
        empty->setContentsMargins(0, 8, 0, 8);
        logList_->addWidget(empty);
        return;
    }
    const QColor accent = withAlpha(toQColor(options_.palette.accentColor()), 0.9);
    QColor rowFill = toQColor(IvraGlassTokens::surface1);
    // Scales the colour's own alpha instead of replacing it, so log rows come out fainter than the
    // release blocks, which use the same colour in full.
    rowFill.setAlphaF(rowFill.alphaF() * 0.65f);
    for (const IvraLogEntry& entry : entries_) {
        auto* row = new FilledPanel(rowFill, 6);
        row->setObjectName(QStringLiteral("ivraLogRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 3, 6, 3);
        layout->setSpacing(8);
        // Gives time, level and category the same width in each row, so they line up as columns
        // although every row has a layout of its own. Top alignment keeps them beside the first
        // line of a wrapped message.
        const auto fixed = [&](QLabel* label, int width) {
            label->setFixedWidth(width);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            layout->addWidget(label, 0, Qt::AlignTop);
        };
        fixed(plainLabel(ivraLogRowTime(entry.timestamp), ivraFont(10, IvraFontWeight::regular, true),
                         toQColor(IvraGlassTokens::textMuted)),
              66);
        // ivraFont rounds 9.5 half up, so the level is drawn at 10 pixels like the columns beside
        // it and differs by its bold weight.
        fixed(plainLabel(std::string(label(entry.level)), ivraFont(9.5, IvraFontWeight::bold, true),
                         toQColor(ivraLogLevelColor(entry.level))),
              42);
        fixed(plainLabel("[" + entry.category + "]", ivraFont(10, IvraFontWeight::regular, true), accent), 82);
        QLabel* message = plainLabel(entry.message, ivraFont(11), toQColor(IvraGlassTokens::textPrimary));
        message->setObjectName(QStringLiteral("ivraLogMessage"));
        message->setWordWrap(true);
        // Lets the user select part of a message with the mouse; the Copy button takes the
        // filtered log as a whole.
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The stretch of 1 gives the message the width the three fixed columns leave over.
        layout->addWidget(message, 1, Qt::AlignTop);
        logList_->addWidget(row);
    }
}

// Reads both sources again and redraws both lists. The host's fallback releases step in only when
// the bundled log yields no record; the two are not merged.
void IvraVersionAndLogsView::reloadAll() {
    releases_ = IvraReleaseLogReader::loadBundled(options_.appName, options_.resourceDirectory);
    if (releases_.empty()) releases_ = options_.fallbackReleases;
    entries_ = options_.logger->recentEntries(ivraLogListLimit, selectedMinLevel_);
    showReleases();
    showEntries();
}

// The level must be stored first: refreshEntries passes it to the logger, and showEntries compares
// the segments with it.
void IvraVersionAndLogsView::selectMinimumLevel(IvraLogLevel level) {
    selectedMinLevel_ = level;
    refreshEntries();
}

// The lighter half of reloadAll: it reads the log again and leaves the release history as it is.
void IvraVersionAndLogsView::refreshEntries() {
    entries_ = options_.logger->recentEntries(ivraLogListLimit, selectedMinLevel_);
    showEntries();
}

// Exports straight from the logger and not from entries_, with the level in force but a limit of
// its own. The text can therefore hold entries that arrived after the last refresh.
void IvraVersionAndLogsView::copyLog() {
    const std::string exported = options_.logger->exportPlainText(ivraLogCopyLimit, selectedMinLevel_);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qt(exported));
    copiedToast_ = true;
    copyButton_->setText(qt(text("Copied", "Kopyalandı")));
    // The new word has another width, and the button's fixed size follows its label.
    copyButton_->updateGeometry();
}

void IvraVersionAndLogsView::revealLog() { options_.logger->revealInFinder(); }

void IvraVersionAndLogsView::clearLog() {
    options_.logger->clear();
    // Reads the list back from the logger rather than just emptying it, so the page shows what the
    // log holds after the clear.
    refreshEntries();
}

QAbstractButton* IvraVersionAndLogsView::copyButton() const { return copyButton_; }
QAbstractButton* IvraVersionAndLogsView::clearButton() const { return clearButton_; }
QAbstractButton* IvraVersionAndLogsView::folderButton() const { return folderButton_; }
QAbstractButton* IvraVersionAndLogsView::refreshButton() const { return refreshButton_; }

// Finds the level's position in filterOptions and returns the segment at the same position. A
// level that no option uses gives null.
QAbstractButton* IvraVersionAndLogsView::levelButton(IvraLogLevel level) const {
    for (std::size_t index = 0; index < filterOptions.size(); ++index) {
        if (filterOptions[index].minimumLevel == level) return levelButtons_[index];
    }
    return nullptr;
}

// Runs on each show, so a page that was hidden and opened again has fresh entries and keeps the
// level chosen before.
void IvraVersionAndLogsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reloadAll();
    // A sheet opens on its close button, the one control named in its header.
    QWidget* focused = window()->focusWidget();
    // Focus already on a control inside this view is left alone. It moves when the window has no
    // focus widget or has one outside the view, and an embedded page has no close button, so it
    // takes no focus from its host.
    if (closeButton_ != nullptr && (focused == nullptr || !isAncestorOf(focused))) closeButton_->setFocus(Qt::OtherFocusReason);
}

void IvraVersionAndLogsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && options_.onClose) {
        // Returns straight after the call without touching a member, which matters if the host
        // takes the view down from inside onClose.
        options_.onClose();
        return;
    }
    // Other keys, and Escape on an embedded page, go to the base class, which lets them travel on
    // to the parent.
    QWidget::keyPressEvent(event);
}

}  // namespace ivra::ui
