#pragma once
// What a screen reader would hear as names. QWidget announces every name it
// is given (a name-change event), but only while assistive technology
// listens, which it never does on the offscreen platform the tests run on.
// The watch sees the same announcements by seeing each call of
// QWidget::setAccessibleName: the test program defines that function (see
// AccessibleNameWatch.inc), tells the watch, and hands the call on to Qt's.

#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace ivra::ui::testing {

class AccessibleNameWatch {
public:
    AccessibleNameWatch();
    ~AccessibleNameWatch();
    AccessibleNameWatch(const AccessibleNameWatch&) = delete;
    AccessibleNameWatch& operator=(const AccessibleNameWatch&) = delete;

    /// Names given to `widget` since the watch began (or was cleared).
    int announced(const QWidget* widget) const {
        const auto found = announced_.find(widget);
        return found == announced_.end() ? 0 : found->second;
    }
    /// "QLineEdit "Source" (carveSourceField)": each name given again to a widget that already had it.
    const std::vector<std::string>& repeats() const { return repeats_; }
    void clear() {
        announced_.clear();
        repeats_.clear();
    }

    /// Called by the program's QWidget::setAccessibleName before Qt's runs.
    static void record(QWidget* widget, const QString& name);

private:
    std::map<const QWidget*, int> announced_;
    std::vector<std::string> repeats_;
};

}  // namespace ivra::ui::testing
