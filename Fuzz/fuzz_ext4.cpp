// Feeds arbitrary bytes to the ext4 deleted-entry scanner as a volume at
// offset 0, and to its superblock, directory-block and extent decoders.
// Seeds: the volume part (from 1 MiB) of the demo image of
// createSyntheticDeletedExt4Image and small mke2fs volumes.

#include <unistd.h>

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>

#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DirectoryBlock.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4Inode.hpp"

// The decoders are called directly first, so they run even on input that the full scan would turn
// away; the scan then reads the same bytes through a descriptor. A broken rule traps, which ends
// the process, so those paths need no clean-up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    const std::span<const std::uint8_t> bytes(data, size);
    // The superblock starts 1024 bytes into the volume, and subspan must not reach past the input,
    // hence the 2048-byte minimum.
    if (size >= 2048) (void)Ext4DeletedEntryScanner::parseSuperblock(bytes.subspan(1024, 1024));
    const auto head = bytes.subspan(0, std::min<std::size_t>(size, 4096));
    Ext4DeletedEntryScanner::detail::parseDirectoryBlock(
        head, "fuzz", [](std::uint32_t, const std::string&) {},
        [](std::uint32_t, const std::string&, const std::string&) {},
        [](std::uint32_t, const std::string&, const std::string&) {});
    if (size >= 256) {
        // The division drops a partial tail: 2500 bytes give 2, with 452 left over.
        const Ext4VolumeBounds bounds{0, size, size / 1024, 1024};
        if (const auto inode = Ext4DeletedEntryScanner::detail::parseInode(bytes.subspan(0, 256), 13, bounds)) {
            std::int64_t total = 0;
            for (const auto& run : inode->runs.extents) {
                if (run.length <= 0) __builtin_trap();
                // A sparse run has no bytes in the source, so its offset goes unchecked, yet its
                // length still counts towards the total.
                if (!run.isSparse && !fuzz::insideSource(run.offset, run.length, size)) __builtin_trap();
                total += run.length;
            }
            if (total != inode->runs.coveredBytes) __builtin_trap();
        }
    }
    const int fd = fuzz::descriptorHolding("fuzz-ext4", data, size);
    if (fd < 0) return 0;
    const auto items = Ext4DeletedEntryScanner::scanDeletedFiles("fuzz.img", fd, 0, 64);
    for (const auto& item : items) {
        if (item.byteLength <= 0) __builtin_trap();
        // With extents, each run is checked by itself; without them, the item must be one
        // contiguous range.
        if (item.extents) {
            for (const auto& run : *item.extents)
                if (!run.isSparse && !fuzz::insideSource(run.offset, run.length, size)) __builtin_trap();
        } else if (!fuzz::insideSource(item.byteOffset, item.byteLength, size)) {
            __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
