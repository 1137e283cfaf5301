// Feeds arbitrary text to the disk-tool adapter as an lsblk JSON listing,
// with no sysfs, mounts or probe behind it, and asks it for every dictionary
// the disk services read: the list, and the info and description of every
// whole disk and partition it names.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"

namespace {

void visit(const platform::DiskToolAdapter& adapter, const platform::DiskToolDictionary& identifier) {
    if (!identifier.is_string()) return;
    const auto name = identifier.get<std::string>();
    (void)adapter.info(name);
    (void)adapter.description(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::DiskToolAdapter adapter(lumbra::fuzz::textOf(data, size),
                                            {platform::BlockTopology("/nonexistent-sysfs"), {}, nullptr});
    if (!adapter.isValid()) return 0;
    const auto list = adapter.listDictionary();
    if (const auto wholes = list.find("WholeDisks"); wholes != list.end() && wholes->is_array()) {
        for (const auto& identifier : *wholes) visit(adapter, identifier);
    }
    if (const auto disks = list.find("AllDisksAndPartitions"); disks != list.end() && disks->is_array()) {
        for (const auto& disk : *disks) {
            if (const auto partitions = disk.find("Partitions"); partitions != disk.end() && partitions->is_array()) {
                for (const auto& partition : *partitions) {
                    if (const auto id = partition.find("DeviceIdentifier"); id != partition.end()) visit(adapter, *id);
                }
            }
        }
    }
    return 0;
}
