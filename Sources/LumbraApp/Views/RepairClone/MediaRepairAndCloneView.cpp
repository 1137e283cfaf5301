/*
 * Builds one of two Qt panels, a media repair form or a disk cloner form, and keeps it in step
 * with a RescueStudioViewModel. The widgets are made once, mostly without captions, and reread()
 * then fills in text, visibility and enabled states from the view model. Fields and buttons write
 * to the view model or call it, and the observed values trigger the next reread; the hand-off
 * buttons on report rows are the exception and go through handOff_. Two parts are compared with
 * what was last shown before they are touched: the report rows, which are rebuilt as a whole, and
 * the question about the clone destination.
 */
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteCommandBus.hpp"
#include "IvraKit/UI/AI/IvraCompactProgressBar.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

// A function rather than a constant, so the colour is converted when a widget needs it and not
// during static initialisation.
QColor textSecondary() { return toQColor(IvraGlassTokens::textSecondary); }

/// A rounded box with a fill and an optional inside border.
QFrame* box(const QString& name, const QColor& fill, const std::optional<QColor>& border, int radius,
            QWidget* parent) {
    // The style rule is bound to the object name because a Qt style sheet also reaches child
    // widgets; without the selector, the fill and border would be drawn again around the labels
    // inside. The name must therefore be a valid style sheet identifier.
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The first arg() call fills %1 and %2 together, and the second then fills the lowest marker
    // left, %3, with the radius. A radius of 14 ends up as "border-radius: 14px".
    QString rule = QStringLiteral("#%1 { background: %2; border-radius: %3px; ").arg(name, rgba(fill)).arg(radius);
    rule += border ? QStringLiteral("border: 0.8px solid %1; }").arg(rgba(*border)) : QStringLiteral("border: none; }");
    frame->setStyleSheet(rule);
    return frame;
}

// Both forms sit on this card, so a change here shows in the repair lab and in the cloner alike.
// Report rows and banners call box() themselves with a smaller radius and no border.
QFrame* sectionCard(const QString& name, QWidget* parent) {
    return box(name, toQColor(IvraGlassTokens::surface2), toQColor(IvraGlassTokens::borderSubtle), 14, parent);
}

// The text is left empty for the caller or a reread to set. Forcing plain text matters because
// QLabel otherwise inspects the string and may render it as rich text.
QLabel* label(const QFont& font, const QColor& color, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setFont(font);
    // Engine lines quote the damaged file (box types, tool output) and errors quote paths.
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(color)));
    return text;
}

QLabel* symbolLabel(std::string_view symbol, int side, const QColor& color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    // The pixmap is marked as having two device pixels per logical pixel, so an image 30 pixels
    // wide covers 15 logical pixels and stays sharp on dense screens. The scale of 2.0 passed here
    // and the ratio set on the next line have to change together.
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
    icon->setFixedSize(side, side);
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    return icon;
}

QLineEdit* pathField(const QString& name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    // The QLineEdit selector keeps the border and padding off the helper widgets a line edit may
    // own, such as its context menu.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; "
                                        "border-radius: 6px; padding: 4px 6px; }")
                             .arg(rgba(toQColor(IvraGlassTokens::surface2)),
                                  rgba(toQColor(IvraGlassTokens::borderSubtle))));
    return field;
}

// The caption starts empty and is set with setLabel() in a reread, so a language change reaches it
// without rebuilding the button. The fixed size policy keeps the button at its size hint, which
// leaves spare row width to the field or stretch beside it.
IvraLabelButton* button(IvraButtonKind kind, std::string symbol, QWidget* parent) {
    auto* widget = new IvraLabelButton(kind, std::move(symbol), QString(), parent);
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return widget;
}

// These dynamic property names mark the parts of a report row. rereadReports() sets them and the
// static lookup functions read them back, so a widget in a row can be found without a member
// pointer that would go stale at the next rebuild.
constexpr const char* handOffProperty = "repairHandOffButton";
constexpr const char* summaryProperty = "repairSummary";
constexpr const char* diagnosticProperty = "repairDiagnostic";

}  // namespace

