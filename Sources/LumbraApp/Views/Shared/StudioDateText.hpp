#pragma once
// A moment as the studio shows it: local time in a locale's short date and
// time (the user's own by default), or with the date in the abbreviated style.

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <chrono>
#include <string>

namespace lumbra::app {

inline std::string studioShortDateTime(std::chrono::system_clock::time_point date, const QLocale& locale = QLocale::system()) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    return locale.toString(local, QLocale::ShortFormat).toStdString();
}

/// The date in the locale's abbreviated style ("Dec 13, 2026", "13 Ara 2026") and the time in
/// its short style. Qt has no abbreviated date style: it is the long one without the weekday
/// and with the month's short name.
inline std::string studioAbbreviatedDateTime(std::chrono::system_clock::time_point date,
                                             const QLocale& locale = QLocale::system()) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    static const QRegularExpression weekday(QStringLiteral("[\\s,]*dddd[\\s,]*"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(weekday, QStringLiteral(" "));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    format = format.trimmed() + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
    return locale.toString(local, format).toStdString();
}

}  // namespace lumbra::app
