// The disclosure animator on the offscreen platform, with the animation
// clock in the test's hands: the content's height moves one way only, in
// ease-in-out, and comes to rest hidden or without a height limit; a change
// mid-way turns back from where it is; off screen or with animations
// switched off, the end state is there at once.

#include <gtest/gtest.h>

#include <QAnimationDriver>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>

#include <vector>

#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"

namespace ivra::ui {
namespace {

/// Animation time that moves only when the test steps it.
class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return elapsed_; }
    void step(int milliseconds) {
        // Started animations join the timer through two queued calls.
        QApplication::processEvents();
        QApplication::processEvents();
        elapsed_ += milliseconds;
        advanceAnimation();
        QApplication::processEvents();  // the layout follows
    }

protected:
    // The timer reads the time since the driver (re)started, as with the real one.
    void start() override {
        elapsed_ = 0;
        QAnimationDriver::start();
    }

private:
    qint64 elapsed_ = 0;
};

/// A column of a title, the disclosure's content and a footer, 300 wide. The
/// content is a flow of 24 boxes of 60 x 20 whose height depends on its width
/// (4 a row at 300: 6 rows, 20 + 5 x 6 = 150 high), with its gap above it inside.
struct Disclosure {
    QWidget host;
    QWidget* content;
    QLabel* footer;
    explicit Disclosure(bool open) {
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new QLabel(QStringLiteral("Title"), &host));
        content = new QWidget(&host);
        auto* flow = new IvraFlowLayout(6, 6, content);
        flow->setContentsMargins(0, 8, 0, 0);
        for (int index = 0; index < 24; ++index) {
            auto* box = new QWidget(content);
            box->setFixedSize(60, 20);
            flow->addWidget(box);
        }
        column->addWidget(content);
        footer = new QLabel(QStringLiteral("Below"), &host);
        column->addWidget(footer);
        column->addStretch(1);
        if (!open) content->hide();
        host.setFixedWidth(300);
        host.resize(300, 400);
    }
    void show() {
        host.show();
        QApplication::processEvents();
    }
    /// The height the layout gives the content now.
    int height() {
        host.layout()->activate();
        return content->isVisible() ? content->height() : 0;
    }
};

constexpr int fullHeight = 8 + 6 * 20 + 5 * 6;

class DisclosureAnimatorTest : public ::testing::Test {
protected:
    void SetUp() override { IvraDisclosureAnimator::setAnimationsEnabled(true); }
    void TearDown() override { IvraDisclosureAnimator::setAnimationsEnabled(true); }
    ManualAnimationClock clock;
};

TEST_F(DisclosureAnimatorTest, OpeningGrowsInEaseInOutAndEndsWithoutAHeightLimit) {
    Disclosure d(false);
    IvraDisclosureAnimator animator(d.content, 180);
    d.show();
    EXPECT_FALSE(animator.isExpanded());
    EXPECT_EQ(d.height(), 0);

    animator.setExpanded(true);
    EXPECT_TRUE(animator.isAnimating());
    EXPECT_TRUE(d.content->isVisible());
    EXPECT_EQ(d.height(), 0) << "it starts from nothing, not from a flash of the whole content";
    std::vector<int> heights;
    std::vector<qreal> progress;
    for (int elapsed = 0; elapsed < 160; elapsed += 16) {
        clock.step(16);
        heights.push_back(d.height());
        progress.push_back(animator.progress());
        EXPECT_EQ(d.footer->y(), d.content->y() + heights.back()) << "what lies below moves with it";
    }
    ASSERT_TRUE(animator.isAnimating()) << "160 of 180 ms";
    for (std::size_t index = 1; index < heights.size(); ++index) {
        EXPECT_GE(heights[index], heights[index - 1]) << "step " << index;
        EXPECT_GE(progress[index], progress[index - 1]) << "step " << index;
    }
    EXPECT_LT(heights.back(), fullHeight);
    // Ease in and out: slow at both ends, half way at half time.
    const auto easeInOut = [](double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); };
    EXPECT_NEAR(progress[0], easeInOut(16.0 / 180), 0.002);
    EXPECT_NEAR(progress[4], easeInOut(80.0 / 180), 0.002);
    EXPECT_NEAR(progress[5], easeInOut(96.0 / 180), 0.002);
    EXPECT_NEAR(progress[9], easeInOut(160.0 / 180), 0.002);

    clock.step(16);
    EXPECT_TRUE(animator.isAnimating()) << "176 of 180 ms";
    clock.step(16);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_DOUBLE_EQ(animator.progress(), 1);
    EXPECT_EQ(d.content->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(d.height(), fullHeight);
}

