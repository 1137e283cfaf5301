#pragma once
// The short texts for sizes, rates, durations and savings that views, reports,
// messages and the command-line tool show, plus CSV field quoting. Sizes use
// decimal units (1 KB = 1000 bytes). Texts never depend on the process locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace ivra {

struct IvraByteFormatter {
    IvraByteFormatter() = delete;

    /// "999 B", "1.5 KB", "1.0 MB", "1.07 GB", "2.00 TB"; negative counts print as "0 B".
    static std::string format(std::int64_t byteCount);
    /// "999 B/s", "1.5 MB/s", "2.50 GB/s"; a negative rate or NaN is 0.
    static std::string formatRate(double bytesPerSecond);
    /// "MM:SS" below an hour, "H:MM:SS" from then on (hours not wrapped at 24).
    static std::string formatDuration(double seconds);
    /// Percentage saved; 0 when `original` is 0 or less, negative when the result grew.
    static double savingsPercent(std::int64_t original, std::int64_t optimized);
    /// `text` as one quoted CSV field; a text a spreadsheet could run as a
    /// formula gets a leading apostrophe.
    static std::string csvSafeField(std::string_view text);
};

}  // namespace ivra
