// The language-aware state of the AI and credits views, their text lookup,
// and the compact progress bar.

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsUIState.hpp"
#include "IvraKit/UI/AI/IvraCompactProgressBar.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {
namespace {

// Installs a queue that runs its work only when drained, so a test decides when the later turn
// comes and can look at the state before and after it.
class LanguageAwareStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = MainQueue::shared();
        MainQueue::install(queue_);
    }
    // The shared queue is global to the process and has to be handed back for the tests that
    // follow.
    void TearDown() override { MainQueue::install(previous_); }

    std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
    std::shared_ptr<MainQueue> previous_;
};

TEST_F(LanguageAwareStateTest, CountsEveryLanguageChangeInALaterTurn) {
    IvraAIUnifiedSettingsUIState state;
    int announcements = 0;
    auto subscription = state.objectWillChange.subscribe([&] { ++announcements; });

    NotificationCenter::defaultCenter().post(ivraLanguageDidChangeNotification, IvraLanguage(IvraLanguage::tr));
    NotificationCenter::defaultCenter().post(ivraLanguageDidChangeNotification);  // any sender, no payload
    EXPECT_EQ(state.languageRevision.get(), 0) << "not inside the delivery";
    queue_->drain();
    // Two posts give two increments; they are not merged into one, and each announces itself once.
    EXPECT_EQ(state.languageRevision.get(), 2);
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(state.selectedCategory.get(), IvraAIModelFilterCategory::all);
    EXPECT_FALSE(state.showAllModels.get());
}

TEST_F(LanguageAwareStateTest, AStateDestroyedBeforeItsTurnIsLeftAlone) {
    {
        // Destroyed at the end of this block with its increment still queued.
        IvraLanguageAwareUIState state;
        NotificationCenter::defaultCenter().post(ivraLanguageDidChangeNotification);
    }
    EXPECT_EQ(queue_->drain(), 1U);  // the pending increment runs and does nothing
    IvraLanguageAwareUIState later;
    NotificationCenter::defaultCenter().post(ivraLanguageDidChangeNotification);
    // Had the first state's observer remained, this post would have queued two increments.
    EXPECT_EQ(queue_->drain(), 1U) << "the destroyed state's observer was removed";
}

TEST_F(LanguageAwareStateTest, TextLookupUsesTheOverrideElseTheCurrentLanguage) {
    IvraLanguageAwareUIState state;
    EXPECT_EQ(state.t("All", "Tümü", IvraLanguage(IvraLanguage::tr)), "Tümü");
    EXPECT_EQ(state.t("All", "", IvraLanguage(IvraLanguage::tr)), "All") << "an empty Turkish text falls back";
    EXPECT_EQ(state.t("All", "Tümü", IvraLanguage(IvraLanguage::en)), "All");
    // Compared with the current language itself, so the result does not depend on the settings of
    // the machine.
    EXPECT_EQ(state.effectiveLanguage(std::nullopt), IvraLanguage::current());
}

TEST(CompactProgressBar, FillWidthClampsAndKeepsAStub) {
    struct Case {
        double ratio;
        double expected;
    };
    // On a width of 200, a ratio of 0.001 would be 0.2 wide and is raised to the stub of 4, while
    // zero, negative and NaN ratios draw no fill at all. A ratio of 3 is cut to 1 and fills the
    // bar.
    const Case cases[] = {
        {-1, 0}, {0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0.001, 4}, {0.5, 100}, {1, 200}, {3, 200},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(compactProgressFillWidth(c.ratio, 200), c.expected) << c.ratio;
}

TEST(CompactProgressBar, PaintsTheTrackAndTheFill) {
    IvraCompactProgressBar bar(0.5, QColor(255, 0, 0));
    bar.resize(200, IvraCompactProgressBar::barHeight);
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Half of 200 is filled, so the edge lies at x = 100 and the two samples sit well to either
    // side of it.
    const QColor fill = image.pixelColor(50, 2);
    const QColor track = image.pixelColor(150, 2);
    EXPECT_GT(fill.red(), 200);
    EXPECT_LT(track.red(), 60) << "the track is a faint white, not the tint";
    // The image starts black, so some red here proves that the track was painted at all.
    EXPECT_GT(track.red(), 5);
}

}  // namespace
}  // namespace ivra::ui
