#pragma once
// What the test process itself has read, as the kernel counts it.

#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

/// Bytes this process has read so far, by any read call of any of its
/// threads (page-cache hits included): what a step asked of its files.
inline std::uint64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace testsupport
