#pragma once
// Texts of the AI and credits views that depend only on numbers: credit
// amounts in the view's language, model download sizes, and the spending-cap
// fields (what the user may type and what a stored cap pre-fills).

#include <cstdint>
#include <optional>
#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::IvraCreditsUIFormatter {

/// A credit amount without unit, grouped and with the decimal mark of
/// `language` (never of the process locale). Non-finite and negative values
/// show as 0; amounts of 100 and more show whole; amounts within 0.005 of a
/// whole number show that number; others keep one or two fraction digits
/// (half-to-even).
std::string formatCredits(double value, IvraLanguage language);

/// "1.5 GB" from 1 GiB up, else "500 MB" (binary units, C formatting); empty below 1 byte.
std::string formatBytes(std::int64_t bytes);

struct LimitInput {
    bool valid = false;
    /// No value with `valid` means "no limit".
    std::optional<double> value;
    friend bool operator==(const LimitInput&, const LimitInput&) = default;
};

/// Reads one spending-cap field: blank or 0 is no limit; spaces are dropped
/// and a comma is always the decimal mark; negative, NaN, infinite or
/// unreadable texts are refused.
LimitInput parseLimitInput(const std::string& text);

/// The text a spending-cap field starts with for a stored cap: empty for none
/// (or a cap that is not a positive finite number), the whole number when the
/// cap is within 0.005 of one, else two decimals.
std::string editableNumberText(std::optional<double> value);

}  // namespace ivra::IvraCreditsUIFormatter
