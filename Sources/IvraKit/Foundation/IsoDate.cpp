/*
 * Converts between system-clock time points and UTC date-time text. Both writers share one
 * formatter, which splits a time into calendar day and time of day. The parser checks the fixed
 * positions, then the fraction, the zone and the field ranges, and returns nothing as soon as one
 * of them fails.
 */
#include "IvraKit/Foundation/IsoDate.hpp"

#include <cstdio>

namespace ivra {

namespace {

using namespace std::chrono;

std::string formatWith(Date date, bool milliseconds) {
    // floor, not duration_cast: a date before 1970 must round down too, never up.
    const auto millisSinceEpoch = floor<std::chrono::milliseconds>(date.time_since_epoch());
    // One millisecond before 1970 is -1: the day floors to 1969-12-31 and 86399999 ms remain
    // within it, which prints as 23:59:59.999. The remainder is never negative.
    const auto day = floor<days>(sys_time<std::chrono::milliseconds>(millisSinceEpoch));
    const year_month_day ymd{day};
    const auto inDay = sys_time<std::chrono::milliseconds>(millisSinceEpoch) - day;
    const hh_mm_ss<std::chrono::milliseconds> clock{inDay};
    char buffer[40];
    if (milliseconds) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                      static_cast<long>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                      static_cast<long>(clock.seconds().count()));
    }
    return buffer;
}

// Reads exactly `count` ASCII digits, with no sign or blanks. The length is checked first, so the
// parser may ask for a position past the end. `value` is meaningful only when this returns true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string formatIsoDate(Date date) { return formatWith(date, false); }
std::string formatIsoDateMilliseconds(Date date) { return formatWith(date, true); }

Date wholeSeconds(Date date) { return floor<seconds>(date); }

std::optional<Date> parseIsoDate(std::string_view text, bool allowFraction) {
    int y, mo, d, h, mi, s;
    // The tests run left to right, and the size test stands before the first direct index,
    // text[4]. 20 is the length of the shortest accepted form, the one that ends in Z right after
    // the seconds.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    std::size_t at = 19;
    long long nanos = 0;
    if (at < text.size() && text[at] == '.') {
        if (!allowFraction) return std::nullopt;
        ++at;
        const std::size_t start = at;
        // The first digit is worth 100000000 ns and each later one a tenth of the one before: .25
        // gives 200000000 + 50000000. After nine digits the scale is 0, so further digits are
        // accepted but add nothing.
        long long scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        const int sign = text[at] == '-' ? -1 : 1;
        // An offset takes six characters, sign and colon included: +02:30 gives 150 minutes,
        // -02:30 gives -150.
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days the month does not have, such as 02-30. A second of 60 is let through for
    // leap seconds and rolls over: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // The offset is subtracted because a plus sign means local time is ahead of UTC:
    // 10:00:00+02:00 becomes 08:00:00Z.
    const seconds sinceEpoch =
        (sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes}).time_since_epoch();
    // The clock counts nanoseconds in 64 bits (about 1678 to 2261): a year
    // outside that span is not a date this system can hold.
    constexpr seconds earliest = ceil<seconds>(system_clock::duration::min()) + seconds{1};
    // The second held back here leaves room for the fraction added below, at most 999999999 ns,
    // which could otherwise overflow the clock.
    constexpr seconds latest = floor<seconds>(system_clock::duration::max()) - seconds{1};
    if (sinceEpoch < earliest || sinceEpoch > latest) return std::nullopt;
    return Date{duration_cast<system_clock::duration>(sinceEpoch) + duration_cast<system_clock::duration>(nanoseconds{nanos})};
}

}  // namespace ivra
