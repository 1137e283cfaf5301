/*
 * Decides which text counts as a kernel block-device name: the other checks all go through
 * isAcceptedKernelName and its one pattern, so a new kind of disk is added there, and in
 * wholeDiskNameBySpelling if it has partitions.
 */
#include "Platform/Devices/DeviceNames.hpp"

#include <regex>

namespace platform {
namespace {

// Partition suffixes follow the kernel's rule: a name that ends in a digit
// gets "p" before the partition number (nvme0n1p2, mmcblk0p1, loop0p1, md0p1).
// Optical drives (sr0) are whole disks without partitions.
const std::regex& acceptedNamePattern() {
    static const std::regex pattern(
        "(?:(?:sd|vd|xvd)[a-z]+[0-9]*"
        "|nvme[0-9]+n[0-9]+(?:p[0-9]+)?"
        "|mmcblk[0-9]+(?:p[0-9]+)?"
        "|loop[0-9]+(?:p[0-9]+)?"
        "|dm-[0-9]+"
        "|sr[0-9]+"
        "|md[0-9]+(?:p[0-9]+)?)",
        std::regex::ECMAScript);
    return pattern;
}

}  // namespace

std::string trimmed(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    // On text that is all blanks, begin reaches end, the second loop does not run and the result
    // is empty.
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool isAcceptedKernelName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    // The whole name must match, not a part of it, so "sdb1/x" or "sdb 1" is refused.
    return std::regex_match(name.begin(), name.end(), acceptedNamePattern());
}

bool isAcceptedDevicePath(std::string_view path) {
    constexpr std::string_view prefix = "/dev/";
    return path.starts_with(prefix) && isAcceptedKernelName(path.substr(prefix.size()));
}

std::optional<std::string> kernelNameFromDevicePath(std::string_view path) {
    if (!isAcceptedDevicePath(path)) return std::nullopt;
    return std::string(path.substr(5));
}

std::optional<std::string> wholeDiskNameBySpelling(std::string_view name) {
    if (!isAcceptedKernelName(name)) return std::nullopt;
    std::string text(name);
    // A bare "nvme0n1" fits neither pattern, as its last digits follow "n", not "p", and is
    // returned unchanged; "mmcblk0p1" gives "mmcblk0".
    static const std::regex numbered("(nvme[0-9]+n[0-9]+|mmcblk[0-9]+|loop[0-9]+|md[0-9]+)p[0-9]+");
    static const std::regex lettered("((?:sd|vd|xvd)[a-z]+)[0-9]+");
    std::smatch match;
    // The match holds iterators into `text`, which must therefore outlive it.
    if (std::regex_match(text, match, numbered) || std::regex_match(text, match, lettered)) return match[1].str();
    return text;
}

std::string sanitizeKernelName(std::string_view identifier) {
    std::string text = trimmed(identifier);
    // One prefix is removed, after the trimming: " /dev/sdb1\n" gives "sdb1", while
    // "/dev//dev/sdb1" keeps a slash and is refused below.
    if (text.starts_with("/dev/")) text.erase(0, 5);
    return isAcceptedKernelName(text) ? text : std::string();
}

}  // namespace platform
