#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessul {

/// The error of the disk services. `what()` is the message in the current
/// interface language.
class DiskOperationError : public std::runtime_error {
public:
    enum class Kind {
        invalidDiskIdentifier,
        ejectFailed,
        mountFailed,
        unsafeFlashTarget,
        insufficientDiskSpace,
        vaultOperationFailed
    };

    static DiskOperationError invalidDiskIdentifier(const std::string& identifier);
    static DiskOperationError ejectFailed(const std::string& identifier, const std::string& reason);
    static DiskOperationError mountFailed(const std::string& identifier, const std::string& reason);
    static DiskOperationError unsafeFlashTarget(const std::vector<std::string>& reasons);
    /// The byte counts are shown by the kit's byte formatter.
    static DiskOperationError insufficientDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes);
    static DiskOperationError vaultOperationFailed(const std::string& message);

    Kind kind() const { return kind_; }
    /// The identifier (or first payload text) the error carries.
    const std::string& identifier() const { return identifier_; }
    const std::string& reason() const { return reason_; }

private:
    DiskOperationError(Kind kind, const std::string& message, std::string identifier = {}, std::string reason = {})
        : std::runtime_error(message), kind_(kind), identifier_(std::move(identifier)), reason_(std::move(reason)) {}
    Kind kind_;
    std::string identifier_;
    std::string reason_;
};

}  // namespace tessul
