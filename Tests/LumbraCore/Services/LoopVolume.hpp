#pragma once
// A small file system for a test's life: `mkfs.<type>` on a sparse image
// mounted from a loop device, or a tmpfs. Shared by the vault tests of the
// core and of the command-line tool, which both need real file systems.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace lumbra::testing {

class LoopVolume {
public:
    /// `type` "tmpfs" mounts a tmpfs of `bytes`; any other type makes an image of
    /// `bytes` with `mkfs.<type>`, `mkfsOptions` and the image's path, and mounts it.
    LoopVolume(const std::string& type, const std::filesystem::path& folder, std::uint64_t bytes,
               std::vector<std::string> mkfsOptions = {})
        : mountPoint_(folder / "mnt") {
        if (geteuid() != 0) {
            why_ = "needs root to mount";
            return;
        }
        std::filesystem::create_directories(mountPoint_);
        if (type == "tmpfs") {
            if (runProgram({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", mountPoint_.string()})
                    .exitCode != 0)
                why_ = "cannot mount a tmpfs";
            else
                mounted_ = true;
            return;
        }
        const std::string mkfs = "mkfs." + type;
        if (runProgram({"sh", "-c", "command -v " + mkfs}).exitCode != 0) {
            why_ = mkfs + " is not installed";
            return;
        }
        if (!std::filesystem::exists("/dev/loop-control")) {
            why_ = "no loop devices";
            return;
        }
        const std::filesystem::path image = folder / "volume.img";
        { std::ofstream create(image, std::ios::binary); }
        std::filesystem::resize_file(image, bytes);
        std::vector<std::string> make{mkfs};
        for (std::string& option : mkfsOptions) make.push_back(std::move(option));
        make.push_back(image.string());
        if (runProgram(make).exitCode != 0) {
            why_ = mkfs + " failed";
            return;
        }
        if (runProgram({"mount", "-o", "loop", "-t", type, image.string(), mountPoint_.string()}).exitCode != 0) {
            why_ = "cannot mount a loop " + type + " volume (no loop device or no kernel support)";
            return;
        }
        mounted_ = true;
    }
    ~LoopVolume() {
        if (mounted_) runProgram({"umount", mountPoint_.string()});
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    /// Empty when the volume is mounted, else why not.
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return mountPoint_; }

private:
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace lumbra::testing
