// Every question the studio asks (an existing clone image, removing one vault
// copy, clearing the vault, pruning to a lowered limit, quitting while work
// runs or a session is saved, replacing a saved session), in English and Turkish, opened the way the app opens it: each is drawn
// on the window's dark ground, shows its captions as written, answers no
// Alt+Space and holds its whole captions. Each is written as a screenshot over
// the studio window: <build>/rendered/LumbraStudio/question-<name>-<en|tr>.png.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/App/LumbraAppDelegate.hpp"
#include "LumbraApp/App/StudioDesktopSeams.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/Views/RepairClone/RepairClonePresentation.hpp"
#include "LumbraApp/Views/Settings/RescueSettingsPresentation.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultPresentation.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;

const std::string imagePath = "/home/ada/Images/Lumbra_sdb.img";

struct Question {
    const char* name;
    /// The question's object name; empty for the modal quit question.
    const char* objectName;
    /// Puts the view model where the question is asked; returns its captions as written.
    std::function<std::vector<std::string>(RescueStudioViewModel&, ivra::IvraLanguage)> ask;
    /// A modal question: asks it and returns whether the destructive choice was taken.
    std::function<bool(ivra::IvraLanguage, QWidget& window)> askModally = {};
};

const std::string sessionPath = "/home/ada/Sessions/Lumbra-Session.lumbra-session.json";

/// The question before a saved session is replaced, as the view model words it.
ReplaceQuestion sessionReplaceQuestion(ivra::IvraLanguage language) {
    StudioHarness harness([language](StudioEnvironment& environment) { environment.language = language; });
    const std::string existing = harness.path("Lumbra-Session.lumbra-session.json");
    lumbra::testing::writeFile(existing, "{}");
    harness.model->selectCarveDevice("/dev/sdb");
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "IMG_0412.jpg";
    harness.model->carvedItems = std::vector<RecoverableFileItem>{item};
    harness.panels->answers = {existing};
    harness.model->saveCurrentScanSession();
    ReplaceQuestion question = harness.panels->replaceQuestions.at(0);
    // Shown with the path a user would have chosen.
    const auto at = question.message.find(existing);
    if (at != std::string::npos) question.message.replace(at, existing.size(), sessionPath);
    return question;
}

