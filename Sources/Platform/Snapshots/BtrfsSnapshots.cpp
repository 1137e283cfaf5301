/*
 * Turns the text of a btrfs snapshot listing into rows and checks or builds the names used for
 * mounting them. The text is cut into lines, each line is parsed by itself, and its time column
 * goes through localDateTime, which depends on the process's time zone. A line without a usable id
 * or path is dropped, while an unreadable time only leaves the row without one. The name checks
 * and folder builders work on their arguments alone and share no state with the parser.
 */
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

#include <charconv>
#include <ctime>

namespace platform {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits, so a sign, a space or a short text gives no value. For
// "2026-12-13" with at 5 and count 2, value goes 0, 1, 12.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "2026-12-13 12:45:21" at the start of `text`.
void readOtime(std::string_view text, BtrfsSnapshotRow& row) {
    // The length test comes first, because it makes the fixed positions after it valid to read. A
    // "-" column fails here and leaves the row's time absent.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return;
    row.createdAt = localDateTime(*year, *month, *day, *hour, *minute, *second);
    // The label is cut from the text itself: "2026-12-13 12:45:21" becomes "2026-12-13-124521".
    if (row.createdAt)
        row.createdLabel = std::string(text.substr(0, 10)) + "-" + std::string(text.substr(11, 2)) +
                           std::string(text.substr(14, 2)) + std::string(text.substr(17, 2));
}

std::optional<BtrfsSnapshotRow> parseRow(std::string_view line) {
    if (!line.starts_with("ID ")) return std::nullopt;
    BtrfsSnapshotRow row;
    const char* first = line.data() + 3;
    const char* last = line.data() + line.size();
    // An id too large for 64 bits is reported as an error and the row is dropped. The space
    // required after the number rejects ids such as "257x".
    const auto [end, error] = std::from_chars(first, last, row.subvolumeID);
    if (error != std::errc() || end == first || end == last || *end != ' ') return std::nullopt;

    // The path is the last column and may itself hold " path " or " otime ":
    // the first markers after the numeric columns are the real ones.
    std::size_t searchFrom = static_cast<std::size_t>(end - line.data());
    const std::size_t otime = line.find(" otime ", searchFrom);
    const std::size_t pathMarker = line.find(" path ", searchFrom);
    if (pathMarker == std::string_view::npos) return std::nullopt;
    // An " otime " behind the path marker is part of the path: in "ID 257 gen 12 path a otime b"
    // the path is "a otime b" and no time is read.
    if (otime != std::string_view::npos && otime < pathMarker) readOtime(line.substr(otime + 7), row);
    row.path = std::string(line.substr(pathMarker + 6));
    if (row.path.empty()) return std::nullopt;
    return row;
}

}  // namespace

std::vector<BtrfsSnapshotRow> parseBtrfsSnapshotList(std::string_view text) {
    std::vector<BtrfsSnapshotRow> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A carriage return left in place would become the last character of the path.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto row = parseRow(line)) rows.push_back(std::move(*row));
        // After a last line without a newline, end is text.size(), so start passes it and the loop
        // ends.
        start = end + 1;
    }
    return rows;
}

std::optional<std::chrono::system_clock::time_point> localDateTime(int year, int month, int day, int hour,
                                                                   int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
        second < 0)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // mktime would quietly turn 30 February into a day in March, so impossible dates are refused
    // before it runs.
    if (!date.ok()) return std::nullopt;
    std::tm fields{};
    // tm counts years from 1900 and months from 0: December 2026 is stored as 126 and 11.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies at that moment.
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

bool isAcceptableHelperArgument(std::string_view text) {
    if (text.empty() || text.front() == '-') return false;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters; the cast keeps UTF-8 names acceptable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// The longest folder name is 200 bytes, a hyphen and the 20 digits of the largest 64-bit id: 221
// bytes.
bool isSinglePathComponent(std::string_view name) {
    return isAcceptableHelperArgument(name) && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.size() <= 200;
}

std::string snapshotMountBase(uid_t uid) { return std::string(snapshotMountRoot) + "/" + std::to_string(uid); }

// Joins the name as given, so it has to pass isSinglePathComponent beforehand. The text after the
// last hyphen is the id, even for a name with hyphens: "a-1" and 257 give "a-1-257".
std::string snapshotMountFolderName(std::string_view name, std::uint64_t subvolumeID) {
    return std::string(name) + "-" + std::to_string(subvolumeID);
}

}  // namespace platform
