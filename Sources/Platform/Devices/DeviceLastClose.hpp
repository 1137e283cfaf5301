#pragma once
// The last close of a quitting program's block devices, made by the device
// child in a mode of its own. The last close of a block device waits in the
// kernel for the reads still under way; on a device that does not answer, for
// as long as it does not, where not even SIGKILL reaches it. A program that
// ends while one of its threads waits on such a device hands its descriptors
// of block devices, the devices' locks and a pidfd of itself to the device
// child: a small program of its own, which holds none of the program's memory
// and nothing else of its, waits for every thread of the program to be gone
// (a thread on its way out still holds the device), then takes each device's
// lock, marks it left behind and makes the close.
//
// A close made by any thread of the program once its quit has begun may be
// such a last close too: a session closed after an open that finished during
// the quit, an engine's own copy of a descriptor. From the quit's start on,
// the program therefore keeps a duplicate of each block device it holds or
// receives, which nothing in it closes: its own closes are then never the
// last, and the duplicates go to the device child with the rest.

#include <string_view>
#include <vector>

namespace platform {

/// The device child's first argument for this mode. The others: the
/// program's process id; the descriptor of its pidfd, or "-" where the kernel
/// has no pidfds (the child then waits until it is given to another parent);
/// then one argument for each device, "<lock>:<descriptor>[,<descriptor>...]",
/// with "-" for a device without a lock.
inline constexpr std::string_view deviceLastCloseCommand = "last-close";

/// The mode's main, for the device child's main to call with its arguments
/// when the first is deviceLastCloseCommand. 0 once every close is made, 2 for
/// arguments it does not understand (its exit then closes what it was given).
int deviceLastCloseMain(int argc, char** argv);

/// The quit's start: each descriptor of a block device this program holds now
/// gets a close-on-exec duplicate kept until the program ends, and so does each
/// one keepReceivedBlockDevice is given from now on. Once begun, for good.
void keepBlockDevicesUntilTheEnd();

/// This process's descriptors above standard error whose files are of `kind`
/// (S_IFSOCK, S_IFBLK ...).
std::vector<int> openDescriptorsOfKind(unsigned kind);

/// A descriptor this program has just received (or opened): once the keeping
/// has begun and `fd` is a block device, a duplicate of it is kept as well.
void keepReceivedBlockDevice(int fd);

}  // namespace platform
