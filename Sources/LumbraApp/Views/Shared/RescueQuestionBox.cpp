/*
 * Turns a list of choices into the kit's question box and runs the callback of the choice
 * answered. open returns at once and the answer comes later through a handler, while ask waits in
 * exec and returns the index. box_ holds the question opened last, and both ways of ending it
 * clear box_ before the box is deleted.
 */
#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"

#include <QWidget>

namespace lumbra::app {

namespace {

ivra::ui::IvraQuestionOptions questionOptions(const std::string& title, const std::string& message,
                                              const std::vector<RescueQuestionChoice>& choices, std::size_t safeChoice) {
    ivra::ui::IvraQuestionOptions options;
    options.title = QString::fromStdString(title);
    // The message may quote a path: the box shows it as text, never as markup.
    options.message = QString::fromStdString(message);
    for (const RescueQuestionChoice& choice : choices)
        options.choices.push_back({QString::fromStdString(choice.caption), choice.role});
    // An index into choices, so the captions above must keep the caller's order.
    options.defaultChoice = safeChoice;
    options.cancelChoice = safeChoice;
    // The studio window's ground.
    options.palette = ivra::IvraProductPalette::deepCrimson;
    return options;
}

}  // namespace

void RescueQuestionBox::open(QWidget* parent, const QString& objectName, const std::string& title,
                             const std::string& message, std::vector<RescueQuestionChoice> choices,
                             std::size_t safeChoice) {
    close();
    auto* box = new ivra::ui::IvraQuestionBox(questionOptions(title, message, choices, safeChoice), parent);
    box->setObjectName(objectName);
    // The handler keeps the choices itself, since the answer comes after open has returned. box_
    // is cleared before the callback runs, so a callback that opens the next question does not
    // withdraw this one. deleteLater, not delete, because the box is still calling this handler.
    box->setAnswerHandler([this, box, choices = std::move(choices)](std::size_t answered) {
        if (box_ == box) box_ = nullptr;
        box->deleteLater();
        // An index out of range or a choice without a callback just ends the question.
        if (answered < choices.size() && choices[answered].answer) choices[answered].answer();
    });
    box_ = box;
    box->open();
}

void RescueQuestionBox::close() {
    if (!box_) return;
    ivra::ui::IvraQuestionBox* box = box_;
    // Cleared before withdraw, so a nested call to close returns at once.
    box_ = nullptr;
    box->withdraw();
    box->deleteLater();
}

std::size_t RescueQuestionBox::ask(QWidget* parent, const QString& objectName, const std::string& title,
                                   const std::string& message, const std::vector<RescueQuestionChoice>& choices,
                                   std::size_t safeChoice) {
    ivra::ui::IvraQuestionBox box(questionOptions(title, message, choices, safeChoice), parent);
    box.setObjectName(objectName);
    box.exec();
    // A box closed by other means than an answer counts as the safe choice.
    const std::size_t answered = box.answer().value_or(box.options().cancelChoice);
    if (answered < choices.size() && choices[answered].answer) choices[answered].answer();
    return answered;
}

}  // namespace lumbra::app