// The order is build, observe, then rereadNow(), since a reread dereferences the widgets of its
// section. Only the section chosen by showCloner is built, and the pointers of the other one stay
// null for the life of the view. The view model is held by reference and has to outlive the view.
// binding_ is the last member, so it is destroyed before the state its callback uses.
MediaRepairAndCloneView::MediaRepairAndCloneView(RescueStudioViewModel& viewModel, bool showCloner, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), showCloner_(showCloner), binding_(this, [this] { reread(); }) {
    setObjectName(showCloner ? QStringLiteral("forensicClonerView") : QStringLiteral("mediaRepairView"));
    // The default sender can be replaced through setHandOffSender(). Rows look up handOff_ at the
    // click and not when they are built, so a replacement also applies to rows already on screen;
    // it has to be callable, as an empty std::function throws when invoked.
    handOff_ = [](const RepairHandOff& handOff, const std::string& outputPath) {
        // A target that is neither running nor installed is dropped by the bus without a word.
        ivra::IvraSuiteCommandBus::shared().send(handOff.kind, ivra::IvraSuiteApp::lumbra, handOff.app, std::nullopt,
                                                 std::nullopt, outputPath, true, true);
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: it scrolls to the control the focus reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the width of the viewport, which lets the word-wrapped labels reflow;
    // with the horizontal bar switched off, there is no other way to reach text that is too wide.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Created without a parent because setWidget() below hands ownership to the scroll area.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("repairCloneContent"));
    content->setStyleSheet(QStringLiteral("#repairCloneContent { background: transparent; }"));
    auto* frame = new QVBoxLayout(content);
    frame->setContentsMargins(20, 20, 20, 20);
    frame->setSpacing(18);
    auto* section = new QVBoxLayout();
    section->setSpacing(14);
    // Must exist before either build function runs: both take the parent for their cards from
    // title_->parentWidget().
    title_ = label(ivraFont(IvraTextStyle::title3, IvraFontWeight::bold), Qt::white, content);
    title_->setWordWrap(true);
    section->addWidget(title_);
    description_ = label(ivraFont(IvraTextStyle::subheadline), textSecondary(), content);
    description_->setWordWrap(true);
    section->addWidget(description_);
    if (showCloner_) buildClonerSection(section);
    else buildRepairSection(section);
    frame->addLayout(section);
    // Takes up the spare height, so a short section stays at the top of a tall window instead of
    // being spread out.
    frame->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget(), which turns autoFillBackground on for the widget it
    // receives. Set any earlier, it would be undone and an opaque background would cover what lies
    // behind the view.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Language is observed in both modes because each caption is set in a reread. The rest is
    // split by mode, so a change that only concerns the other section causes no needless pass. A
    // value newly read in a reread must be observed here too, or the view shows it only after
    // something else changes.
    binding_.observe(viewModel_.language);
    if (showCloner_) {
        binding_.observe(viewModel_.cloneSourcePath);
        binding_.observe(viewModel_.cloneDestinationPath);
        binding_.observe(viewModel_.isUnlockingRawDevice);
        binding_.observe(viewModel_.isCloning);
        binding_.observe(viewModel_.lastActionError);
        binding_.observe(viewModel_.lastActionRequiresPrivacySettings);
        binding_.observe(viewModel_.cloneProgress);
        binding_.observe(viewModel_.lastForensicMap);
        binding_.observe(viewModel_.isVerifyingForensicDigest);
        binding_.observe(viewModel_.lastForensicVerifyMessage);
        binding_.observe(viewModel_.pendingCloneDestination);
    } else {
        binding_.observe(viewModel_.repairInputPath);
        binding_.observe(viewModel_.repairReferencePath);
        binding_.observe(viewModel_.isRepairing);
        binding_.observe(viewModel_.repairReports);
    }
    // The first pass supplies the captions and hides the blocks that have nothing to show; until
    // then the widgets are blank.
    binding_.rereadNow();
}

// MARK: media repair lab

void MediaRepairAndCloneView::buildRepairSection(QVBoxLayout* section) {
    // The shared content widget is the parent for the input card and for the report list below it,
    // which makes them siblings in the section.
    QWidget* content = title_->parentWidget();
    auto* card = sectionCard(QStringLiteral("repairInputCard"), content);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* inputRow = new QHBoxLayout();
    repairInput_ = pathField(QStringLiteral("repairInputField"), card);
    // Typing goes straight to the view model, whose observed path triggers a reread. That pass
    // refreshes the enabled state of the repair buttons, so they follow the text while it is being
    // edited.
    followText(repairInput_, this, [this](const QString& text) { viewModel_.repairInputPath = text.toStdString(); });
    inputRow->addWidget(repairInput_, 1);
    chooseFile_ = button(IvraButtonKind::glass, "", card);
    QObject::connect(chooseFile_, &QAbstractButton::clicked, this, [this] { viewModel_.pickRepairInputFile(); });
    inputRow->addWidget(chooseFile_);
    column->addLayout(inputRow);

    auto* referenceRow = new QHBoxLayout();
    repairReference_ = pathField(QStringLiteral("repairReferenceField"), card);
    followText(repairReference_, this,
               [this](const QString& text) { viewModel_.repairReferencePath = text.toStdString(); });
    referenceRow->addWidget(repairReference_, 1);
    chooseReference_ = button(IvraButtonKind::glass, "", card);
    QObject::connect(chooseReference_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.pickRepairReferenceFile(); });
    referenceRow->addWidget(chooseReference_);
    column->addLayout(referenceRow);

    auto* buttons = new QWidget(card);
    buttons->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* flow = new IvraFlowLayout(8, 8, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    // Captions and enabled states are left to rereadRepair(), which pairs repairButtons_ with this
    // same list by index. Each entry must add exactly one button, in list order.
    for (const auto& spec : repairButtons()) {
        auto* repair = button(spec.primary ? IvraButtonKind::primary : IvraButtonKind::glass, std::string(spec.symbol),
                              buttons);
        // An entry without a mode is the batch repair; the others carry the mode for a single
        // file. The handler captures a copy, so it does not depend on the loop variable.
        const auto mode = spec.mode;
        QObject::connect(repair, &QAbstractButton::clicked, this, [this, mode] {
            if (mode) viewModel_.runMediaRepair(*mode);
            else viewModel_.runBatchMediaRepair();
        });
        flow->addWidget(repair);
        repairButtons_.push_back(repair);
    }
    column->addWidget(buttons);
    section->addWidget(card);

    // An empty container that holds the report rows. It is separate from the card so that
    // rereadReports() can clear and refill its layout without touching the input fields.
    reports_ = new QWidget(content);
    reports_->setObjectName(QStringLiteral("repairReports"));
    reports_->setStyleSheet(QStringLiteral("#repairReports { background: transparent; }"));
    reportLayout_ = new QVBoxLayout(reports_);
    reportLayout_->setContentsMargins(0, 0, 0, 0);
    reportLayout_->setSpacing(14);
    section->addWidget(reports_);
}

// Runs on each observed change in repair mode and sets all captions again, which is how a language
// switch takes effect. These assignments go to existing widgets; the rows, which are costlier, are
// handled behind a comparison in rereadReports().
void MediaRepairAndCloneView::rereadRepair() {
    const auto language = viewModel_.language.get();
    // Passes the view model's language explicitly, so all captions of one pass use the same
    // language.
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    title_->setText(text("Corrupted Media, PDF & Archive Repair Lab", "Bozuk Medya, PDF & Arşiv Onarım Laboratuvarı"));
    description_->setText(text(
        "Reconstruct truncated MP4/MOV recordings missing their `moov` atom, heal JPEG/PNG/PDF headers, salvage "
        "embedded JPEG previews from damaged RAW camera files, or rebuild missing Central Directories in corrupted "
        "ZIP/DOCX/XLSX/PPTX archives.",
        "Pil bitmesiyle yarım kalan ve `moov` atomu eksik MP4/MOV videoları onarın, bozuk JPEG/PNG/PDF başlıklarını "
        "iyileştirin, hasarlı RAW dosyalardan gömülü JPEG kurtarın veya açılmayan ZIP/DOCX/XLSX/PPTX arşivlerinin "
        "dizinini (Central Directory) yeniden kurun."));
    const std::string& input = viewModel_.repairInputPath.get();
    const std::string& reference = viewModel_.repairReferencePath.get();
    // The text the user just typed comes back here from the view model. QLineEdit::setText() moves
    // the cursor to the end and clears the selection and undo history, so equal text has to be
    // left alone or editing in the middle of a path would break at each key.
    setTextIfDifferent(repairInput_, qs(input));
    repairInput_->setPlaceholderText(text("Damaged photo or video path…", "Bozuk fotoğraf veya video yolu…"));
    // The placeholder also serves as the accessible name, because the field has no visible label.
    // It is read back from the widget, so the two match after a language change.
    ivra::ui::ivraSetAccessibleName(repairInput_, repairInput_->placeholderText());
    chooseFile_->setLabel(text("Choose File", "Dosya Seç"));
    setTextIfDifferent(repairReference_, qs(reference));
    repairReference_->setPlaceholderText(text("Healthy reference MP4/MOV (required for MP4 moov rebuild)…",
                                              "Sağlam referans MP4/MOV (MP4 moov onarımı için)…"));
    ivra::ui::ivraSetAccessibleName(repairReference_, repairReference_->placeholderText());
    chooseReference_->setLabel(text("Choose Reference", "Referans Seç"));
    const bool repairing = viewModel_.isRepairing.get();
    const auto& specs = repairButtons();
    // Indexes repairButtons_ without a bounds check, relying on buildRepairSection() having made
    // one button per entry. The enabled state depends on the mode, on whether a repair is running
    // and on both paths, so an edit in either field can change several buttons.
    for (std::size_t index = 0; index < specs.size(); ++index) {
        repairButtons_[index]->setLabel(text(specs[index].captionEN, specs[index].captionTR));
        repairButtons_[index]->setEnabled(repairButtonEnabled(specs[index].mode, repairing, input, reference));
    }
    rereadReports();
}

// Rebuilds the rows only if the reports or the language differ from the last pass. Typing one
// character in the input field rereads the whole section, but the key is then equal and the
// function returns, so the rows keep their widgets, focus and text. Anything else that comes to
// affect a row's content has to join ReportsKey.
void MediaRepairAndCloneView::rereadReports() {
    const auto language = viewModel_.language.get();
    ReportsKey key{viewModel_.repairReports.get(), static_cast<int>(language.value())};
    // On the first pass shownReports_ is empty and so unequal to any key, even one with no
    // reports. That pass therefore still reaches the end and hides the empty container.
    if (shownReports_ == key) return;
    shownReports_ = key;
    // The old rows must leave before the new ones are added, since the loop only appends.
    rescueClearLayout(reportLayout_);
    for (const auto& report : key.reports) {
        const RepairReportRow row = repairReportRow(report, language);
        auto* frame = box(QStringLiteral("repairReportRow"), toQColor(IvraGlassTokens::surface1), std::nullopt, 10,
                          reports_);
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        auto* header = new QHBoxLayout();
        header->addWidget(symbolLabel(row.symbol, 15,
                                      row.succeeded ? RescueVisualStyle::success() : RescueVisualStyle::danger(), frame));
        auto* summary = label(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, frame);
        summary->setWordWrap(true);
        summary->setText(qs(row.summary));
        summary->setProperty(summaryProperty, true);
        header->addWidget(summary, 1);
        // Only reports for which repairReportRow() supplies a target get a button; for other rows
        // handOffButton() returns null.
        if (row.handOff) {
            auto* handOff = button(IvraButtonKind::glass, "", frame);
            handOff->setLabel(qs(row.handOff->caption));
            handOff->setProperty(handOffProperty, true);
            // Target and path are captured by value because row and key are locals that are gone
            // by the time of a click.
            QObject::connect(handOff, &QAbstractButton::clicked, this,
                             [this, target = *row.handOff, path = report.outputPath] { handOff_(target, path); });
            header->addWidget(handOff);
        }
        column->addLayout(header);
        for (const auto& line : row.diagnosticLines) {
            auto* diagnostic = label(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption).pixelSize,
                                              IvraFontWeight::regular, true),
                                     textSecondary(), frame);
            diagnostic->setWordWrap(true);
            diagnostic->setText(qs(line));
            diagnostic->setProperty(diagnosticProperty, true);
            column->addWidget(diagnostic);
        }
        reportLayout_->addWidget(frame);
    }
    // A hidden widget is skipped by the layout, while a visible empty one would still cost the
    // section's 14 pixels of spacing.
    reports_->setVisible(!key.reports.empty());
}

