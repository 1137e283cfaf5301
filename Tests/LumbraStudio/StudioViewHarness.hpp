#pragma once
// Builds the studio's views over a real view model (the view-model tests'
// harness: fake clock, manual queues, real engines) and writes screenshots
// under <build>/rendered/LumbraStudio/<name>-<en|tr>.png. A shot of the whole
// window is taken the way the app runs: its window controller's window, the
// app's own main menu, one interface language for the process and the app's
// font.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"
#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/Controllers/RescueStudioWindowController.hpp"
#include "LumbraApp/StudioHarness.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"

namespace lumbra::app::testing {

/// Lets the event loop run: the views' re-reads and queued layout happen.
inline void processEvents(int rounds = 3) {
    for (int round = 0; round < rounds; ++round) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// Work the view model handed to its main queue and the background, then the views' re-reads.
inline void settleAll(StudioHarness& harness) {
    for (int round = 0; round < 4; ++round) {
        harness.settle();
        processEvents();
    }
}

inline QString renderedStudioPath(const std::string& name, ivra::IvraLanguage language) {
    const QString folder = QStringLiteral(LUMBRA_BINARY_DIR "/rendered/LumbraStudio");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QString::fromStdString(name) + QLatin1Char('-') +
           (language == ivra::IvraLanguage::tr ? QStringLiteral("tr") : QStringLiteral("en")) + QStringLiteral(".png");
}

/// The widget as drawn now, children included, on an opaque black background.
inline QImage grabWidget(QWidget& widget) {
    widget.ensurePolished();
    if (widget.layout() != nullptr) widget.layout()->activate();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

/// A tab page lies on the window's ground; a page drawn on its own gets the same ground
/// under it, so its screenshot shows the colours a person sees.
inline void writeScreenshot(QWidget& widget, const std::string& name, ivra::IvraLanguage language) {
    QImage image = grabWidget(widget);
    ivra::ui::IvraGroundBackground ground(ivra::IvraProductPalette::deepCrimson);
    ground.resize(widget.size());
    ground.render(&image);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(image.save(renderedStudioPath(name, language))) << name;
}

/// A question as it opens over the window: the window's screenshot with the
/// question drawn centred on it, where the box places itself.
inline void writeQuestionScreenshot(QWidget& window, QWidget& question, const std::string& name,
                                    ivra::IvraLanguage language) {
    QTest::qWait(50);
    QImage image = grabWidget(window);
    QImage dialog(question.size(), QImage::Format_ARGB32_Premultiplied);
    dialog.fill(Qt::black);
    question.render(&dialog, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    QPainter painter(&image);
    painter.drawImage(QPoint((image.width() - dialog.width()) / 2, (image.height() - dialog.height()) / 2), dialog);
    painter.end();
    EXPECT_TRUE(image.save(renderedStudioPath(name, language))) << name;
}

/// Answers an open question as a click on the first button of `role` would.
inline void answerQuestion(ivra::ui::IvraQuestionBox& question, ivra::ui::IvraQuestionRole role) {
    for (std::size_t index = 0; index < question.choiceCount(); ++index)
        if (question.options().choices[index].role == role) {
            question.button(index)->click();
            return;
        }
    ADD_FAILURE() << "the question has no choice of that role";
}

/// One interface language for the whole process, set the way the studio's
/// language button sets it: the view model's language and the kit's current
/// language together, so that what the engines and the kit word on their own
/// (scan phases, error messages) is in it as well. The choice is stored in a
/// private defaults folder, never the user's; the language in force before is
/// set again at the end.
class ShotLanguage {
public:
    ShotLanguage(RescueStudioViewModel& model, ivra::IvraLanguage language)
        : language_(language),
          previous_(ivra::IvraLanguage::current()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()) {
        model.language = language;
        ivra::IvraLanguage::setCurrent(language);
    }
    ~ShotLanguage() { ivra::IvraLanguage::setCurrent(previous_); }
    ShotLanguage(const ShotLanguage&) = delete;
    ShotLanguage& operator=(const ShotLanguage&) = delete;

    ivra::IvraLanguage language() const { return language_; }

private:
    ivra::IvraLanguage language_;
    ivra::IvraLanguage previous_;
    ivra::testing::ScratchFolder folder_;
    ivra::testing::ScopedEnvironment config_;
};

/// The studio window as the app puts it together at launch: the window
/// controller's frameless window holding the studio's content, the app's main
/// menu in it with its titles following the view model's language, and the
/// app's font; all in one interface language (ShotLanguage). Shown, not yet settled.
class StudioShot {
public:
    StudioShot(StudioHarness& harness, ivra::IvraLanguage language)
        : harness_(harness), savedFont_(QApplication::font()), language_(*harness.model, language) {
        ivra::ui::ivraInstallApplicationFont();
        RescueStudioViewModel& model = *harness.model;
        menu_ = std::make_unique<ivra::ui::IvraAppMenuController>(studioMenuOptions(model, {}));
        ivra::ui::IvraAppMenuController* menu = menu_.get();
        titles_ = std::make_unique<ivra::ui::ViewBinding>(menu, [menu] { menu->refreshTitles(); });
        titles_->observe(model.language);
        windows_ = std::make_unique<RescueStudioWindowController>(model, [this, &model](QWidget* parent) -> QWidget* {
            view_ = new MainRescueStudioView(model, parent);
            view_->setObjectName("studioContent");
            return view_;
        });
        windows_->setMenuBar(menu_->mainMenu());
        windows_->ensureWindow()->show();
    }
    ~StudioShot() {
        windows_.reset();
        QApplication::setFont(savedFont_);
    }
    StudioShot(const StudioShot&) = delete;
    StudioShot& operator=(const StudioShot&) = delete;

    ivra::IvraLanguage language() const { return language_.language(); }
    ivra::ui::IvraStudioWindow& window() const { return *windows_->window(); }
    MainRescueStudioView& view() const { return *view_; }
    QMenuBar& menuBar() const { return *menu_->mainMenu(); }
    /// The titles across the menu bar, left to right.
    std::vector<std::string> menuTitles() const {
        std::vector<std::string> titles;
        for (QAction* action : menu_->mainMenu()->actions()) titles.push_back(action->text().toStdString());
        return titles;
    }

    /// Lets the view model's work and the views' re-reads run, then writes the window.
    void shoot(const std::string& name) {
        settleAll(harness_);
        processEvents();
        writeScreenshot(window(), name, language());
    }

private:
    StudioHarness& harness_;
    QFont savedFont_;
    ShotLanguage language_;
    std::unique_ptr<ivra::ui::IvraAppMenuController> menu_;
    std::unique_ptr<ivra::ui::ViewBinding> titles_;
    std::unique_ptr<RescueStudioWindowController> windows_;
    MainRescueStudioView* view_ = nullptr;
};

}  // namespace lumbra::app::testing
