#pragma once
// Texts from outside that look like markup, and the probes that tell whether
// Qt would render a label or a tooltip as markup. Shared by the kit's and the
// studio's tests (one table of places each, and one sweep over whole views).
//
// The image tag names a FIFO in a private folder. A guard thread opens the
// FIFO for writing and closes it again at once, so whatever opens it for
// reading gets an empty file instead of blocking for ever, and the guard
// counts the opens: any open at all means Qt took a text for markup and went
// to load the image on the UI thread.

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ivra::ui::testing {

class HostileFifo {
public:
    /// Makes the FIFO in a fresh 0700 folder; `guarded` starts the thread that
    /// answers and counts opens (off for a test that wants the real hang).
    explicit HostileFifo(bool guarded = true) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lumbra-markup-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        path_ = folder_ + "/fifo";
        if (mkfifo(path_.c_str(), 0600) != 0) {
            path_.clear();
            return;
        }
        if (guarded) guard_ = std::thread([this] { answer(); });
    }
    ~HostileFifo() {
        if (guard_.joinable()) {
            stopping_ = true;
            // Unblocks the guard's open for writing, if it waits.
            const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            guard_.join();
            if (reader >= 0) ::close(reader);
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    HostileFifo(const HostileFifo&) = delete;
    HostileFifo& operator=(const HostileFifo&) = delete;

    bool ready() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    /// How often something other than the guard opened the FIFO for reading.
    int opens() const { return opens_.load(); }

    /// The hostile texts: an image tag on the FIFO and a heading, each inside a name.
    std::vector<std::string> texts() const {
        return {"scan <img src=\"" + path_ + "\"> notes", "<h1>Quarterly</h1> report"};
    }

private:
    void answer() {
        while (!stopping_) {
            const int writer = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (writer < 0) {
                if (errno == EINTR) continue;
                return;
            }
            ::close(writer);
            if (!stopping_) ++opens_;
            // Lets the reader see the end before the next open pairs with it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string folder_;
    std::string path_;
    std::thread guard_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> opens_{0};
};

/// Qt renders a label as markup when it is rich text or Markdown, or automatic and the text looks like markup.
inline bool labelRendersMarkup(const QLabel& label) {
    switch (label.textFormat()) {
    case Qt::PlainText: return false;
    case Qt::AutoText: return Qt::mightBeRichText(label.text());
    default: return true;
    }
}

/// Qt renders every tooltip that looks like markup as markup.
inline bool toolTipRendersMarkup(const QString& tip) { return Qt::mightBeRichText(tip); }

/// What a person reads in a tooltip Qt shows as plain text: the invisible word joiners left out.
inline QString toolTipAsRead(QString tip) { return tip.remove(QChar(0x2060)); }

/// Every label and tooltip under `root` (itself included, and the tooltips of
/// item views' rows) that Qt would render as markup, named for a failure message.
inline QStringList markupRenderedUnder(QWidget* root) {
    QStringList found;
    const auto name = [](const QObject* object) {
        return QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') + object->objectName();
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (const auto* label = qobject_cast<QLabel*>(widget); label != nullptr && labelRendersMarkup(*label))
            found << name(widget) + QStringLiteral(" label: ") + label->text();
        if (toolTipRendersMarkup(widget->toolTip()))
            found << name(widget) + QStringLiteral(" tooltip: ") + widget->toolTip();
        if (const auto* view = qobject_cast<QAbstractItemView*>(widget); view != nullptr && view->model() != nullptr) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString tip = model->index(row, 0).data(Qt::ToolTipRole).toString();
                if (toolTipRendersMarkup(tip)) found << name(widget) + QStringLiteral(" row tooltip: ") + tip;
            }
        }
    }
    return found;
}

/// Every accessible name or description under `root` (widgets and their
/// accessible children, such as an item view's rows) that holds a word joiner
/// (U+2060): assistive technology reads what a person reads, never the
/// invisible characters that keep a tooltip from being taken for markup.
inline QStringList accessibleTextsWithJoinerUnder(QWidget* root) {
    QStringList found;
    const QChar joiner(0x2060);
    const auto check = [&](QAccessibleInterface* accessible, const QString& where) {
        for (const auto& [role, kind] : {std::pair{QAccessible::Name, "name"}, std::pair{QAccessible::Description, "description"}}) {
            const QString text = accessible->text(role);
            if (text.contains(joiner)) found << where + QStringLiteral(" accessible ") + QLatin1String(kind) + QStringLiteral(": ") + text;
        }
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible == nullptr || !accessible->isValid()) continue;
        const QString where = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
        check(accessible, where);
        if (qobject_cast<QAbstractItemView*>(widget) == nullptr) continue;
        for (int index = 0; index < accessible->childCount(); ++index)
            if (QAccessibleInterface* child = accessible->child(index); child != nullptr && child->isValid())
                check(child, where + QStringLiteral(" child ") + QString::number(index));
    }
    return found;
}

/// Every label showing `marker` and every widget whose tooltip quotes it, under `root`.
struct PlacesShowing {
    std::vector<const QLabel*> labels;
    std::vector<const QWidget*> tooltips;
};
inline PlacesShowing placesShowing(QWidget* root, const QString& marker) {
    PlacesShowing places;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (const auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->text().contains(marker))
            places.labels.push_back(label);
        if (toolTipAsRead(widget->toolTip()).contains(marker)) places.tooltips.push_back(widget);
    }
    return places;
}

}  // namespace ivra::ui::testing
