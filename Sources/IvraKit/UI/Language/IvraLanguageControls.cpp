/*
 * Sets a widget's locale and text direction from a language, and offers two controls for choosing
 * one: a combo box picker and a globe button with a menu. Both take their entries from
 * `ivraLanguageChoices` and own a picker state that caches whether the stored preference is to
 * follow the system. A choice goes through that state, which updates the store and its own flag
 * and reports the language to the owner's callback. Each control reads the preference again when
 * it is shown, since another control may have changed it in the meantime.
 */
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "IvraKit/UI/Menu/IvraMenuModel.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

Qt::LayoutDirection ivraLayoutDirection(IvraLanguage language) {
    return language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
}

void ivraLocaleEnvironment(QWidget& widget, IvraLanguage language) {
    // Qt hands the locale down to the children, except those that were given one of their own.
    widget.setLocale(QLocale(QString::fromStdString(language.locale()).replace(QLatin1Char('-'), QLatin1Char('_'))));
}

void ivraContentLayoutDirection(QWidget& widget, IvraLanguage language) {
    widget.setLayoutDirection(ivraLayoutDirection(language));
}

namespace {

// Compares without regard to case. The code's length is passed along with its data, so the
// constant need not end in a null character.
bool storedIsSystem() {
    return QString::fromStdString(IvraLanguage::storedPreferenceCode())
               .compare(QString::fromUtf8(IvraLanguage::systemPreferenceCode.data(),
                                          static_cast<int>(IvraLanguage::systemPreferenceCode.size())),
                        Qt::CaseInsensitive) == 0;
}

}  // namespace

IvraLanguagePickerState::IvraLanguagePickerState() : isFollowingSystem_(storedIsSystem()) {}

void IvraLanguagePickerState::syncFromDefaults() {
    const bool following = storedIsSystem();
    if (following != isFollowingSystem_) isFollowingSystem_ = following;
}

void IvraLanguagePickerState::chooseSystem(const std::function<void(IvraLanguage)>& onSelect) {
    // Set before the callback can run, so an owner that asks for the state from `onSelect` already
    // sees it following the system.
    isFollowingSystem_ = true;
    // The lambda holds `onSelect` by reference, so it has to run before this method returns.
    IvraLanguage::applyFollowSystem([&] {
        if (onSelect) onSelect(IvraLanguage::systemResolved());
    });
}

void IvraLanguagePickerState::chooseLanguage(IvraLanguage language, const std::function<void(IvraLanguage)>& onSelect) {
    // The store and the flag are both updated before the report, so `onSelect` finds them in
    // agreement.
    IvraLanguage::setCurrent(language);
    isFollowingSystem_ = false;
    if (onSelect) onSelect(language);
}

std::vector<IvraLanguageChoice> ivraLanguageChoices(IvraLanguage language, bool isFollowingSystem) {
    std::vector<IvraLanguageChoice> choices;
    choices.push_back({std::nullopt, ivraSystemLanguageEntryTitle(language), isFollowingSystem});
    for (const IvraLanguage entry : IvraLanguage::sortedCases()) {
        // While the system is followed no language is checked, not even the one in use, so the
        // list has one check mark at most.
        choices.push_back({entry, entry.displayName(), !isFollowingSystem && entry == language});
    }
    return choices;
}

std::string ivraLanguageTitle(IvraLanguage language) { return ivraText("Language", "Dil", std::nullopt, language); }

// MARK: picker

IvraLanguagePicker::IvraLanguagePicker(std::optional<std::string> title, IvraLanguage language, bool showTitle,
                                       std::function<void(IvraLanguage)> onSelect, QWidget* parent)
    : QWidget(parent), language_(language), onSelect_(std::move(onSelect)), combo_(new QComboBox(this)) {
    // With a title, the label and the combo box share the row and no width limits apply. Without
    // one, the combo box stands centred and is held between `minimumWidth` and `maximumWidth`.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showTitle) {
        label_ = new QLabel(QString::fromStdString(title.value_or(ivraLanguageTitle(language))), this);
        // Keeps Qt from reading markup into a title supplied by the caller.
        label_->setTextFormat(Qt::PlainText);
        layout->addWidget(label_);
    } else {
        combo_->setMinimumWidth(minimumWidth);
        combo_->setMaximumWidth(maximumWidth);
        setMaximumWidth(maximumWidth);
        layout->addWidget(combo_, 0, Qt::AlignHCenter);
    }
    if (showTitle) layout->addWidget(combo_);
    fill();
    // `activated` reports only the user's picks, and also a pick of the row already selected, so
    // choosing the current language again still stores it. That is how following the system ends
    // when the same language is picked by hand.
    connect(combo_, &QComboBox::activated, this, [this](int index) { chosen(index); });
}