TEST_F(DisclosureAnimatorTest, ClosingShrinksAndFadesThenHidesTheContent) {
    Disclosure d(true);
    IvraDisclosureAnimator animator(d.content, 160, IvraDisclosureFade::opacity);
    std::vector<bool> settled;
    animator.setSettledHandler([&](bool open) { settled.push_back(open); });
    d.show();
    ASSERT_EQ(d.height(), fullHeight);
    auto* fade = dynamic_cast<QGraphicsOpacityEffect*>(d.content->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_FALSE(fade->isEnabled()) << "at rest the content draws directly";

    animator.setExpanded(false);
    int last = fullHeight;
    for (int step = 0; step < 9; ++step) {
        clock.step(16);
        const int height = d.height();
        EXPECT_LE(height, last) << "step " << step;
        last = height;
        EXPECT_TRUE(fade->isEnabled());
        EXPECT_NEAR(fade->opacity(), animator.progress(), 1e-9);
        EXPECT_NEAR(height, animator.progress() * fullHeight, 1.0);
    }
    EXPECT_TRUE(animator.isAnimating()) << "144 of 160 ms";
    EXPECT_TRUE(settled.empty());
    clock.step(16);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_TRUE(d.content->isHidden());
    EXPECT_EQ(d.content->maximumHeight(), QWIDGETSIZE_MAX) << "hidden, and under no limit of the animator's";
    EXPECT_FALSE(fade->isEnabled());
    EXPECT_EQ(settled, std::vector<bool>{false});
}

TEST_F(DisclosureAnimatorTest, AChangeMidWayTurnsBackFromWhereItIsInItsShareOfTheTime) {
    Disclosure d(false);
    IvraDisclosureAnimator animator(d.content, 200);
    d.show();
    animator.setExpanded(true);
    for (int step = 0; step < 5; ++step) clock.step(20);  // 100 of 200 ms: half open
    const int halfWay = d.height();
    ASSERT_NEAR(halfWay, fullHeight / 2.0, 1);
    animator.setExpanded(true);  // what it is heading to already: nothing restarts
    clock.step(20);
    EXPECT_NEAR(animator.progress(), 1 - 2 * 0.4 * 0.4, 0.002) << "120 of 200 ms, the same animation";
    const int reached = d.height();

    animator.setExpanded(false);
    EXPECT_FALSE(animator.isExpanded());
    EXPECT_EQ(d.height(), reached) << "no jump when it turns";
    int last = reached;
    for (int step = 0; step < 6; ++step) {
        clock.step(20);
        EXPECT_LE(d.height(), last) << "step " << step;
        last = d.height();
    }
    // 68% open: the way back takes 68% of the 200 ms.
    EXPECT_TRUE(animator.isAnimating()) << "120 of 136 ms";
    EXPECT_GT(d.height(), 0);
    clock.step(20);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_TRUE(d.content->isHidden());

    // And back again from closed: a fresh full opening.
    animator.setExpanded(true);
    for (int step = 0; step < 10; ++step) clock.step(20);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(d.height(), fullHeight);
}

TEST_F(DisclosureAnimatorTest, OffScreenOrSwitchedOffTheEndStateIsThereAtOnce) {
    struct Case {
        const char* name;
        bool hostShown;
        bool animationsOn;
    };
    const Case cases[] = {{"host never shown (the first layout)", false, true},
                          {"animations switched off", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IvraDisclosureAnimator::setAnimationsEnabled(c.animationsOn);
        Disclosure d(false);
        IvraDisclosureAnimator animator(d.content, 180, IvraDisclosureFade::opacity);
        int settledCount = 0;
        animator.setSettledHandler([&](bool) { ++settledCount; });
        if (c.hostShown) d.show();
        animator.setExpanded(true);
        EXPECT_FALSE(animator.isAnimating());
        EXPECT_FALSE(d.content->isHidden());
        EXPECT_EQ(d.content->maximumHeight(), QWIDGETSIZE_MAX);
        EXPECT_DOUBLE_EQ(animator.progress(), 1);
        EXPECT_FALSE(d.content->graphicsEffect()->isEnabled());
        animator.setExpanded(false);
        EXPECT_FALSE(animator.isAnimating());
        EXPECT_TRUE(d.content->isHidden());
        EXPECT_EQ(settledCount, 2);
        if (!c.hostShown) {
            d.show();
            EXPECT_TRUE(d.content->isHidden()) << "the host's first showing keeps the closed state";
        }
    }
}

TEST_F(DisclosureAnimatorTest, AHostHiddenMidWayStillEndsAtItsRestState) {
    Disclosure d(true);
    IvraDisclosureAnimator animator(d.content, 180);
    d.show();
    animator.setExpanded(false);
    clock.step(60);
    d.host.hide();
    for (int step = 0; step < 10; ++step) clock.step(16);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_TRUE(d.content->isHidden());
    EXPECT_EQ(d.content->maximumHeight(), QWIDGETSIZE_MAX);
    d.host.show();
    EXPECT_TRUE(d.content->isHidden());
}

}  // namespace
}  // namespace ivra::ui
