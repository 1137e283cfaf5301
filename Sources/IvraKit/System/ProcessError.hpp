#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ivra {

/// The error of external tool runs. `what()` is the message in the current
/// interface language. The runner throws `cancelled` and, when the program
/// file does not exist, `binaryNotFound`; a non-zero exit status is returned
/// in the result, and `nonZeroExit` is for callers that judge it as a failure.
class IvraProcessError : public std::runtime_error {
public:
    enum class Kind { binaryNotFound, nonZeroExit, cancelled };

    static IvraProcessError binaryNotFound(const std::string& name);
    static IvraProcessError nonZeroExit(std::int32_t code, const std::string& stderrText);
    static IvraProcessError cancelled();

    Kind kind() const { return kind_; }
    /// The executable's name (binaryNotFound).
    const std::string& name() const { return name_; }
    /// The exit code and the standard-error text as given (nonZeroExit).
    std::int32_t code() const { return code_; }
    const std::string& stderrText() const { return stderrText_; }

private:
    IvraProcessError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
    std::string name_;
    std::int32_t code_ = 0;
    std::string stderrText_;
};

}  // namespace ivra
