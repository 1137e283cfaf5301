// The studio's toast reaches a screen-reader user: it is an alert in the
// accessibility tree, named by its message, and each message that appears
// (a success, an error, a newer one in place) is announced as an alert at
// once; a re-read that changes nothing announces nothing.

#include <gtest/gtest.h>

#include <QAccessible>

#include <vector>

#include "IvraKit/UI/Components/IvraStudioToast.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;

struct Alert {
    QObject* object;
    QString name;
    QAccessible::Role role;
};

std::vector<Alert>& recordedAlerts() {
    static std::vector<Alert> alerts;
    return alerts;
}

void recordAlert(QAccessibleEvent* event) {
    if (event->type() != QAccessible::Alert) return;
    QAccessibleInterface* face = event->accessibleInterface();
    recordedAlerts().push_back(
        {event->object(), face ? face->text(QAccessible::Name) : QString(), face ? face->role() : QAccessible::NoRole});
}

// Records the alerts sent while it lives; the handler before it comes back after.
class AlertRecorder {
public:
    AlertRecorder() : previous_(QAccessible::installUpdateHandler(recordAlert)) {
        recordedAlerts().clear();
    }
    ~AlertRecorder() { QAccessible::installUpdateHandler(previous_); }
    AlertRecorder(const AlertRecorder&) = delete;
    AlertRecorder& operator=(const AlertRecorder&) = delete;
    const std::vector<Alert>& alerts() const { return recordedAlerts(); }

private:
    QAccessible::UpdateHandler previous_;
};

TEST(StudioToastAnnouncement, EachMessageIsAnnouncedAsAnAlertWhenItAppears) {
    StudioHarness harness;
    MainRescueStudioView view(*harness.model);
    view.resize(1280, 820);
    view.show();
    settleAll(harness);
    auto& model = *harness.model;
    const AlertRecorder recorder;

    struct Case {
        const char* message;
        bool isError;
    };
    const Case cases[] = {
        {"Scan complete: 6 recoverable files found.", false},
        {"İzin reddedildi", true},
    };
    // Qt hands the event on only while an assistive technology is attached
    // (none offscreen): then the recorder sees it, the toast counts it always.
    const auto expectAlerts = [&](int count, const QString& lastName) {
        EXPECT_EQ(view.toast()->announcementCount(), count);
        if (!QAccessible::isActive()) return;
        ASSERT_EQ(recorder.alerts().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(recorder.alerts().back().object, view.toast());
        EXPECT_EQ(recorder.alerts().back().name, lastName);
        EXPECT_EQ(recorder.alerts().back().role, QAccessible::AlertMessage);
    };
    int announced = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        model.showToast(c.message, c.isError);
        processEvents();
        expectAlerts(++announced, QString::fromUtf8(c.message));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view.toast())->text(QAccessible::Name), QString::fromUtf8(c.message));
        model.dismissToast();
        processEvents();
    }

    // A newer message in place of a shown one is announced too; a re-read
    // for something else (the language) repeats nothing.
    model.showToast("Scan stopped: kept 2 discovered file(s).", false);
    processEvents();
    model.showToast("No space left on the recovery destination.", true);
    processEvents();
    model.language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    processEvents();
    expectAlerts(announced + 2, QStringLiteral("No space left on the recovery destination."));
    QAccessibleInterface* toast = QAccessible::queryAccessibleInterface(view.toast());
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->role(), QAccessible::AlertMessage);
}

}  // namespace
}  // namespace lumbra::app