// In cloner mode the layout was never created and the result is an empty list. The pointers should
// be fetched again after a reread, since a change of reports or language replaces the rows.
std::vector<QWidget*> MediaRepairAndCloneView::reportRows() const {
    std::vector<QWidget*> rows;
    if (reportLayout_ == nullptr) return rows;
    for (int index = 0; index < reportLayout_->count(); ++index)
        if (QWidget* row = reportLayout_->itemAt(index)->widget()) rows.push_back(row);
    return rows;
}

// Searches the row's descendants for the mark set in rereadReports(). A widget without the
// property yields an invalid QVariant, which converts to false, so unmarked buttons are passed
// over.
IvraLabelButton* MediaRepairAndCloneView::handOffButton(QWidget* row) {
    for (auto* child : row->findChildren<IvraLabelButton*>())
        if (child->property(handOffProperty).toBool()) return child;
    return nullptr;
}

// The type alone is not enough here: the status icon and the diagnostic lines are QLabels as well,
// so the property decides.
QLabel* MediaRepairAndCloneView::reportSummary(QWidget* row) {
    for (auto* child : row->findChildren<QLabel*>())
        if (child->property(summaryProperty).toBool()) return child;
    return nullptr;
}

// Returns an empty list for a report without diagnostic lines.
std::vector<QLabel*> MediaRepairAndCloneView::reportDiagnostics(QWidget* row) {
    std::vector<QLabel*> lines;
    for (auto* child : row->findChildren<QLabel*>())
        if (child->property(diagnosticProperty).toBool()) lines.push_back(child);
    return lines;
}

