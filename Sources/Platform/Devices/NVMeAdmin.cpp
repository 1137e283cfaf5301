/*
 * Reads the SMART / Health log of an NVMe controller through the Linux admin ioctl, or hands back
 * prepared answers in its place. Both channels report failures through interpretIoctlResult, so a
 * failed open, a failed ioctl and an unknown fake path look alike to the caller.
 */
#include "Platform/Devices/NVMeAdmin.hpp"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// For 512 bytes and log 02h: 128 dwords, less one is 127 (0x7F), giving 0x007F0002. `byteCount`
// must be at least 4, or the subtraction wraps.
std::uint32_t LinuxNVMeAdminChannel::getLogPageDword10(std::uint8_t logIdentifier, std::size_t byteCount) {
    const auto dwords = static_cast<std::uint32_t>(byteCount / 4);
    return ((dwords - 1) << 16) | logIdentifier;
}

NVMeLogResult LinuxNVMeAdminChannel::interpretIoctlResult(int returned, int errorNumber,
                                                          std::vector<std::uint8_t> buffer) {
    NVMeLogResult result;
    // A zero errno becomes EIO, since ok() would otherwise take the failure for a success without
    // bytes.
    if (returned < 0) {
        result.errorNumber = errorNumber != 0 ? errorNumber : EIO;
    } else if (returned > 0) {
        result.nvmeStatus = returned;
    } else {
        result.bytes = std::move(buffer);
    }
    return result;
}

NVMeLogResult LinuxNVMeAdminChannel::readSmartLog(const std::string& controllerDevicePath) const {
    const int fd = ::open(controllerDevicePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return interpretIoctlResult(-1, errno, {});
    std::vector<std::uint8_t> buffer(smartLogBytes, 0);
    nvme_admin_cmd command;
    std::memset(&command, 0, sizeof command);
    command.opcode = 0x02;  // Get Log Page
    command.nsid = 0xFFFFFFFFu;
    command.addr = reinterpret_cast<std::uintptr_t>(buffer.data());
    command.data_len = static_cast<std::uint32_t>(buffer.size());
    command.cdw10 = getLogPageDword10(0x02, buffer.size());
    const int returned = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
    // Kept before close, which may overwrite errno.
    const int savedErrno = errno;
    ::close(fd);
    return interpretIoctlResult(returned, savedErrno, std::move(buffer));
}

NVMeLogResult FakeNVMeAdminChannel::readSmartLog(const std::string& controllerDevicePath) const {
    requested.push_back(controllerDevicePath);
    const auto found = answers.find(controllerDevicePath);
    if (found == answers.end()) return LinuxNVMeAdminChannel::interpretIoctlResult(-1, ENOENT, {});
    return found->second;
}

}  // namespace platform
