/* Read and write faults for tests, loaded with LD_PRELOAD.
 *
 * LUMBRA_EIO_PATH    a file; reads of it (read, pread, pread64) that touch
 * LUMBRA_EIO_RANGES  any of the byte ranges "offset:length,offset:length"
 *                    fail with EIO, as a disk with unreadable sectors does.
 * LUMBRA_ENOSPC_PATH a file; writes to it (pwrite, pwrite64, write) that
 * LUMBRA_ENOSPC_AFTER reach beyond this byte offset fail with ENOSPC; a path
 *                    ending in "*" names every file whose path begins with
 *                    the text before it (for files named at run time).
 * LUMBRA_FSYNC_EIO_PATH a file; flushing it (fsync, fdatasync) fails with
 *                    EIO, as when the disk refuses the last writes.
 * LUMBRA_WRITEBACK_EIO_PATH a file; waiting for its write-back
 *                    (sync_file_range with SYNC_FILE_RANGE_WAIT_AFTER) fails
 *                    with EIO, while a later fsync succeeds, as the kernel
 *                    reports a write error once to each open file.
 * LUMBRA_SLOW_WRITE_PATH a file (a path ending in "*" as above); each
 * LUMBRA_SLOW_WRITE_MICROS write to it (write) first waits this many
 *                    microseconds, as on a slow card, so a test can act
 *                    while a copy is under way.
 * LUMBRA_SHRINK_PATH a file; the first read of it (read, pread, pread64)
 * LUMBRA_SHRINK_AT   that reaches this byte offset first cuts the file to
 * LUMBRA_SHRINK_TO   this many bytes, as a card pulled or an image cut while
 *                    it is read.
 * LUMBRA_SHORT_PATH  a file; every read of it (read, pread, pread64) returns
 * LUMBRA_SHORT_BYTES at most this many bytes, as a reader may that returns
 *                    what it has before the rest arrives.
 *
 * Files are recognised by device and inode (reads) or by their path
 * (writes and flushes, whose target may not exist yet when the process starts). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_RANGES 64

static int configured;
static dev_t badDevice;
static ino_t badInode;
static int haveBadFile;
static uint64_t rangeOffsets[MAX_RANGES], rangeLengths[MAX_RANGES];
static int rangeCount;
static const char *fullPath;
static uint64_t fullAfter;
static const char *flushFailPath;
static const char *writebackFailPath;
static const char *slowWritePath;
static useconds_t slowWriteMicros;
static const char *shrinkPath;
static dev_t shrinkDevice;
static ino_t shrinkInode;
static uint64_t shrinkAt, shrinkTo;
static int shrinkPending;
static dev_t shortDevice;
static ino_t shortInode;
static size_t shortBytes;

static void configure(void) {
    if (configured) return;
    configured = 1;
    const char *path = getenv("LUMBRA_EIO_PATH");
    struct stat info;
    if (path && stat(path, &info) == 0) {
        badDevice = info.st_dev;
        badInode = info.st_ino;
        haveBadFile = 1;
    }
    const char *ranges = getenv("LUMBRA_EIO_RANGES");
    while (ranges && *ranges && rangeCount < MAX_RANGES) {
        char *end = NULL;
        uint64_t offset = strtoull(ranges, &end, 10);
        if (*end != ':') break;
        uint64_t length = strtoull(end + 1, &end, 10);
        rangeOffsets[rangeCount] = offset;
        rangeLengths[rangeCount] = length;
        ++rangeCount;
        ranges = *end == ',' ? end + 1 : end;
    }
    fullPath = getenv("LUMBRA_ENOSPC_PATH");
    const char *after = getenv("LUMBRA_ENOSPC_AFTER");
    fullAfter = after ? strtoull(after, NULL, 10) : 0;
    flushFailPath = getenv("LUMBRA_FSYNC_EIO_PATH");
    writebackFailPath = getenv("LUMBRA_WRITEBACK_EIO_PATH");
    slowWritePath = getenv("LUMBRA_SLOW_WRITE_PATH");
    const char *micros = getenv("LUMBRA_SLOW_WRITE_MICROS");
    slowWriteMicros = micros ? (useconds_t)strtoul(micros, NULL, 10) : 0;
    shrinkPath = getenv("LUMBRA_SHRINK_PATH");
    const char *at = getenv("LUMBRA_SHRINK_AT");
    const char *to = getenv("LUMBRA_SHRINK_TO");
    if (shrinkPath && at && to && stat(shrinkPath, &info) == 0) {
        shrinkDevice = info.st_dev;
        shrinkInode = info.st_ino;
        shrinkAt = strtoull(at, NULL, 10);
        shrinkTo = strtoull(to, NULL, 10);
        shrinkPending = 1;
    }
    const char *shortPath = getenv("LUMBRA_SHORT_PATH");
    const char *shortCount = getenv("LUMBRA_SHORT_BYTES");
    if (shortPath && shortCount && stat(shortPath, &info) == 0) {
        shortDevice = info.st_dev;
        shortInode = info.st_ino;
        shortBytes = (size_t)strtoull(shortCount, NULL, 10);
    }
}

/* The count a read of `fd` may return. */
static size_t readCount(int fd, size_t count) {
    configure();
    if (shortBytes == 0 || count <= shortBytes) return count;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != shortDevice || info.st_ino != shortInode) return count;
    return shortBytes;
}

