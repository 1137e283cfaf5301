#pragma once
// The reason of a failed system call in the words of the interface language.
// The C library words every reason in English only; a Turkish message that
// ends in "No space left on device" reads as two languages glued together.

#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra {

/// The reason for `error` (an errno value) in `language`. The reasons a user
/// can act on (no space, read-only, permission, a missing or wrong kind of
/// entry, a file too large) are worded in English and Turkish; the English
/// words are the C library's own. Any other reason keeps the C library's text
/// in English and is named by its symbol in Turkish ("sistem hatası EIO").
std::string ivraSystemErrorText(int error, IvraLanguage language);

/// The same in the current interface language.
std::string ivraSystemErrorText(int error);

}  // namespace ivra
