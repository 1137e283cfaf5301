#pragma once
// Builds the studio's views over a real view model (the view-model tests'
// harness: fake clock, manual queues, real engines) and writes screenshots
// under <build>/rendered/LumbraStudio/<name>-<en|tr>.png.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"
#include "LumbraApp/StudioHarness.hpp"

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

}  // namespace lumbra::app::testing