// MARK: forensic cloner

void MediaRepairAndCloneView::buildClonerSection(QVBoxLayout* section) {
    QWidget* content = title_->parentWidget();
    auto* card = sectionCard(QStringLiteral("clonerCard"), content);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // Choosing a drive replaces any typed source and clears the last error, which belonged to an
    // earlier attempt. The path returns through the reread, which fills the source field and sets
    // the selection of the bar.
    picker_ = new RescueConnectedDrivePickerBar(
        viewModel_,
        [this](const std::string& path, const tessul::PhysicalDiskInfo&, const std::optional<tessul::DiskVolumeInfo>&) {
            viewModel_.cloneSourcePath = path;
            viewModel_.lastActionError = std::nullopt;
        },
        card);
    column->addWidget(picker_);

    auto* sourceRow = new QHBoxLayout();
    cloneSource_ = pathField(QStringLiteral("cloneSourceField"), card);
    // A typed path takes the same route as a picked one, so rereadCloner() also passes it to the
    // drive picker and the two controls show one source.
    followText(cloneSource_, this, [this](const QString& text) { viewModel_.cloneSourcePath = text.toStdString(); });
    sourceRow->addWidget(cloneSource_, 1);
    browseSource_ = button(IvraButtonKind::glass, "", card);
    QObject::connect(browseSource_, &QAbstractButton::clicked, this, [this] { viewModel_.pickCloneSource(); });
    sourceRow->addWidget(browseSource_);
    column->addLayout(sourceRow);

    auto* destinationRow = new QHBoxLayout();
    cloneDestination_ = pathField(QStringLiteral("cloneDestinationField"), card);
    followText(cloneDestination_, this,
               [this](const QString& text) { viewModel_.cloneDestinationPath = text.toStdString(); });
    destinationRow->addWidget(cloneDestination_, 1);
    saveAs_ = button(IvraButtonKind::glass, "", card);
    QObject::connect(saveAs_, &QAbstractButton::clicked, this, [this] { viewModel_.pickCloneDestination(); });
    destinationRow->addWidget(saveAs_);
    column->addLayout(destinationRow);

    // Shown while the raw device is being unlocked. Its text is set in each pass, even when
    // hidden, so it is already in the right language when it appears.
    authorization_ = box(QStringLiteral("cloneAuthorizationBanner"), withAlpha(RescueVisualStyle::accent(), 0.18),
                         std::nullopt, 8, card);
    auto* authorizationRow = new QHBoxLayout(authorization_);
    authorizationRow->setContentsMargins(8, 8, 8, 8);
    authorizationRow->setSpacing(8);
    authorizationRow->addWidget(new IvraSpinner(IvraSpinnerSize::small, authorization_));
    authorizationText_ = label(ivraFont(IvraTextStyle::caption, IvraFontWeight::medium), Qt::white, authorization_);
    authorizationText_->setWordWrap(true);
    authorizationRow->addWidget(authorizationText_, 1);
    column->addWidget(authorization_);

    errorBanner_ = box(QStringLiteral("cloneErrorBanner"), withAlpha(RescueVisualStyle::danger(), 0.16), std::nullopt, 8,
                       card);
    auto* errorColumn = new QVBoxLayout(errorBanner_);
    errorColumn->setContentsMargins(10, 10, 10, 10);
    errorColumn->setSpacing(8);
    auto* errorRow = new QHBoxLayout();
    errorRow->setSpacing(8);
    // Icon, text and close button are aligned to the top so that they stay level with the first
    // line when a long error wraps.
    errorRow->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, RescueVisualStyle::warning(), errorBanner_), 0,
                        Qt::AlignTop);
    errorText_ = label(ivraFont(IvraTextStyle::caption), Qt::white, errorBanner_);
    errorText_->setWordWrap(true);
    // Lets the user select and copy the error, for instance a path quoted in it.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorRow->addWidget(errorText_, 1, Qt::AlignTop);
    errorDismiss_ = new IvraLabelButton(IvraButtonKind::plain, "xmark", QString(), errorBanner_);
    errorDismiss_->setObjectName(QStringLiteral("cloneErrorDismiss"));
    errorDismiss_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clears the error and the privacy flag together, so the settings buttons do not reappear
    // under a later error of another kind.
    QObject::connect(errorDismiss_, &QAbstractButton::clicked, this, [this] {
        viewModel_.lastActionError = std::nullopt;
        viewModel_.lastActionRequiresPrivacySettings = false;
    });
    errorRow->addWidget(errorDismiss_, 0, Qt::AlignTop);
    errorColumn->addLayout(errorRow);
    // A child of the error banner, so hiding the banner hides these buttons too, whatever their
    // own visibility.
    privacyRow_ = new QWidget(errorBanner_);
    privacyRow_->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* privacy = new IvraFlowLayout(8, 6, privacyRow_);
    privacy->setContentsMargins(0, 0, 0, 0);
    diskAccess_ = button(IvraButtonKind::primary, "lock.shield.fill", privacyRow_);
    QObject::connect(diskAccess_, &QAbstractButton::clicked, this, [this] { viewModel_.openFullDiskAccessSettings(); });
    privacy->addWidget(diskAccess_);
    removableDrives_ = button(IvraButtonKind::glass, "externaldrive.badge.checkmark", privacyRow_);
    QObject::connect(removableDrives_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.openRemovableVolumesSettings(); });
    privacy->addWidget(removableDrives_);
    errorColumn->addWidget(privacyRow_);
    column->addWidget(errorBanner_);

    // All three buttons exist at once, and cloneActionRow() decides in the reread which are
    // visible. Hidden ones take no room, and the stretch keeps the rest to the left.
    auto* actions = new QHBoxLayout();
    start_ = button(IvraButtonKind::primary, "", card);
    start_->setObjectName(QStringLiteral("cloneStartButton"));
    QObject::connect(start_, &QAbstractButton::clicked, this, [this] { viewModel_.startForensicClone(); });
    actions->addWidget(start_);
    resume_ = button(IvraButtonKind::glass, "", card);
    QObject::connect(resume_, &QAbstractButton::clicked, this, [this] { viewModel_.resumeForensicCloneFromMap(); });
    actions->addWidget(resume_);
    cancel_ = button(IvraButtonKind::glass, "", card);
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] { viewModel_.cancelActiveWork(); });
    actions->addWidget(cancel_);
    actions->addStretch(1);
    column->addLayout(actions);

    // The bar and its line of text share this parent, so a single setVisible() call shows or hides
    // them together.
    progress_ = new QWidget(card);
    progress_->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    progressBar_ = new IvraCompactProgressBar(0, RescueVisualStyle::accent(), progress_);
    progressColumn->addWidget(progressBar_);
    auto* progressRow = new QHBoxLayout();
    pass_ = label(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold), Qt::white, progress_);
    progressRow->addWidget(pass_);
    progressRow->addStretch(1);
    // Tabular digits keep the line still while the counts change.
    progressLine_ = label(ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::regular)),
                          textSecondary(), progress_);
    progressRow->addWidget(progressLine_);
    progressColumn->addLayout(progressRow);
    column->addWidget(progress_);

    // Holds what is known about the last finished map. The digest and the verify message can each
    // be hidden on their own within it.
    result_ = box(QStringLiteral("cloneResultBlock"), toQColor(IvraGlassTokens::surface1), std::nullopt, 10, card);
    auto* resultColumn = new QVBoxLayout(result_);
    resultColumn->setContentsMargins(10, 10, 10, 10);
    resultColumn->setSpacing(6);
    resultLine_ = label(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), RescueVisualStyle::success(),
                        result_);
    resultColumn->addWidget(resultLine_);
    digest_ = label(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption2).pixelSize, IvraFontWeight::regular, true),
                    textSecondary(), result_);
    digest_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    digest_->setWordWrap(true);
    resultColumn->addWidget(digest_);
    verifyMessage_ = label(ivraFont(IvraTextStyle::caption, IvraFontWeight::medium), RescueVisualStyle::gold(), result_);
    verifyMessage_->setWordWrap(true);
    resultColumn->addWidget(verifyMessage_);
    auto* resultButtons = new QWidget(result_);
    resultButtons->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* resultFlow = new IvraFlowLayout(8, 6, resultButtons);
    resultFlow->setContentsMargins(0, 2, 0, 0);
    scanInCarver_ = button(IvraButtonKind::glass, "", resultButtons);
    // Reads the map at the click, so it uses the image that is current then, and does nothing if
    // there is none. The device is selected before the tab changes, so the carver tab opens with
    // the cloned image already chosen.
    QObject::connect(scanInCarver_, &QAbstractButton::clicked, this, [this] {
        const auto& map = viewModel_.lastForensicMap.get();
        if (!map) return;
        viewModel_.selectCarveDevice(map->outputImagePath);
        viewModel_.activeTab = RescueStudioTab::deepCarve;
    });
    resultFlow->addWidget(scanInCarver_);
    verify_ = button(IvraButtonKind::glass, "checkmark.shield.fill", resultButtons);
    QObject::connect(verify_, &QAbstractButton::clicked, this, [this] { viewModel_.verifyLastForensicImageDigest(); });
    resultFlow->addWidget(verify_);
    resultColumn->addWidget(resultButtons);
    column->addWidget(result_);

    section->addWidget(card);
}

