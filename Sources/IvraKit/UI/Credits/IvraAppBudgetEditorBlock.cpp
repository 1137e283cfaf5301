/*
 * Builds a collapsible editor for an app's daily and monthly spending limits and keeps it in step
 * with the account store. Typing goes into a shared UI state, the buttons call the store, and
 * every change in either leads to reread(), which sets the captions, visibility and enabled state
 * from scratch. Handlers therefore change state and leave the widgets alone. Store callbacks hold
 * the shared state rather than the block, so an answer may arrive after the block is destroyed.
 */
#include "IvraKit/UI/Credits/IvraAppBudgetEditorBlock.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <tuple>

#include "IvraKit/Cloud/IvraCreditsUIFormatter.hpp"
#include "IvraKit/UI/Components/IvraGlassInputField.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

using namespace creditswidgets;

namespace {

/// The open part's panel: surface1 with a hairline inside its edge.
class EditorPanel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The pen is 1 wide and centred on the path, so an inset of 0.5 keeps the whole hairline
        // inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, toQColor(IvraGlassTokens::surface1));
        painter.setPen(QPen(toQColor(IvraGlassTokens::borderSubtle), 1));
        painter.drawPath(path);
    }
};

}  // namespace

// Replaces whatever was typed with the stored limits and drops an old error. A missing status and
// a missing limit are treated alike: both give the formatter no number. The saved notice is left
// to the caller.
void IvraBudgetEditorUIState::hydrate(const std::optional<IvraAppBudgetStatus>& status) {
    dailyLimitText.set(IvraCreditsUIFormatter::editableNumberText(status ? status->dailyLimitCredits : std::nullopt));
    monthlyLimitText.set(IvraCreditsUIFormatter::editableNumberText(status ? status->monthlyLimitCredits : std::nullopt));
    validationError.set(std::nullopt);
}

// The store must not be null: the constructor already observes and reads it. Captions are created
// empty here and filled by the first reread(), so each translated text is set in one place.
IvraAppBudgetEditorBlock::IvraAppBudgetEditorBlock(std::shared_ptr<IvraCreditsAccountStore> store, IvraLanguage language,
                                                   QWidget* parent)
    : QWidget(parent), store_(std::move(store)), language_(language), binding_(this, [this] { reread(); }) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    header_ = new DisclosureRow(10, IvraGlassTokens::textSecondary, 11.5, IvraGlassTokens::textPrimary, 6);
    header_->setTitleFont(11.5, QFont::DemiBold, IvraGlassTokens::textPrimary);
    header_->setObjectName(QStringLiteral("budgetEditorHeader"));
    stack->addWidget(header_);

    body_ = new EditorPanel;
    body_->setObjectName(QStringLiteral("budgetEditorBody"));
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(10, 10, 10, 10);
    body->setSpacing(8);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    // The label and field are references to the member pointers, so each call fills in one pair of
    // members. The equal stretch gives both columns the same width.
    auto addField = [&](QLabel*& label, IvraGlassInputField*& field, const QString& name) {
        auto* columnLayout = new QVBoxLayout;
        columnLayout->setSpacing(3);
        label = makeLabel(10.5, IvraGlassTokens::textSecondary, QFont::Medium);
        field = new IvraGlassInputField(8, 8, 5);
        field->lineEdit()->setObjectName(name);
        // The glass field gives no height of its own: a tight column must not squeeze its text.
        field->setFixedHeight(field->sizeHint().height());
        columnLayout->addWidget(label);
        columnLayout->addWidget(field);
        fields->addLayout(columnLayout, 1);
    };
    addField(dailyLabel_, dailyField_, QStringLiteral("dailyCapField"));
    addField(monthlyLabel_, monthlyField_, QStringLiteral("monthlyCapField"));
    body->addLayout(fields);
    message_ = makeLabel(11, IvraGlassTokens::danger);
    message_->setObjectName(QStringLiteral("budgetEditorMessage"));
    message_->setWordWrap(true);
    body->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    save_ = new IvraLabelButton(IvraButtonKind::primary, "", QString());
    save_->setObjectName(QStringLiteral("saveCaps"));
    clear_ = new IvraLabelButton(IvraButtonKind::glass, "", QString());
    clear_->setObjectName(QStringLiteral("clearCaps"));
    buttons->addWidget(save_);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    body->addLayout(buttons);
    stack->addWidget(body_);

    connect(header_, &QAbstractButton::clicked, this, [this] { toggleExpanded(); });
    // textEdited reports only the user's own edits, not setText(), so the text reread() writes
    // into the field does not come back here as a new change.
    connect(dailyField_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->dailyLimitText.set(text.toStdString()); });
    connect(monthlyField_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->monthlyLimitText.set(text.toStdString()); });
    connect(save_, &QAbstractButton::clicked, this, [this] { saveCaps(); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearCaps(); });

    // Both sources are observed before the first read, which runs at once so that the block is
    // never shown with empty captions.
    binding_.observe(store_->objectWillChange);
    binding_.observe(state_->objectWillChange);
    binding_.rereadNow();
}