static void shrinkIfDue(int fd, uint64_t offset, size_t count) {
    configure();
    if (!shrinkPending || offset + count <= shrinkAt) return;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != shrinkDevice || info.st_ino != shrinkInode) return;
    shrinkPending = 0;
    truncate(shrinkPath, (off_t)shrinkTo);
}

static int readFails(int fd, uint64_t offset, size_t count) {
    configure();
    if (!haveBadFile || count == 0) return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != badDevice || info.st_ino != badInode) return 0;
    for (int k = 0; k < rangeCount; ++k)
        if (offset < rangeOffsets[k] + rangeLengths[k] && rangeOffsets[k] < offset + count) return 1;
    return 0;
}

static int isPath(int fd, const char *path) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    size_t length = strlen(path);
    if (length > 0 && path[length - 1] == '*') return strncmp(target, path, length - 1) == 0;
    return strcmp(target, path) == 0;
}

static int writeFails(int fd, uint64_t offset, size_t count) {
    configure();
    if (!fullPath || count == 0) return 0;
    return isPath(fd, fullPath) && offset + count > fullAfter;
}

static int flushFails(int fd) {
    configure();
    return flushFailPath && isPath(fd, flushFailPath);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, void *, size_t, off_t);
    if (!next) next = dlsym(RTLD_NEXT, "pread64");
    shrinkIfDue(fd, (uint64_t)offset, count);
    if (readFails(fd, (uint64_t)offset, count)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, readCount(fd, count), offset);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, void *, size_t, off_t);
    if (!next) next = dlsym(RTLD_NEXT, "pread");
    shrinkIfDue(fd, (uint64_t)offset, count);
    if (readFails(fd, (uint64_t)offset, count)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, readCount(fd, count), offset);
}

ssize_t read(int fd, void *buffer, size_t count) {
    static ssize_t (*next)(int, void *, size_t);
    if (!next) next = dlsym(RTLD_NEXT, "read");
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= 0) shrinkIfDue(fd, (uint64_t)position, count);
    if (position >= 0 && readFails(fd, (uint64_t)position, count)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, readCount(fd, count));
}

ssize_t write(int fd, const void *buffer, size_t count) {
    static ssize_t (*next)(int, const void *, size_t);
    if (!next) next = dlsym(RTLD_NEXT, "write");
    configure();
    if (slowWritePath && slowWriteMicros > 0 && count > 0 && isPath(fd, slowWritePath)) usleep(slowWriteMicros);
    return next(fd, buffer, count);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, const void *, size_t, off_t);
    if (!next) next = dlsym(RTLD_NEXT, "pwrite64");
    if (writeFails(fd, (uint64_t)offset, count)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, const void *, size_t, off_t);
    if (!next) next = dlsym(RTLD_NEXT, "pwrite");
    if (writeFails(fd, (uint64_t)offset, count)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

int fsync(int fd) {
    static int (*next)(int);
    if (!next) next = dlsym(RTLD_NEXT, "fsync");
    if (flushFails(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

int fdatasync(int fd) {
    static int (*next)(int);
    if (!next) next = dlsym(RTLD_NEXT, "fdatasync");
    if (flushFails(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    static int (*next)(int, off64_t, off64_t, unsigned int);
    if (!next) next = dlsym(RTLD_NEXT, "sync_file_range");
    configure();
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) && writebackFailPath && isPath(fd, writebackFailPath)) {
        errno = EIO;
        return -1;
    }
    return next(fd, offset, count, flags);
}
