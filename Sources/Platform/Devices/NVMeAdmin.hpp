#pragma once
// The NVMe admin command the health reader needs: Get Log Page 02h (SMART /
// Health Information) for all namespaces, 512 bytes, on a controller's
// character device ("/dev/nvme0"). The real channel issues
// NVME_IOCTL_ADMIN_CMD; tests hand in the fake.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

/// What one log read gave: the log bytes, or why there are none.
struct NVMeLogResult {
    std::vector<std::uint8_t> bytes;  ///< the 512 log bytes when `ok`
    int errorNumber = 0;              ///< errno of a failed open or ioctl
    int nvmeStatus = 0;               ///< the controller's status when it refused the command

    bool ok() const { return errorNumber == 0 && nvmeStatus == 0; }
};

class NVMeAdminChannel {
public:
    virtual ~NVMeAdminChannel() = default;
    static constexpr std::size_t smartLogBytes = 512;
    virtual NVMeLogResult readSmartLog(const std::string& controllerDevicePath) const = 0;
};

/// Opens the controller read-only and issues the admin command. A negative
/// ioctl result is an errno; a positive one is an NVMe status (the command
/// reached the controller and failed), which is a failure too.
class LinuxNVMeAdminChannel final : public NVMeAdminChannel {
public:
    NVMeLogResult readSmartLog(const std::string& controllerDevicePath) const override;

    /// Turns an ioctl return value (and errno) into a result.
    static NVMeLogResult interpretIoctlResult(int returned, int errorNumber, std::vector<std::uint8_t> buffer);
    /// The admin command's dword 10: number of dwords minus one in bits 16-31,
    /// the log identifier in bits 0-7.
    static std::uint32_t getLogPageDword10(std::uint8_t logIdentifier, std::size_t byteCount);
};

/// A fixed answer per device path; any other path fails with ENOENT.
class FakeNVMeAdminChannel final : public NVMeAdminChannel {
public:
    std::map<std::string, NVMeLogResult> answers;
    mutable std::vector<std::string> requested;

    NVMeLogResult readSmartLog(const std::string& controllerDevicePath) const override;
};

}  // namespace platform
