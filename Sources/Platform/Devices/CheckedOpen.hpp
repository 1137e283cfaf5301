#pragma once
// Opening, as root, a path that someone else could shape. An open has effects
// of its own before anything can be checked (a device driver's open starts a
// watchdog or rewinds a tape), so the path is first resolved without opening
// anything (O_PATH) and without following any symbolic or /proc link; what is
// found there is judged by its fstat, and only then is that same inode opened
// for real, through /proc/self/fd.

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CheckedOpen {
    int fd = -1;           ///< the opened descriptor (close-on-exec), -1 on failure
    int error = 0;         ///< errno of a failed step, 0 when `refused` or `timedOut`
    bool refused = false;  ///< the object was found and judged unacceptable
    bool timedOut = false; ///< the walk did not end in time (openCheckedAs only)
    struct stat seen {};   ///< what was found at the path (when found)
};

/// Resolves `path` (relative to `directory`, or absolute) with O_PATH and
/// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS (and `resolve`, such as
/// RESOLVE_BENEATH | RESOLVE_NO_XDEV), lets `accept` judge its fstat, then
/// opens the same inode with `flags` (O_CLOEXEC is added) and checks that it
/// is still that inode.
CheckedOpen openChecked(int directory, const std::string& path, int flags,
                        const std::function<bool(const struct stat&)>& accept, std::uint64_t resolve = 0);

/// openat2 (2), asked again while the kernel answers EAGAIN: a walk kept
/// below its folder (RESOLVE_BENEATH) is given up when a rename or a mount
/// anywhere on the machine races one of its "..", as a link such as
/// /dev/mapper/root -> ../dm-0 has. The descriptor, or -1 and errno.
int openat2Settled(int directory, const char* path, const open_how& how);

/// The first half of openChecked: `path` resolved with O_PATH (no open runs)
/// and judged by `accept`; `fd` is that O_PATH descriptor.
CheckedOpen resolveChecked(int directory, const std::string& path,
                           const std::function<bool(const struct stat&)>& accept, std::uint64_t resolve = 0);

/// The user a root helper acts for: PKEXEC_UID as pkexec writes it (plain
/// decimal digits, at most the largest user id), else the real user id.
/// Nothing when PKEXEC_UID is set to anything else.
std::optional<uid_t> helperCallerUid();

/// The first step of a root helper: its limit of open files, which it inherits
/// from its caller through pkexec, raised to at least helperOpenFiles (soft and
/// hard, as root may), so that a limit the caller lowered does not reach its
/// own lookups. Where the hard limit cannot be raised (root without
/// CAP_SYS_RESOURCE, as a container may keep it), the soft one goes up to it;
/// every lookup of the helper fails closed all the same. When the limit then
/// stays below helperLeastOpenFiles, or cannot be read, the helper cannot
/// tell what its checks would find: the reason, for a refusal that says so
/// and does not blame the request; nothing when the limit is enough.
inline constexpr unsigned helperOpenFiles = 1024;
inline constexpr unsigned helperLeastOpenFiles = 32;
std::optional<std::string> raiseHelperOpenFileLimit();

/// Whether `error` tells that this process's own limits stopped a lookup
/// (EMFILE, ENFILE, ENOMEM), which tells nothing of what was looked up.
bool isOwnLimit(int error);

/// A user's ids as the kernel judges his access: user, primary group and the
/// groups the account database gives him.
struct CallerIds {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    /// A bounded child with these ids keeps root's right to read and search
    /// every folder (CAP_DAC_READ_SEARCH) and no other: it looks up and reads
    /// what root would, yet is the user's own process, which he can neither
    /// trace nor reach into, should his file system keep it for good.
    bool readsEveryFolder = false;
};

/// The ids of the account `uid`; nothing when the account database does not
/// know it.
std::optional<CallerIds> callerIdsOf(uid_t uid);

/// What a bounded child sends back: a few bytes and at most one descriptor.
struct ChildMessage {
    std::vector<std::uint8_t> data;
    int fd = -1;  ///< sent when >= 0; the child's copy goes with the child
};

