/*
 * Collects the options of the grant command and hands them to PrivilegedRawDeviceAccess, whose
 * result becomes the exit status. Device and socket are required; the disk to unmount stays
 * nullopt when not given.
 */
#include "LumbraCLI/Commands.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"

namespace lumbra::cli {

int runGrantReadOnlyFD(const Arguments& arguments, const Console& console) {
    constexpr const char* usage =
        "Usage: lumbra grant-ro-fd --device /dev/sdX --socket <path> [--unmount-disk sdX]";
    if (arguments.size() < 2) return console.usage(usage);
    std::optional<std::string> device, socket, unmountDisk;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& element = arguments[i];
        std::optional<std::string>* target = element == "--device"         ? &device
                                             : element == "--socket"       ? &socket
                                             : element == "--unmount-disk" ? &unmountDisk
                                                                           : nullptr;
        // Stepping past the value keeps it from being read as an option itself. An option in last
        // place is ignored, and a repeated one keeps its last value.
        if (target != nullptr && i + 1 < arguments.size()) {
            *target = arguments[i + 1];
            ++i;
        }
    }
    if (!device || !socket) return console.usage(usage);
    return PrivilegedRawDeviceAccess::serveGrantReadOnlyFD(*device, *socket, unmountDisk);
}

}  // namespace lumbra::cli
