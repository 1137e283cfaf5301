#pragma once

#include <cstdint>

namespace lumbra {

/// Linux stand-in for switching a source descriptor's data cache off: the
/// kernel is told the source is read once, front to back, so it reads ahead.
/// The pages read are then dropped behind the read position with
/// dropFromCache (POSIX_FADV_NOREUSE does nothing on the kernels Debian
/// ships). No alignment demands are put on later reads, unlike O_DIRECT.
/// Advice only: never fails.
void switchOffDataCache(int fd);

/// Drops the cached pages of a stretch already read and not needed again, so
/// a pass over a whole disk does not evict the user's page cache; the bytes
/// up to 2 MiB before `offset` go too (a reader going front to back has read
/// them). Dirty pages are left alone by the kernel. Advice only: never fails.
void dropFromCache(int fd, std::uint64_t offset, std::uint64_t length);

/// Asks the kernel to begin reading `length` bytes at `offset` into the page
/// cache and returns at once: a reader that will want them next has them
/// read while it works on what it has.
void readAhead(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace lumbra