// Writes the whole cloner state in one pass and keeps no copy of what it showed before, so the
// result does not depend on which observed value changed. Blocks without data are hidden, not
// emptied: their old contents may remain but cannot be seen.
void MediaRepairAndCloneView::rereadCloner() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    title_->setText(text("Bad-Sector-Tolerant Forensic Disk Cloner", "Bozuk Sektör Korumalı Adli Disk Klonlayıcı"));
    description_->setText(text(
        "Create a safe read-only `.img` forensic copy before scanning failing SD cards or USB drives. Pass 1 reads "
        "1 MiB blocks at maximum speed; Pass 2 retries unreadable blocks at 4 KiB granularity and saves a "
        "`.lumbra.map.json` audit map.",
        "Arızalanan SD kart veya USB bellekleri doğrudan taramadan önce güvenli salt-okunur `.img` kopyası alın. 1. "
        "geçiş 1 MiB hızla okur, 2. geçiş bozuk sektörleri 4 KiB adım adım kurtarır ve `.lumbra.map.json` haritası "
        "kaydeder."));

    const std::string& source = viewModel_.cloneSourcePath.get();
    // Done in each pass, so a path that was typed or browsed to updates the picker as well as one
    // chosen in the picker itself.
    picker_->setSelectedPath(source);
    setTextIfDifferent(cloneSource_, qs(source));
    cloneSource_->setPlaceholderText(
        text(linuxWording::cloneSourcePlaceholder.en, linuxWording::cloneSourcePlaceholder.tr));
    ivra::ui::ivraSetAccessibleName(cloneSource_, cloneSource_->placeholderText());
    browseSource_->setLabel(text("Browse Source", "Kaynak Seç"));
    setTextIfDifferent(cloneDestination_, qs(viewModel_.cloneDestinationPath.get()));
    cloneDestination_->setPlaceholderText(text("Destination .img output path…", "Hedef .img çıktı yolu…"));
    ivra::ui::ivraSetAccessibleName(cloneDestination_, cloneDestination_->placeholderText());
    saveAs_->setLabel(text("Save As…", "Farklı Kaydet…"));

    const bool unlocking = viewModel_.isUnlockingRawDevice.get();
    authorizationText_->setText(
        text(linuxWording::carverAuthorizationWait.en, linuxWording::carverAuthorizationWait.tr));
    authorization_->setVisible(unlocking);

    const auto& error = viewModel_.lastActionError.get();
    errorText_->setText(error ? qs(*error) : QString());
    errorDismiss_->setHelp(text("Close", "Kapat"));
    diskAccess_->setLabel(text(linuxWording::diskAccessHelpButton.en, linuxWording::diskAccessHelpButton.tr));
    removableDrives_->setLabel(
        text(linuxWording::removableDrivesHelpButton.en, linuxWording::removableDrivesHelpButton.tr));
    // Needs both an error and the privacy flag. A flag left over from an earlier error shows
    // nothing on its own, as happens when a picked drive clears only the error.
    privacyRow_->setVisible(error.has_value() && viewModel_.lastActionRequiresPrivacySettings.get());
    errorBanner_->setVisible(error.has_value());

    // The unlocking state counts as well as the cloning one, because waiting for authorization
    // comes with its own choice of buttons.
    const CloneActionRow row = cloneActionRow(viewModel_.isCloning.get(), unlocking);
    start_->setLabel(text("Start Forensic Clone", "Adli Klonlamayı Başlat"));
    resume_->setLabel(text("Resume from Map…", "Haritadan Devam Et…"));
    cancel_->setLabel(text("Cancel Clone", "Klonlamayı İptal Et"));
    start_->setVisible(row.start);
    resume_->setVisible(row.resume);
    cancel_->setVisible(row.cancel);

    const auto& progress = viewModel_.cloneProgress.get();
    // Without progress the old ratio and text stay in the widgets, and hiding the block below
    // keeps them out of sight. When new progress arrives, the values are written before the block
    // is shown, so no stale numbers flash up.
    if (progress) {
        progressBar_->setRatio(progress->fractionCompleted());
        pass_->setText(qs(progress->passLabel));
        progressLine_->setText(qs(cloneProgressLine(*progress, language)));
    }
    progress_->setVisible(progress.has_value());

    const auto& map = viewModel_.lastForensicMap.get();
    if (map) {
        resultLine_->setText(qs(cloneResultLine(*map)));
        // The digest is optional in the map. Without one, the line is hidden so that it leaves no
        // gap above the verify message.
        digest_->setText(map->sha256 ? qs("SHA-256: " + *map->sha256) : QString());
        digest_->setVisible(map->sha256.has_value());
        // Read only when there is a map, since the message belongs to the result block and would
        // have nowhere to appear without it.
        const auto& message = viewModel_.lastForensicVerifyMessage.get();
        verifyMessage_->setText(message ? qs(*message) : QString());
        verifyMessage_->setVisible(message.has_value());
    }
    scanInCarver_->setLabel(text("Scan Cloned Image in Deep Carver", "Klonlanan İmajı Derin Kazıyıcıda Tara"));
    verify_->setLabel(text("Verify SHA-256", "SHA-256 Doğrula"));
    const bool verifying = viewModel_.isVerifyingForensicDigest.get();
    // Busy and disabled are set together, so a second check cannot be started by a click while the
    // first is running. Both follow the view model's flag and are released in the pass after it
    // clears.
    verify_->setBusy(verifying);
    verify_->setEnabled(!verifying);
    result_->setVisible(map.has_value());
}

