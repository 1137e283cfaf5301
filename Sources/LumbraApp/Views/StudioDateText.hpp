#pragma once
// A moment as the studio shows it: local time in a locale's short date and
// time (the user's own by default). Qt has no abbreviated-month style.

#include <QDateTime>
#include <QLocale>

#include <chrono>
#include <string>

namespace lumbra::app {

inline std::string studioShortDateTime(std::chrono::system_clock::time_point date, const QLocale& locale = QLocale::system()) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    return locale.toString(local, QLocale::ShortFormat).toStdString();
}

}  // namespace lumbra::app