// `selection` is read once here and written at each choice, so it must not be null and must
// outlive the picker. A later change made to it from outside does not reach the combo box.
IvraLanguagePicker::IvraLanguagePicker(std::optional<std::string> title, IvraLanguage* selection, bool showTitle,
                                       QWidget* parent)
    : IvraLanguagePicker(std::move(title), *selection, showTitle,
                         [selection](IvraLanguage chosen) { *selection = chosen; }, parent) {}

void IvraLanguagePicker::fill() {
    // Makes `chosen` ignore anything that arrives while the rows are being replaced, so a refill
    // cannot count as a choice.
    filling_ = true;
    combo_->clear();
    const auto choices = ivraLanguageChoices(language_, state_.isFollowingSystem());
    for (std::size_t index = 0; index < choices.size(); ++index) {
        combo_->addItem(QString::fromStdString(choices[index].title));
        // The separator takes a row of its own: row 0 is the system entry, row 1 the separator,
        // and the languages start at row 2. `chosen` relies on the same offset.
        if (index == 0) combo_->insertSeparator(1);
    }
    // The selection reads "system" while following the system, else the language.
    int selected = 0;
    if (!state_.isFollowingSystem()) {
        for (std::size_t index = 1; index < choices.size(); ++index) {
            // For example, the first language is `choices[1]` and sits in row 2.
            if (choices[index].checked) selected = static_cast<int>(index) + 1;  // after the separator
        }
    }
    combo_->setCurrentIndex(selected);
    filling_ = false;
}

void IvraLanguagePicker::chosen(int index) {
    if (filling_) return;
    if (index == 0) {
        state_.chooseSystem(onSelect_);
        return;
    }
    const auto& sorted = IvraLanguage::sortedCases();
    // Row 2 gives position 0, the first sorted language. Row 1, the separator, gives -1 and is
    // turned away by the next check.
    const int position = index - 2;  // the system entry and the separator come first
    if (position < 0 || position >= static_cast<int>(sorted.size())) return;
    // Remembered before the report, so the next `fill` selects this language again.
    language_ = sorted[static_cast<std::size_t>(position)];
    state_.chooseLanguage(language_, onSelect_);
}

void IvraLanguagePicker::showEvent(QShowEvent* event) {
    // The flag has to be fresh before `fill`, which selects its row by it.
    state_.syncFromDefaults();
    fill();
    QWidget::showEvent(event);
}

// MARK: menu button

namespace {

/// The globe button as assistive technology meets it: a button with a menu,
/// whose one action, ShowMenu, opens the menu as a click does. (Qt's own
/// interface for a tool button that pops its menu up at once lists the action
/// and does nothing.) The menu opens on the next turn of the event loop: it
/// runs its own loop while open, and the question has to be answered first.
class AccessibleLanguageMenuButton final : public QAccessibleWidget {
public:
    explicit AccessibleLanguageMenuButton(IvraLanguageMenuButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        if (globe()->isDown()) state.pressed = true;
        return state;
    }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(globe()->languageMenu()) : nullptr;
    }
    QStringList actionNames() const override {
        // A disabled button offers no action. `doAction` checks again, because the button may have
        // been disabled since the names were asked for.
        return globe()->isEnabled() ? QStringList{showMenuAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() || !globe()->isEnabled()) return;
        // Because the call is queued on the button, Qt drops it if the button is destroyed before
        // its turn comes.
        QMetaObject::invokeMethod(globe(), &QToolButton::showMenu, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast holds because the constructor accepts no other kind of widget.
    IvraLanguageMenuButton* globe() const { return static_cast<IvraLanguageMenuButton*>(widget()); }
};

// Returning null leaves the object to Qt's other factories. The class name goes unused: the button
// declares no meta-object of its own, so Qt knows it as a QToolButton, and the dynamic cast is
// what tells it apart.
QAccessibleInterface* languageMenuButtonFactory(const QString&, QObject* object) {
    auto* button = dynamic_cast<IvraLanguageMenuButton*>(object);
    return button != nullptr ? new AccessibleLanguageMenuButton(button) : nullptr;
}

// `sizeHint` and `paintEvent` both work from these measures and from `codeFont`. If one of them
// used other values, the code would no longer fit the capsule.
constexpr qreal symbolSize = 11;
constexpr qreal spacing = 4;
constexpr qreal horizontalPadding = 8;
constexpr qreal verticalPadding = 4;

QFont codeFont() { return ivraFont(11, IvraFontWeight::semibold); }

}  // namespace

IvraLanguageMenuButton::IvraLanguageMenuButton(IvraLanguage language, std::function<void(IvraLanguage)> onSelect,
                                               QWidget* parent)
    : QToolButton(parent), language_(language), onSelect_(std::move(onSelect)), menu_(new QMenu(this)) {
    // A static local is initialised once, so the factory is installed once however many buttons
    // are created.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(&languageMenuButtonFactory);
        return true;
    }();
    (void)accessibilityInstalled;
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    // Opens over the dark window, so it is drawn dark like the menu bar's menus.
    ivraApplyDarkMenuStyle(*menu_);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QString::fromStdString(ivraLanguageTitle(language)));
    ivraSetAccessibleName(this, toolTip());
    // Layouts neither stretch nor squeeze the capsule; it keeps the size from `sizeHint`.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    // Filled here as well, so the menu has entries for whoever inspects it before its first
    // opening.
    rebuildMenu();
}