void IvraAppBudgetEditorBlock::setLanguage(IvraLanguage language) {
    if (language == language_) return;
    language_ = language;
    binding_.scheduleReread();
}

void IvraAppBudgetEditorBlock::toggleExpanded() {
    // The stored limits are loaded on opening only, and before the panel is shown. Text left
    // unsaved when the panel closes is therefore replaced the next time it opens.
    if (!state_->isExpanded.get()) {
        state_->hydrate(store_->currentAppBudget());
        state_->savedNotice.set(std::nullopt);
    }
    state_->isExpanded.set(!state_->isExpanded.get());
}

void IvraAppBudgetEditorBlock::saveCaps() {
    // Both messages are cleared first, so the result of an earlier attempt does not stay beside
    // this one.
    state_->validationError.set(std::nullopt);
    state_->savedNotice.set(std::nullopt);
    const auto caps = credits::readCapsInput(state_->dailyLimitText.get(), state_->monthlyLimitText.get());
    // Input that cannot be read stops here: the store is not called and the typed text stays for
    // correction.
    if (!caps.valid) {
        state_->validationError.set(t("Enter valid non-negative numbers (or leave blank for unlimited).",
                                      "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın)."));
        return;
    }
    // The notice is written into the shared state, also when this block is gone by then.
    store_->saveAppBudget(std::nullopt, caps.daily, caps.monthly, std::nullopt,
                          [state = state_, notice = t("App limits updated.", "Uygulama limitleri güncellendi.")](bool saved) {
                              // The notice was translated when the button was pressed, so it keeps
                              // that language even if the block's language changes before the
                              // answer comes. A failed save adds no notice.
                              if (saved) state->savedNotice.set(notice);
                          });
}

void IvraAppBudgetEditorBlock::clearCaps() {
    store_->deleteAppBudget(std::nullopt, [state = state_, notice = t("Caps removed.", "Limitler kaldırıldı.")](bool removed) {
        // The fields are emptied only once the removal has succeeded; after a failure they still
        // show the typed limits.
        if (!removed) return;
        state->dailyLimitText.set("");
        state->monthlyLimitText.set("");
        state->validationError.set(std::nullopt);
        state->savedNotice.set(notice);
    });
}

// Sets every widget from the current state and can run any number of times. It must not change the
// state or the store, since their changes are what trigger it.
void IvraAppBudgetEditorBlock::reread() {
    const bool expanded = state_->isExpanded.get();
    const bool saving = store_->isSavingBudget.get();
    header_->setText(q(t("App Spending Caps", "Uygulama Harcama Limitleri")));
    // The accessible name is copied from the header's new text, so it has to follow setText().
    ivraSetAccessibleName(header_, header_->text());
    header_->setExpanded(expanded);
    header_->setTrailingText(q(expanded ? t("Hide", "Gizle") : t("Edit", "Düzenle")));
    body_->setVisible(expanded);

    dailyLabel_->setText(q(t("Daily Cap (cr)", "Günlük Limit (kr)")));
    monthlyLabel_->setText(q(t("Monthly Cap (cr)", "Aylık Limit (kr)")));
    // Both fields get the same treatment. The label's text serves as the field's accessible name,
    // so the labels must be translated before this loop.
    for (auto [field, label, value] : {std::tuple{dailyField_, dailyLabel_, &state_->dailyLimitText},
                                       std::tuple{monthlyField_, monthlyLabel_, &state_->monthlyLimitText}}) {
        field->lineEdit()->setPlaceholderText(q(t("Unlimited", "Limitsiz")));
        ivraSetAccessibleName(field->lineEdit(), label->text());
        // This also runs after each keystroke, because typing changes the observed state. Setting
        // an equal text again would move the cursor to the end and break editing in the middle.
        setTextIfDifferent(field->lineEdit(), q(value->get()));
    }

    const auto& error = state_->validationError.get();
    const auto& notice = state_->savedNotice.get();
    // One label serves both messages. An error takes precedence over a notice in text and colour,
    // and with neither the label is hidden and takes no room.
    message_->setVisible(error.has_value() || notice.has_value());
    message_->setText(q(error ? *error : notice.value_or("")));
    setLabelColor(message_, error ? IvraGlassTokens::danger : IvraGlassTokens::success);

    save_->setLabel(q(t("Save Caps", "Limitleri Kaydet")));
    // Both buttons are disabled while the store is saving, so a second request cannot be started
    // from here; only the save button shows the busy state.
    save_->setEnabled(!saving);
    save_->setBusy(saving);
    clear_->setLabel(q(t("Clear", "Kaldır")));
    // Depends on the budget the store holds, not on what is typed in the fields.
    clear_->setVisible(credits::offersClearCaps(store_->currentAppBudget()));
    clear_->setEnabled(!saving);
}

}  // namespace ivra::ui
