#pragma once
#include <stdexcept>
#include <string>

namespace lumbra {

/// Why a device could not be opened read-only. `what()` is the message in the
/// current interface language.
class RawDeviceAccessError : public std::runtime_error {
public:
    enum class Kind {
        invalidDevicePath,
        sipProtectedBootDisk,
        tccPermissionRequired,
        deviceBusy,
        permissionDenied,
        elevationFailed,
        helperBinaryMissing,
        userCancelled
    };

    static RawDeviceAccessError invalidDevicePath(const std::string& path);
    /// The device holds the running system (root, boot, /usr, /var or swap).
    static RawDeviceAccessError sipProtectedBootDisk(const std::string& path);
    static RawDeviceAccessError tccPermissionRequired(const std::string& path, const std::string& detail);
    static RawDeviceAccessError deviceBusy(const std::string& path, const std::string& detail);
    static RawDeviceAccessError permissionDenied(const std::string& path, const std::string& detail);
    static RawDeviceAccessError elevationFailed(const std::string& text);
    static RawDeviceAccessError helperBinaryMissing();
    static RawDeviceAccessError userCancelled();

    Kind kind() const { return kind_; }
    /// The path, or the text of elevationFailed.
    const std::string& subject() const { return subject_; }
    const std::string& detail() const { return detail_; }
    /// True for the case whose remedy lies in the system's access settings.
    bool requiresPrivacySettings() const { return kind_ == Kind::tccPermissionRequired; }

private:
    RawDeviceAccessError(Kind kind, const std::string& message, std::string subject = {}, std::string detail = {})
        : std::runtime_error(message), kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}
    Kind kind_;
    std::string subject_;
    std::string detail_;
};

}  // namespace lumbra
