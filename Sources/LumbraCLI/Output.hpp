#pragma once
// How commands print: result lines on standard output, the error line and
// usage messages on standard error, JSON through the one writer.

#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/Json.hpp"

namespace lumbra {
struct RecoverableFileItem;
}

namespace lumbra::cli {

/// Exit statuses.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

/// Makes text from a disk or a user safe for a terminal: ESC and the other C0
/// controls, DEL and the C1 controls become visible escapes (\x1B, \u0085);
/// tab stays; malformed UTF-8 becomes U+FFFD.
std::string terminalSafe(std::string_view text);

/// The JSON form of a found item for printing: a source path, name,
/// extension, original path or note that is not valid UTF-8 (Linux paths are
/// bytes) is shown with U+FFFD; the item keeps the real bytes for recovery.
ivra::json::Value jsonWithShownSource(const RecoverableFileItem& item);

/// The user-facing message of a thrown error, in the current language: the
/// message itself for the product's errors; for a file-system or system error
/// of a library, "Could not write <path>: <reason>." instead of its raw text.
std::string productMessage(const std::exception& failure);

struct Console {
    std::ostream& out;
    std::ostream& err;

    /// One result line: the text and a line feed on standard output.
    void line(std::string_view text) const;
    /// A usage message (with its line feed) on standard error; returns exitUsage.
    int usage(std::string_view message) const;
    /// "Error: " + message on standard error; returns exitFailure.
    int error(std::string_view message) const;
    /// The error line of a thrown error: the engines' own errors carry the
    /// product's message; a bare file-system or system error from a library
    /// is put in the product's words first (see productMessage).
    int error(const std::exception& failure) const { return error(productMessage(failure)); }
    /// A one-line warning on standard error.
    void warning(std::string_view message) const;
    /// Prints `value` as pretty JSON with a line feed. Output is never dropped
    /// silently: when it cannot be encoded the error line is printed and
    /// exitFailure returned; otherwise exitSuccess.
    int json(const ivra::json::Value& value) const;
};

}  // namespace lumbra::cli
