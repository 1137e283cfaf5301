#include "LumbraCLI/Arguments.hpp"

#include <limits>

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

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

OffsetOption parseOffsetOption(const Arguments& arguments) {
    const auto& elements = arguments.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] != "--offset") continue;
        if (i + 1 >= elements.size()) return {};
        OffsetOption option;
        option.text = elements[i + 1];
        option.value = parseUnsignedDecimal(option.text);
        option.malformed = !option.value.has_value();
        return option;
    }
    return {};
}

}  // namespace lumbra::cli