std::vector<Question> questions() {
    return {
        {"clone-replace", "cloneDestinationQuestion",
         [](RescueStudioViewModel& model, ivra::IvraLanguage language) {
             model.activeTab = RescueStudioTab::forensicClone;
             model.pendingCloneDestination = PendingCloneDestination{imagePath, false};
             const auto texts = cloneDestinationQuestion(imagePath, false, language);
             return std::vector<std::string>{texts.cancel, texts.replace};
         }},
        {"clone-resume", "cloneDestinationQuestion",
         [](RescueStudioViewModel& model, ivra::IvraLanguage language) {
             model.activeTab = RescueStudioTab::forensicClone;
             model.pendingCloneDestination = PendingCloneDestination{imagePath, true};
             const auto texts = cloneDestinationQuestion(imagePath, true, language);
             return std::vector<std::string>{texts.cancel, texts.replace, texts.resume};
         }},
        {"vault-remove", "vaultDeletionQuestion",
         [](RescueStudioViewModel& model, ivra::IvraLanguage language) {
             model.activeTab = RescueStudioTab::recoveryVault;
             RecoveryVaultEntry entry;
             entry.id = Uuid::random();
             entry.fileName = "Q3 Budget & Forecast.xlsx";
             entry.byteLength = 48'213;
             model.vaultEntries = std::vector<RecoveryVaultEntry>{entry};
             PendingVaultDeletion pending;
             pending.entryID = entry.id;
             pending.copies = 1;
             pending.bytes = entry.byteLength;
             pending.entryIDs = {entry.id};
             model.pendingVaultDeletion = pending;
             const auto texts = vaultDeletionQuestion(1, entry.byteLength, entry.fileName, language);
             return std::vector<std::string>{texts.cancel, texts.confirm};
         }},
        {"vault-clear", "vaultDeletionQuestion",
         [](RescueStudioViewModel& model, ivra::IvraLanguage language) {
             model.activeTab = RescueStudioTab::recoveryVault;
             PendingVaultDeletion pending;
             pending.copies = 12;
             pending.bytes = 48'300'000;
             model.pendingVaultDeletion = pending;
             const auto texts = vaultDeletionQuestion(12, 48'300'000, std::nullopt, language);
             return std::vector<std::string>{texts.cancel, texts.confirm};
         }},
        {"settings-prune", "retentionPruneQuestion",
         [](RescueStudioViewModel& model, ivra::IvraLanguage language) {
             model.activeTab = RescueStudioTab::settings;
             PendingVaultRetention pending;
             pending.maxRevisionsPerFile = 1;
             pending.copiesToRemove = 12;
             pending.bytesToRemove = 48'300'000;
             model.pendingVaultRetention = pending;
             const auto texts = retentionPruneQuestion(12, 48'300'000, language);
             return std::vector<std::string>{texts.keep, texts.confirm};
         }},
        {"quit", "",
         [](RescueStudioViewModel&, ivra::IvraLanguage language) {
             const auto texts = quitConfirmationTexts(language);
             return std::vector<std::string>{texts.keepRunning, texts.stopAndQuit};
         },
         [](ivra::IvraLanguage language, QWidget&) {
             StudioDesktop desktop;
             return desktop.confirmQuit(quitConfirmationTexts(language));
         }},
        {"quit-session-save", "",
         [](RescueStudioViewModel&, ivra::IvraLanguage language) {
             const auto texts = quitConfirmationTexts(language, true, false);
             return std::vector<std::string>{texts.keepRunning, texts.stopAndQuit};
         },
         [](ivra::IvraLanguage language, QWidget&) {
             StudioDesktop desktop;
             return desktop.confirmQuit(quitConfirmationTexts(language, true, false));
         }},
        {"session-replace", "",
         [](RescueStudioViewModel&, ivra::IvraLanguage language) {
             const ReplaceQuestion question = sessionReplaceQuestion(language);
             return std::vector<std::string>{question.keep, question.replace};
         },
         [](ivra::IvraLanguage language, QWidget& window) {
             QtStudioPanels panels([&window] { return &window; });
             return panels.confirmReplace(sessionReplaceQuestion(language));
         }},
    };
}

/// The font a button's caption is drawn in.
QFont captionFont(const QAbstractButton& button) {
    if (const auto* kit = dynamic_cast<const ivra::ui::IvraLabelButton*>(&button)) return kit->presentation().font;
    return button.font();
}

