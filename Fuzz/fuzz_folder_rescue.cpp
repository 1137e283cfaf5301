// Feeds arbitrary bytes to the folder rescue scan's two readers of outside
// files: the media damage test (as a JPEG, PNG or movie, with the true size or
// a claimed one) and an editor's local-history manifest with its saved copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

namespace {

const std::string& workFolder() {
    // Never destroyed, so the clean-up at exit can still read it.
    static const std::string& folder = *new std::string([] {
        std::string pattern = "/tmp/lumbra-fuzz-rescue-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        mkdir((pattern + "/config").c_str(), 0700);
        mkdir((pattern + "/config/Code").c_str(), 0700);
        mkdir((pattern + "/config/Code/User").c_str(), 0700);
        mkdir((pattern + "/config/Code/User/History").c_str(), 0700);
        mkdir((pattern + "/config/Code/User/History/h").c_str(), 0700);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder(), ignored);
        });
        return pattern;
    }());
    return folder;
}

void writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    if (size < 9) return 0;
    const std::string& folder = workFolder();
    const std::uint8_t mode = data[0];
    std::uint64_t claimed = 0;
    for (int i = 1; i < 9; ++i) claimed = claimed << 8 | data[i];
    data += 9;
    size -= 9;

    if (mode % 2 == 0) {
        static const char* extensions[] = {"jpg", "png", "mp4", "mov"};
        const std::string extension = extensions[(mode / 2) % 4];
        const std::string path = folder + "/media." + extension;
        writeWhole(path, data, size);
        // The walk's size, or a size that no longer matches the file.
        const auto fileSize = (mode & 0x80) != 0 ? static_cast<std::int64_t>(claimed >> 1)
                                                 : static_cast<std::int64_t>(size);
        (void)FolderRescueScanner::detectMediaCorruption(path, extension, fileSize);
        return 0;
    }

    writeWhole(folder + "/config/Code/User/History/h/entries.json", data, size);
    writeWhole(folder + "/config/Code/User/History/h/copy.txt", data, std::min<std::size_t>(size, 8));
    RescueLocations locations;
    locations.home = folder;
    locations.dataHome = folder + "/data";
    locations.configHome = folder + "/config";
    // The root folder holds every resource, so every readable manifest reaches the saved-copy checks.
    const auto items = FolderRescueScanner::scanEditorLocalHistory("/", 4, locations);
    for (const auto& item : items) {
        // A saved copy never lies outside its history folder.
        if (item.sourcePath.rfind(folder + "/config/Code/User/History/h/", 0) != 0 ||
            item.sourcePath.find("/..") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
