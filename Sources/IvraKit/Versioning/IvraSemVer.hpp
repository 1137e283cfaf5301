#pragma once
// MAJOR.MINOR.PATCH versions and the suite's release policy: a version moves
// forward by exactly one step of the requested kind.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

enum class IvraVersionBumpKind { build, patch, minor, major };

inline constexpr std::array<IvraVersionBumpKind, 4> allIvraVersionBumpKinds = {
    IvraVersionBumpKind::build, IvraVersionBumpKind::patch, IvraVersionBumpKind::minor, IvraVersionBumpKind::major};

std::string_view rawValue(IvraVersionBumpKind kind);  ///< "build", "patch", "minor", "major"
std::optional<IvraVersionBumpKind> ivraVersionBumpKindFromRawValue(std::string_view text);

struct IvraSemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    IvraSemVer() = default;
    /// Negative components become 0.
    IvraSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch);

    /// Trims white space, drops one leading "v"/"V", needs exactly three
    /// non-negative decimal parts. None otherwise.
    static std::optional<IvraSemVer> parsing(std::string_view text);
    /// Like `parsing`, but throws IvraSemVerError::invalidFormat with the text as passed.
    static IvraSemVer parse(std::string_view text);

    IvraSemVer bumped(IvraVersionBumpKind kind) const;
    /// Throws IvraSemVerError when `to` is not exactly one `kind` step after `from`.
    static void validateTransition(const IvraSemVer& from, const IvraSemVer& to, IvraVersionBumpKind kind);

    std::string description() const;  ///< "1.2.3"

    json::Value toJson() const;
    static IvraSemVer fromJson(const json::Value& value);  ///< strict; throws json::JsonError

    friend auto operator<=>(const IvraSemVer&, const IvraSemVer&) = default;
};

class IvraSemVerError : public std::runtime_error {
public:
    enum class Kind { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

    static IvraSemVerError invalidFormat(std::string input);
    static IvraSemVerError downgradeNotAllowed(std::string from, std::string to);
    static IvraSemVerError multiStepJumpBlocked(std::string from, std::string to);
    static IvraSemVerError unexpectedBumpKind(IvraVersionBumpKind expected, std::string from, std::string to);

    Kind kind() const { return kind_; }
    const std::string& input() const { return input_; }
    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    IvraVersionBumpKind expected() const { return expected_; }

    friend bool operator==(const IvraSemVerError& a, const IvraSemVerError& b) {
        return a.kind_ == b.kind_ && a.input_ == b.input_ && a.from_ == b.from_ && a.to_ == b.to_ &&
               a.expected_ == b.expected_;
    }

private:
    IvraSemVerError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
    std::string input_, from_, to_;
    IvraVersionBumpKind expected_ = IvraVersionBumpKind::build;
};

}  // namespace ivra

template <>
struct std::hash<ivra::IvraSemVer> {
    std::size_t operator()(const ivra::IvraSemVer& version) const noexcept {
        std::size_t value = std::hash<std::int64_t>()(version.major);
        value = value * 1'000'003 ^ std::hash<std::int64_t>()(version.minor);
        return value * 1'000'003 ^ std::hash<std::int64_t>()(version.patch);
    }
};