QImage rendered(QWidget& question) {
    QImage image(question.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    question.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

class StudioQuestions : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    StudioQuestions() : shot(harness, ivra::IvraLanguage(GetParam())), window(shot.window()) {
        // As the app does at its start: the window with its own menu bar, in one language.
        ivra::ui::ivraKeepAltSpaceForTheDesktop();
        window.resize(1280, 820);
        settleAll(harness);
        harness.model->isLoadingDisks = false;
    }

    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }

    /// The checks every question passes; `open` tells whether it is still waiting for its answer.
    void check(QWidget& question, const std::vector<std::string>& captions, const std::string& name,
               const std::function<bool()>& open) {
        SCOPED_TRACE(name);
        QApplication::setActiveWindow(&question);
        processEvents();
        std::vector<QAbstractButton*> buttons;
        for (QAbstractButton* button : question.findChildren<QAbstractButton*>())
            if (button->isVisible()) buttons.push_back(button);

        // Captions as written: the button holds the caption itself, with no mnemonic in it.
        std::vector<std::string> shown;
        for (QAbstractButton* button : buttons) {
            shown.push_back(button->text().toStdString());
            EXPECT_TRUE(button->shortcut().isEmpty()) << button->text().toStdString() << " answers Alt+"
                                                      << button->shortcut().toString().toStdString();
            EXPECT_EQ(button->accessibleName(), button->text());
        }
        std::vector<std::string> expected = captions;
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);

        // Each button holds its caption with room at both sides.
        for (QAbstractButton* button : buttons) {
            const qreal caption = QFontMetricsF(captionFont(*button)).horizontalAdvance(button->text());
            EXPECT_GE(button->width(), caption + 20) << button->text().toStdString() << " touches its border";
        }

        // The window's dark ground, not the stock light palette.
        const QImage image = rendered(question);
        QImage ground(question.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&ground);
        ivra::ui::ivraPaintGround(painter, QRectF(ground.rect()), ivra::IvraProductPalette::deepCrimson);
        painter.end();
        for (const QPoint spot : {QPoint(10, question.height() / 2), QPoint(question.width() / 2, 10),
                                  QPoint(question.width() - 10, 10)}) {
            const QColor seen = image.pixelColor(spot);
            const QColor wanted = ground.pixelColor(spot);
            EXPECT_LE(std::max({std::abs(seen.red() - wanted.red()), std::abs(seen.green() - wanted.green()),
                                std::abs(seen.blue() - wanted.blue())}),
                      2)
                << "at " << spot.x() << "," << spot.y() << " the ground is " << seen.name().toStdString();
        }

        // Alt+Space, the desktop's window-menu key, presses no button, whichever has the focus.
        int clicks = 0;
        std::vector<QMetaObject::Connection> connections;
        for (QAbstractButton* button : buttons)
            connections.push_back(QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; }));
        for (QAbstractButton* button : buttons) {
            if (!open()) break;
            button->setFocus();
            QTest::keyClick(question.windowHandle(), Qt::Key_Space, Qt::AltModifier);
            processEvents(1);
        }
        // A mnemonic presses its button a moment later (an animated click): wait past it.
        QTest::qWait(300);
        for (const auto& connection : connections) QObject::disconnect(connection);
        EXPECT_EQ(clicks, 0) << "Alt+Space pressed a button";
        EXPECT_TRUE(open()) << "Alt+Space answered the question";
    }

    /// The question centred over the window, where it opens.
    void screenshot(QWidget& question, const std::string& name) {
        processEvents();
        QImage image = testing::grabWidget(window);
        QPainter painter(&image);
        painter.drawImage(QPoint((image.width() - question.width()) / 2, (image.height() - question.height()) / 2),
                          rendered(question));
        painter.end();
        EXPECT_TRUE(image.save(testing::renderedStudioPath("question-" + name, language()))) << name;
        // On a display server, also what the server shows: the window with the question on it.
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            QTest::qWait(300);
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
            EXPECT_TRUE(screen.save(testing::renderedStudioPath("question-" + name + "-screen", language()))) << name;
        }
    }

    StudioHarness harness;
    testing::StudioShot shot;
    ivra::ui::IvraStudioWindow& window;
};

TEST_P(StudioQuestions, EveryQuestionIsTheDarkBoxWithCaptionsAsWrittenAndAnswersNoAltSpace) {
    for (const Question& question : questions()) {
        SCOPED_TRACE(question.name);
        const std::vector<std::string> captions = question.ask(*harness.model, language());
        if (std::string(question.objectName).empty()) {
            // The quit and replace questions are modal: it is looked at from inside its own event loop,
            // then answered with Escape, which keeps the app running.
            bool looked = false;
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                looked = true;
                screenshot(*box, question.name);
                check(*box, captions, question.name, [box] { return box->isVisible(); });
                QApplication::setActiveWindow(box);
                if (box->isVisible()) QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
            });
            QApplication::setActiveWindow(&window);
            EXPECT_FALSE(question.askModally(language(), window)) << "the question chose its destructive answer";
            EXPECT_TRUE(looked);
            continue;
        }
        settleAll(harness);
        // A question withdrawn before keeps its name until it is deleted: the shown one counts.
        QWidget* box = nullptr;
        for (QWidget* widget : window.findChildren<QWidget*>(QString::fromLatin1(question.objectName)))
            if (widget->isVisible()) box = widget;
        ASSERT_NE(box, nullptr);
        // As it opens: the default choice has the focus.
        screenshot(*box, question.name);
        check(*box, captions, question.name, [&] {
            settleAll(harness);
            return harness.model->pendingCloneDestination->has_value() || harness.model->pendingVaultDeletion->has_value() ||
                   harness.model->pendingVaultRetention->has_value();
        });
        harness.model->pendingCloneDestination = std::nullopt;
        harness.model->pendingVaultDeletion = std::nullopt;
        harness.model->pendingVaultRetention = std::nullopt;
        settleAll(harness);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, StudioQuestions, ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