// `selection` must not be null and must outlive the button. A choice writes only there; the
// capsule keeps its code until `setLanguage` is called.
IvraLanguageMenuButton::IvraLanguageMenuButton(IvraLanguage* selection, QWidget* parent)
    : IvraLanguageMenuButton(*selection, [selection](IvraLanguage chosen) { *selection = chosen; }, parent) {}

void IvraLanguageMenuButton::rebuildMenu() {
    // Also deletes the old actions, which the menu owns, and their connections with them.
    menu_->clear();
    const auto choices = ivraLanguageChoices(language_, state_.isFollowingSystem());
    for (std::size_t index = 0; index < choices.size(); ++index) {
        const IvraLanguageChoice& choice = choices[index];
        QAction* action = menu_->addAction(QString::fromStdString(choice.title));
        if (choice.checked) {
            // The mark is an icon and the action is not checkable, so triggering an entry does not
            // toggle it. The mark moves when the menu is rebuilt.
            action->setIcon(QIcon(QPixmap::fromImage(
                ivraSymbolImage("checkmark", QSize(12, 12), palette().color(QPalette::Text), devicePixelRatioF()))));
        }
        // Copied for the lambda, because `choices` is gone by the time an entry is triggered.
        const std::optional<IvraLanguage> language = choice.language;
        connect(action, &QAction::triggered, this, [this, language] {
            // A click closes the menu before it triggers; an entry triggered by
            // assistive technology leaves it open unless it is closed here.
            menu_->hide();
            // `language_` stays as it is here; the owner passes the new language back through
            // `setLanguage`.
            if (language) state_.chooseLanguage(*language, onSelect_);
            else state_.chooseSystem(onSelect_);
        });
        if (index == 0) menu_->addSeparator();
    }
}

void IvraLanguageMenuButton::setLanguage(IvraLanguage language) {
    if (language == language_) return;
    language_ = language;
    const QString title = QString::fromStdString(ivraLanguageTitle(language));
    setToolTip(title);
    ivraSetAccessibleName(this, title);
    rebuildMenu();
    // Codes differ in width, so the layout has to ask for `sizeHint` again; the repaint covers
    // codes of equal width.
    updateGeometry();
    update();
}

QSize IvraLanguageMenuButton::sizeHint() const {
    const QFontMetricsF metrics(codeFont());
    // The fixed parts come to 8 * 2 + 11 + 4 = 31. A code 20.3 wide gives 51.3, rounded up to 52
    // so that the text is not cut off.
    const qreal width = horizontalPadding * 2 + symbolSize + spacing +
                        metrics.horizontalAdvance(QString::fromStdString(language_.shortCode()));
    const qreal height = verticalPadding * 2 + std::max(symbolSize, metrics.height());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

// The base class is not called, so neither the style's button frame nor its menu arrow is drawn.
void IvraLanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    ivraPaintHeaderCapsule(painter, bounds);
    const QColor foreground = toQColor(IvraGlassTokens::textPrimary);
    // Centres the globe: in a capsule 22 high it starts at (22 - 11) / 2 = 5.5.
    const qreal symbolTop = (bounds.height() - symbolSize) / 2;
    ivraPaintSymbol(painter, "globe", QRectF(horizontalPadding, symbolTop, symbolSize, symbolSize), foreground);
    painter.setFont(codeFont());
    painter.setPen(foreground);
    const qreal textLeft = horizontalPadding + symbolSize + spacing;
    // The text starts at 8 + 11 + 4 = 23. In a capsule 52 wide its box is 52 - 23 - 8 + 1 = 22,
    // which holds the 20.3 of the example with some room for rounding.
    painter.drawText(QRectF(textLeft, 0, bounds.width() - textLeft - horizontalPadding + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(language_.shortCode()));
}

void IvraLanguageMenuButton::showEvent(QShowEvent* event) {
    // Only the flag is refreshed; the entries follow when the menu is about to open.
    state_.syncFromDefaults();
    QToolButton::showEvent(event);
}

}  // namespace ivra::ui