// The callback of binding_. The branch matches the one in the constructor and must stay so: the
// other section's widgets are null pointers. Only the cloner can have a question about its
// destination.
void MediaRepairAndCloneView::reread() {
    if (showCloner_) {
        rereadCloner();
        rereadDestinationQuestion();
    } else {
        rereadRepair();
    }
}

// Opens or closes the question when the pending destination changes. During a clone, each progress
// step rereads the view; pending then equals askedAbout_, and the function returns without
// disturbing an open box. Going from none to a destination opens the box, going back to none
// closes it, and a different destination opens it with new texts.
void MediaRepairAndCloneView::rereadDestinationQuestion() {
    const auto& pending = viewModel_.pendingCloneDestination.get();
    if (pending == askedAbout_) return;
    // Recorded before the box opens, so a reread that runs while it is on screen finds the values
    // equal and does not open it twice.
    askedAbout_ = pending;
    if (!pending) {
        destinationQuestion_.close();
        return;
    }
    const CloneDestinationQuestion texts =
        cloneDestinationQuestion(pending->destination, pending->canResume, viewModel_.language.get());
    // Cancel and replace are offered in any case. With canResume true, the list grows to three:
    // cancel, replace, resume.
    std::vector<RescueQuestionChoice> choices{
        {texts.cancel, ivra::ui::IvraQuestionRole::cancel, [this] {
             // The reset lets the same destination be asked about again later, because an empty
             // askedAbout_ differs from it. It comes before the view model call so that it cannot
             // wipe the record of a new question raised by that call. Once the pending value is
             // empty too, the two are equal and the reread leaves the box alone. The other two
             // answers follow the same order.
             askedAbout_.reset();
             viewModel_.cancelCloneDestination();
         }},
        {texts.replace, ivra::ui::IvraQuestionRole::destructive, [this] {
             // Replacing is the answer that costs existing data, hence the destructive role above;
             // the work itself is left to the view model.
             askedAbout_.reset();
             viewModel_.replaceCloneDestination();
         }}};
    if (pending->canResume)
        choices.push_back({texts.resume, ivra::ui::IvraQuestionRole::accept, [this] {
                               // Present only when the pending destination says it can be resumed,
                               // so the handler does not check again.
                               askedAbout_.reset();
                               viewModel_.resumeCloneDestinationFromMap();
                           }});
    // The handlers capture this, so the view has to exist for as long as the box can deliver an
    // answer; destinationQuestion_ is a member and the view is passed in as the owner.
    destinationQuestion_.open(this, QStringLiteral("cloneDestinationQuestion"), texts.title, texts.message,
                              std::move(choices), 0);
}

}  // namespace lumbra::app
