/*
 * Parses, steps and checks three-part versions. Text goes through parsing, which gives none on bad
 * input, while parse wraps it for callers that want an exception. bumped computes the one version
 * a step may lead to, and validateTransition accepts a move only when the target equals that
 * result; otherwise it chooses the error that describes the mismatch. The error factories store
 * the values behind their message, so a caller can inspect them without reading the text.
 */
#include "IvraKit/Versioning/IvraSemVer.hpp"

#include <limits>
#include <vector>

#include "IvraKit/Foundation/NumberFormat.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

// Adding past the largest value keeps the largest value instead of wrapping.
std::int64_t plusOne(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

}  // namespace

std::string_view rawValue(IvraVersionBumpKind kind) {
    switch (kind) {
        case IvraVersionBumpKind::build: return "build";
        case IvraVersionBumpKind::patch: return "patch";
        case IvraVersionBumpKind::minor: return "minor";
        case IvraVersionBumpKind::major: return "major";
    }
    // Reached only by a value outside the four enumerators, which a cast can produce.
    return "build";
}

// Searches through rawValue, so the names are spelled in one place. The match is exact: "Patch"
// gives none.
std::optional<IvraVersionBumpKind> ivraVersionBumpKindFromRawValue(std::string_view text) {
    for (auto kind : allIvraVersionBumpKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

// Inside the parentheses each name means the parameter, not the member, so the test sees the value
// passed in.
IvraSemVer::IvraSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch)
    : major(major < 0 ? 0 : major), minor(minor < 0 ? 0 : minor), patch(patch < 0 ? 0 : patch) {}

std::optional<IvraSemVer> IvraSemVer::parsing(std::string_view rawText) {
    const std::string trimmedText = platform::trimmed(rawText);
    if (trimmedText.empty()) return std::nullopt;
    std::string_view text = trimmedText;
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::vector<std::int64_t> parts;
    // Each pass takes the text up to the next dot, and the part after the last dot is stored
    // before the loop ends. "v1.2.3" gives 1, 2 and 3; "1.2" gives two parts and fails the count
    // below.
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        const auto value = numberformat::parseInt64(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
        if (!value || *value < 0) return std::nullopt;
        parts.push_back(*value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    return IvraSemVer(parts[0], parts[1], parts[2]);
}

IvraSemVer IvraSemVer::parse(std::string_view text) {
    if (auto version = parsing(text)) return *version;
    throw IvraSemVerError::invalidFormat(std::string(text));
}

IvraSemVer IvraSemVer::bumped(IvraVersionBumpKind kind) const {
    switch (kind) {
        // A build step leaves the three components alone, so validateTransition with this kind
        // accepts only an unchanged version.
        case IvraVersionBumpKind::build: return *this;
        case IvraVersionBumpKind::patch: return IvraSemVer(major, minor, plusOne(patch));
        // The lower components restart at 0: 1.2.3 becomes 1.3.0 here and 2.0.0 for a major step.
        case IvraVersionBumpKind::minor: return IvraSemVer(major, plusOne(minor), 0);
        case IvraVersionBumpKind::major: return IvraSemVer(plusOne(major), 0, 0);
    }
    return *this;
}

void IvraSemVer::validateTransition(const IvraSemVer& from, const IvraSemVer& to, IvraVersionBumpKind kind) {
    const std::string fromText = from.description();
    const std::string toText = to.description();
    // This test must come first. Once it passes, the first component that differs is known to be
    // higher in the target, which the checks below rely on.
    if (to < from) throw IvraSemVerError::downgradeNotAllowed(fromText, toText);
    if (to == from.bumped(kind)) return;
    // The difference is taken in unsigned arithmetic, which is exact when
    // high > low, so components read from a file cannot overflow it.
    auto atLeastTwoAbove = [](std::int64_t high, std::int64_t low) {
        return high > low && static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) >= 2;
    };
    // Only the highest differing component decides the error. For a major step, 1.2.3 to 3.0.0 is
    // a multi-step jump, while 1.2.3 to 2.0.1 is one major up but not the expected 2.0.0, so it is
    // an unexpected kind.
    if (to.major != from.major) {
        if (atLeastTwoAbove(to.major, from.major)) throw IvraSemVerError::multiStepJumpBlocked(fromText, toText);
        throw IvraSemVerError::unexpectedBumpKind(kind, fromText, toText);
    }
    if (to.minor != from.minor) {
        if (atLeastTwoAbove(to.minor, from.minor)) throw IvraSemVerError::multiStepJumpBlocked(fromText, toText);
        throw IvraSemVerError::unexpectedBumpKind(kind, fromText, toText);
    }
    if (atLeastTwoAbove(to.patch, from.patch)) throw IvraSemVerError::multiStepJumpBlocked(fromText, toText);
    // Also reached when nothing changed although a patch, minor or major step was requested, such
    // as 1.2.3 to 1.2.3.
    throw IvraSemVerError::unexpectedBumpKind(kind, fromText, toText);
}

std::string IvraSemVer::description() const {
    return numberformat::integer(major) + "." + numberformat::integer(minor) + "." + numberformat::integer(patch);
}

json::Value IvraSemVer::toJson() const { return json::Value{{"major", major}, {"minor", minor}, {"patch", patch}}; }

IvraSemVer IvraSemVer::fromJson(const json::Value& value) {
    json::requireObject(value, "version");
    IvraSemVer version;
    version.major = json::requireInt64(value, "major");
    version.minor = json::requireInt64(value, "minor");
    version.patch = json::requireInt64(value, "patch");
    return version;
}

IvraSemVerError IvraSemVerError::invalidFormat(std::string input) {
    IvraSemVerError error(Kind::invalidFormat,
                          "Invalid SemVer 2.0.0 string: '" + input + "' (expected MAJOR.MINOR.PATCH).");
    // The move has to follow the construction above, which still reads the input for the message.
    error.input_ = std::move(input);
    return error;
}

IvraSemVerError IvraSemVerError::downgradeNotAllowed(std::string from, std::string to) {
    IvraSemVerError error(Kind::downgradeNotAllowed, "Version downgrade blocked: " + from + " -> " + to + ".");
    error.from_ = std::move(from);
    error.to_ = std::move(to);
    return error;
}

IvraSemVerError IvraSemVerError::multiStepJumpBlocked(std::string from, std::string to) {
    IvraSemVerError error(Kind::multiStepJumpBlocked, "Multi-step version jump blocked by Velloro policy: " + from +
                                                          " -> " + to + ". Only +1 increments are permitted.");
    error.from_ = std::move(from);
    error.to_ = std::move(to);
    return error;
}

IvraSemVerError IvraSemVerError::unexpectedBumpKind(IvraVersionBumpKind expected, std::string from, std::string to) {
    IvraSemVerError error(Kind::unexpectedBumpKind, "Transition " + from + " -> " + to + " does not match requested '" +
                                                        std::string(rawValue(expected)) + "' bump.");
    // Only this factory sets the expected kind. The other errors keep the default, build, so check
    // kind() before relying on expected().
    error.expected_ = expected;
    error.from_ = std::move(from);
    error.to_ = std::move(to);
    return error;
}

}  // namespace ivra
