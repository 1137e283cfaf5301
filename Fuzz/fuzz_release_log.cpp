// Feeds arbitrary text to the release-log reader as a JSON-lines file, for
// every app and for one app by name.

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "IvraKit/Versioning/IvraReleaseLog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = lumbra::fuzz::descriptorHolding("fuzz-release-log", data, size);
    if (fd < 0) return 0;
    const auto path = lumbra::fuzz::procPath(fd);
    for (const auto& record : ivra::IvraReleaseLogReader::load(path, std::nullopt)) {
        (void)record.id();
        (void)record.shortDate();
        (void)record.localizedSummary(ivra::IvraLanguage::tr);
        (void)record.localizedDetails(ivra::IvraLanguage::en);
        if (ivra::IvraReleaseLogRecord::fromJson(record.toJson()) != record) __builtin_trap();
    }
    (void)ivra::IvraReleaseLogReader::load(path, std::string("Lumbra"));
    close(fd);
    return 0;
}
