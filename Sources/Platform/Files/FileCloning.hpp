#pragma once
// Copy-on-write clones between open files: a reflink (FICLONE) where the file
// system shares extents (Btrfs, XFS), else an in-kernel copy, else read/write.

namespace platform {

enum class CloneOutcome {
    cloned,  ///< the destination shares the source's extents
    copied,  ///< the bytes were copied
    failed,  ///< neither worked; errno tells why
};

/// Fills the empty regular file `destinationFD` with the content of
/// `sourceFD`. Both descriptors stay open; the source's file position is not
/// used. On `failed` the destination may hold part of the data.
CloneOutcome cloneOrCopy(int sourceFD, int destinationFD);

/// Only the copy (never a reflink): what cloneOrCopy falls back to.
bool copyContents(int sourceFD, int destinationFD);

}  // namespace platform