/// What came back from a bounded child.
struct ChildAnswer {
    bool answered = false;  ///< one message arrived in time
    bool timedOut = false;  ///< nothing arrived within the bound; the child was given up
    int error = 0;          ///< errno when the child could not be started or asked
    std::vector<std::uint8_t> data;
    int fd = -1;            ///< the descriptor received (close-on-exec), -1 when none
    /// A child given up that had not ended yet (stuck in the kernel), -1 when
    /// none: it is this process's child still, to be reaped (WNOHANG) once it ends.
    pid_t leftBehind = -1;
};

/// A lock that the bounded children started for one thing (a loop device, a
/// user) hold for as long as they live. A child waiting in a file system that
/// does not answer cannot be ended, not even by SIGKILL; it is left behind,
/// and its lock with it, so the next request for that thing is refused at
/// once instead of leaving one more child behind, for as long as the first
/// one waits. It is an flock on a file of root's own folder (0700) below
/// /run/lumbra, of this process's own open (close-on-exec), which only the
/// child it is given to inherits. Closing it here leaves it to that child.
class ChildLock {
public:
    ChildLock() = default;
    explicit ChildLock(int fd) : fd_(fd) {}
    ChildLock(ChildLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ChildLock& operator=(ChildLock&& other) noexcept;
    ChildLock(const ChildLock&) = delete;
    ChildLock& operator=(const ChildLock&) = delete;
    ~ChildLock();

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

/// "/run/lumbra": the root helpers' folder. Nobody but root lists it (0711):
/// whoever may list a folder can keep its lock for as long as he likes.
inline constexpr const char* helperRunFolder = "/run/lumbra";
inline constexpr mode_t helperRunFolderMode = 0711;

/// "/run/lumbra/child-locks": root's folder of the locks of bounded children.
inline constexpr const char* childLockFolder = "/run/lumbra/child-locks";

/// Root's folder `name` in `parent` (`path` names it in `why`). The folder
/// there is opened (O_DIRECTORY | O_NOFOLLOW), and made with `mode` only when
/// nothing is there and `create` is set: a mkdir takes the parent's lock for
/// writing before it finds the name taken, and anyone who may list the
/// parent can keep that lock (his listing copied into a page that his own
/// file system serves, and holds). The folder found is brought to `mode`
/// through its descriptor. -1, and the reason in `why`, when it is not a
/// folder that only root may change.
int openRootsFolder(int parent, const char* name, const std::string& path, mode_t mode, bool create,
                    std::string& why);

/// What a request writes into the lock of a child it left behind, so that the
/// next one knows at once that no bound will see that child end.
inline constexpr std::string_view leftBehindMark = "left behind\n";

/// The lock file `name` in `folder`, opened read-write for a lock (made, 0600,
/// where missing; never through a link), close-on-exec; -1 and errno where it
/// cannot be.
int openLockFile(int folder, const std::string& name);

/// Whether `fd` is a regular file of this user's: a lock another user could
/// replace or hold is not taken.
bool isOwnRegularFile(int fd);

/// Takes the lock of `name` (one path component, such as "loop7" or
/// "user-1000") for the next bounded child, whose bound is `seconds`. Held by
/// a child of another request that is still within its bound, it is waited
/// for, a little beyond that bound; held by a child that was left behind, it
/// is refused at once. An empty lock, and in `why` the reason, when it is not
/// taken.
ChildLock lockForChild(const std::string& name, int seconds, std::string& why);

/// lockForChild in the folder `folder` (opened by the caller, `path` names
/// the lock in `why`): the file `name` there, made when missing, must be this
/// user's own. With `leftBehind`, which then tells a refusal because a child
/// left behind holds it, a free lock whose mark names a child left behind
/// that has not ended yet is refused too: an exit closes the lock's file
/// before the last close of a device has ended its wait.
ChildLock lockInFolder(int folder, const std::string& path, const std::string& name, int seconds, std::string& why,
                       bool* leftBehind = nullptr);

/// Runs `work` in a child of its own, within `seconds`, and returns its one
/// message. The child keeps no descriptor of this process but those in `keep`
/// (standard input and output become /dev/null). With `caller` it takes on
/// that user's ids first, and only then becomes non-dumpable (an id change
/// resets that flag), so the user cannot trace it or reach its descriptors or
/// memory; without, it stays root, for a request to a file system that may
/// never answer. Whatever the child waits on, the wait here ends at the bound:
/// a child that has not answered is killed and waited for while it is on its
/// way out, up to the bound again; one that waits where no signal reaches it
/// (state D, stuck in a file system) is left to end on its own (`timedOut`). With
/// `lock` (lockForChild), the child holds it for as long as it lives, and a
/// child left behind is marked there as such.
ChildAnswer runInBoundedChild(const std::optional<CallerIds>& caller, std::span<const int> keep,
                              const std::function<ChildMessage()>& work, int seconds,
                              const ChildLock* lock = nullptr);

/// runInBoundedChild for a child that is a program of its own: `program`
/// runs with `arguments`, an empty environment, /dev/null as its standard
/// streams, the answer socket as descriptor 3 and the descriptors of `pass`
/// as 4, 5 ... in order, the lock's at childLockDescriptor, and nothing else
/// of this process's below the limit of open files. A descriptor this process
/// opened before it lowered that limit lies past the reach of what is done
/// before the program starts: the program closes every descriptor above its
/// lock at its start (closeAboveChildLock).
/// Nothing of this process's memory goes with it, so a child left behind in
/// the kernel holds only what that small program holds. It answers with
/// sendChildMessage.
ChildAnswer runProgramInBoundedChild(const std::string& program, const std::vector<std::string>& arguments,
                                     std::span<const int> pass, int seconds, const ChildLock* lock = nullptr);

/// Where a bounded child that is a program of its own keeps its lock: the
/// highest descriptor the limit of open files lets it have, up to 1023, so
/// that whatever its work opens lies below it; -1 when the limit cannot be read.
int childLockDescriptor();

/// In a program started by runProgramInBoundedChild, at its start: closes
/// every descriptor above `highestKept` but its lock's, whatever the limit of
/// open files.
void closeAboveChildLock(int highestKept);

/// The one message of a bounded child, as runInBoundedChild's wait reads it.
ssize_t sendChildMessage(int socketFd, ChildMessage message);

/// openChecked with the caller's rights and a bound on the wait: a child takes
/// on `caller`'s ids (runInBoundedChild), walks and opens, and hands the
/// descriptor back, so that what comes back is what the caller could have
/// opened himself. The walk may meet a file system that never answers (a
/// user's FUSE server); a child that has not answered within `seconds` is
/// given up (`timedOut`). `accept` is asked in the child, and again here of
/// the descriptor received, from what the kernel holds already (a FUSE server
/// is not asked again with root's ids). `lock`, when given, is held by the
/// child (runInBoundedChild).
CheckedOpen openCheckedAs(const CallerIds& caller, int directory, const std::string& path, int flags,
                          const std::function<bool(const struct stat&)>& accept, int seconds,
                          std::uint64_t resolve = 0, const ChildLock* lock = nullptr);

/// The second half, for an open that may wait for as long as someone else
/// likes: the inode of `found` (what resolveChecked gave, `found.fd` an
/// O_PATH descriptor) is opened with `flags` in a child of its own
/// (runInBoundedChild), given up after `seconds`, and accepted only when it
/// is still the inode judged. A device's open runs its driver's: a loop
/// device's waits for the loop's lock, which a request on the loop holds
/// while it waits on the file system of the loop's image, and an open that
/// waits there holds the device's open lock, for which every later open
/// waits where no signal reaches it. So the child takes on `opener`'s ids
/// when given (a user's, with `readsEveryFolder`, who may then open the node
/// for reading as root would), so that a child left behind is his; without,
/// it keeps this process's. `found.fd` stays open; `timedOut` tells a child
/// that did not answer in time.
CheckedOpen openResolvedBounded(const CheckedOpen& found, int flags, int seconds, const ChildLock* lock,
                                const std::optional<CallerIds>& opener = std::nullopt);

/// fstat without asking a file system that keeps its attributes elsewhere
/// (FUSE, network file systems) for fresh ones: what the kernel holds.
int statHeld(int fd, struct stat& into);

}  // namespace platform
