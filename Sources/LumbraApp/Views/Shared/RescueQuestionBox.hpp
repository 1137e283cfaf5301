#pragma once
// The studio's questions, all in the kit's one question box: the window-modal
// ones a view opens while the view model holds a pending decision (a clone over
// an existing image, deleting vault copies, pruning the vault), and the modal
// quit question. The view model keeps the question; the box only shows it and
// hands back the answer.

#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/UI/Components/IvraQuestionBox.hpp"

class QWidget;

namespace lumbra::app {

struct RescueQuestionChoice {
    std::string caption;
    ivra::ui::IvraQuestionRole role;
    std::function<void()> answer;
};

class RescueQuestionBox {
public:
    RescueQuestionBox() = default;
    RescueQuestionBox(const RescueQuestionBox&) = delete;
    RescueQuestionBox& operator=(const RescueQuestionBox&) = delete;
    ~RescueQuestionBox() { close(); }

    /// Opens the question over `parent`'s window, replacing one still open.
    /// Title, message and captions are shown as written; `safeChoice` has the
    /// focus and answers Escape. One answer at most reaches its choice.
    void open(QWidget* parent, const QString& objectName, const std::string& title, const std::string& message,
              std::vector<RescueQuestionChoice> choices, std::size_t safeChoice);
    /// Withdraws the question without an answer.
    void close();
    ivra::ui::IvraQuestionBox* box() const { return box_; }

    /// Asks modally (the whole application waits) and returns the choice
    /// answered; `safeChoice` has the focus and answers Escape.
    static std::size_t ask(QWidget* parent, const QString& objectName, const std::string& title,
                           const std::string& message, const std::vector<RescueQuestionChoice>& choices,
                           std::size_t safeChoice);

private:
    QPointer<ivra::ui::IvraQuestionBox> box_;
};

}  // namespace lumbra::app
