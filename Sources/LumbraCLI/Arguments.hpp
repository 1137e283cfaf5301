#pragma once
// The argument model shared by every command: flags anywhere, value options
// taking the next element, the first positional argument, and the offset option.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::cli {

class Arguments {
public:
    /// `elements` excludes the program path; element 0 is the command word as typed.
    explicit Arguments(std::vector<std::string> elements) : elements_(std::move(elements)) {}

    const std::vector<std::string>& elements() const { return elements_; }
    std::size_t size() const { return elements_.size(); }
    const std::string& operator[](std::size_t index) const { return elements_[index]; }

    /// True when any element equals `flag` exactly (case-sensitive), wherever it stands.
    bool hasFlag(std::string_view flag) const;
    /// The element after the first one equal to `option`; nullopt when there is
    /// none or the option is the last element.
    std::optional<std::string> valueAfterFirst(std::string_view option) const;
    /// The first element at index 1 or later that does not begin with "-".
    std::optional<std::string> positional() const;
    /// Every element at index 1 or later that does not begin with "-", in order.
    std::vector<std::string> positionals() const;

private:
    std::vector<std::string> elements_;
};

/// Result of the offset parser: the value, and whether a value was given that
/// does not parse (the caller warns about it; the offset is then absent).
struct OffsetOption {
    std::optional<std::uint64_t> value;
    bool malformed = false;
    std::string text;  ///< the value as typed, when one was given
};

/// Looks only at the first "--offset": its next element must be an optional
/// single sign and one or more ASCII digits, at most 2^64 - 1; after "-" only zero.
OffsetOption parseOffsetOption(const Arguments& arguments);

}  // namespace lumbra::cli
