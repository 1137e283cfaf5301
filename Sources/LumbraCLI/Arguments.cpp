/*
 * Answers each question about the command line by scanning the stored elements afresh from the
 * front, so nothing is consumed and a command may ask in whatever order it likes. The offset
 * parser rests on the option lookup.
 */
#include "LumbraCLI/Arguments.hpp"

#include "IvraKit/Foundation/NumberFormat.hpp"

namespace lumbra::cli {

bool Arguments::hasFlag(std::string_view flag) const {
    for (const auto& element : elements_)
        if (element == flag) return true;
    return false;
}

std::optional<std::string> Arguments::valueAfterFirst(std::string_view option) const {
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (elements_[i] == option) {
            if (i + 1 < elements_.size()) return elements_[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Arguments::positional() const {
    // Index 0 is the command word. The emptiness test comes first because an empty element has no
    // first character to compare; it counts as positional.
    for (std::size_t i = 1; i < elements_.size(); ++i)
        if (elements_[i].empty() || elements_[i][0] != '-') return elements_[i];
    return std::nullopt;
}

std::vector<std::string> Arguments::positionals() const {
    std::vector<std::string> found;
    for (std::size_t i = 1; i < elements_.size(); ++i)
        if (elements_[i].empty() || elements_[i][0] != '-') found.push_back(elements_[i]);
    return found;
}

OffsetOption parseOffsetOption(const Arguments& arguments) {
    const auto text = arguments.valueAfterFirst("--offset");
    if (!text) return {};
    OffsetOption option;
    option.text = *text;
    option.value = ivra::numberformat::parseUInt64(option.text);
    // "--offset 12x" ends here with no value and malformed set, whereas a missing or trailing
    // "--offset" has already returned with malformed false.
    option.malformed = !option.value.has_value();
    return option;
}

}  // namespace lumbra::cli
