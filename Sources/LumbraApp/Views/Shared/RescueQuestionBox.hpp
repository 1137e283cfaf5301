#pragma once
// The window-modal question a view opens while the view model holds a pending
// decision (a clone over an existing image, deleting vault copies). The view
// model keeps the question; the box only shows it and hands back the answer.

#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace lumbra::app {

struct RescueQuestionChoice {
    std::string caption;
    QMessageBox::ButtonRole role;
    std::function<void()> answer;
};

class RescueQuestionBox {
public:
    RescueQuestionBox() = default;
    RescueQuestionBox(const RescueQuestionBox&) = delete;
    RescueQuestionBox& operator=(const RescueQuestionBox&) = delete;
    ~RescueQuestionBox() { close(); }

    /// Opens the question over `parent`'s window, replacing one still open.
    /// Title, message and captions are shown as plain text; `safeChoice`
    /// answers Return and Escape. One answer at most reaches its choice.
    void open(QWidget* parent, const QString& objectName, const std::string& title, const std::string& message,
              std::vector<RescueQuestionChoice> choices, std::size_t safeChoice);
    /// Withdraws the question without an answer.
    void close();
    QMessageBox* box() const { return box_; }

private:
    QPointer<QMessageBox> box_;
};

}  // namespace lumbra::app
