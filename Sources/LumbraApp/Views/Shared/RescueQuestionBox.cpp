#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"

#include <QLabel>
#include <QPushButton>

namespace lumbra::app {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void RescueQuestionBox::open(QWidget* parent, const QString& objectName, const std::string& title,
                             const std::string& message, std::vector<RescueQuestionChoice> choices,
                             std::size_t safeChoice) {
    close();
    auto* box = new QMessageBox(QMessageBox::Warning, qs(title), qs(title), QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setTextFormat(Qt::PlainText);
    // The message may quote a path: it is text, never markup.
    box->setInformativeText(qs(message));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton*> buttons;
    for (const RescueQuestionChoice& choice : choices) {
        // A QPushButton would take "&" for a mnemonic; "&&" shows it as written.
        QString caption = qs(choice.caption);
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QPushButton* button = box->addButton(caption, choice.role);
        button->setAccessibleName(qs(choice.caption));
        buttons.push_back(button);
    }
    if (safeChoice < buttons.size()) {
        box->setDefaultButton(static_cast<QPushButton*>(buttons[safeChoice]));
        box->setEscapeButton(buttons[safeChoice]);
    }
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [this, box, buttons, choices = std::move(choices)](QAbstractButton* clicked) {
        QObject::disconnect(box, &QMessageBox::buttonClicked, box, nullptr);
        if (box_ == box) box_ = nullptr;
        box->deleteLater();
        for (std::size_t index = 0; index < buttons.size(); ++index)
            if (buttons[index] == clicked && choices[index].answer) choices[index].answer();
    });
    box->setWindowModality(Qt::WindowModal);
    box_ = box;
    box->open();
}

void RescueQuestionBox::close() {
    if (!box_) return;
    QMessageBox* box = box_;
    box_ = nullptr;
    QObject::disconnect(box, &QMessageBox::buttonClicked, box, nullptr);
    box->close();
    box->deleteLater();
}

}  // namespace lumbra::app
