#pragma once
// Names read from disks and images decide where recovered files are written.
// Everything here keeps those writes inside the destination folder: a name
// becomes one harmless path component, folders and files are made relative to
// an open folder descriptor, and a symbolic link planted in the destination is
// never followed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::SafeOutputNames {

/// Longest name most Linux file systems accept, in bytes.
inline constexpr std::size_t maximumComponentBytes = 255;

/// One path component: "/", "\", NUL and control characters become "_", the
/// names "", "." and ".." become underscores, and a name longer than 255 bytes
/// is shortened in its stem (at a UTF-8 boundary) so its extension survives.
std::string safeComponent(std::string_view name);

struct RelativePath {
    std::vector<std::string> directoryComponents;
    std::string fileName;
};

/// An item's original relative path as folders and a file name: "\" counts as
/// "/", NULs are dropped, empty pieces, "." and ".." are left out, and so is a
/// leading drive ("C:"); every other piece passes through safeComponent, so a
/// name holding ":" keeps its place in the tree. Nothing left: nullopt.
std::optional<RelativePath> sanitizeRelativePath(std::string_view path);

/// The form of a name that FAT, exFAT and NTFS (with Windows' naming rules)
/// accept: the characters they refuse (< > : " | ? * "\" and controls) become
/// "_", bytes that are not valid UTF-8 become U+FFFD (their names are stored
/// as UTF-16), trailing dots and spaces become "_", and a reserved device name
/// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, in any
/// letter case) gets a leading "_". A name that is already acceptable is
/// returned as it is.
std::string windowsSafeComponent(std::string_view name);

/// Whether the folder `directoryFD` lies on a file system known to refuse the
/// names windowsSafeComponent changes: FAT, exFAT and NTFS by the kernel's
/// drivers (known by statfs), and through FUSE drivers (ntfs-3g, exfat-fuse),
/// whose mounts all report FUSE's type: those are known by the mount's entry
/// in /proc/self/mountinfo, its subtype or the volume its source holds.
bool refusesWindowsNames(int directoryFD);

/// Whether `error`, from creating a name in an existing folder, means the
/// destination refused the name itself (exFAT and NTFS drivers answer EINVAL,
/// ENOENT or EILSEQ).
bool isRefusedNameError(int error);

/// The n-th alternative of a preferred name: n = 0 the name itself, else
/// stem + infix + n (+ "." + extension), kept within 255 bytes.
std::string alternativeName(std::string_view preferredName, int n, std::string_view infix = "_");

struct CreatedFile {
    int fd = -1;       ///< open for writing, O_CLOEXEC
    std::string name;  ///< the name it was created under
};

/// Creates a new file in the folder `directoryFD` under the first free name of
/// preferredName, preferredName's alternatives 1...9999 (with `infix`), then a
/// random UUID (with the extension). O_CREAT|O_EXCL|O_NOFOLLOW: an existing
/// file, folder or symbolic link counts as taken and is never opened. On any
/// other error returns fd -1 with errno set.
CreatedFile createUniqueFile(int directoryFD, std::string_view preferredName, std::string_view infix = "_");

/// Opens (creating when missing) the folder `name` inside `directoryFD`
/// without following a symbolic link; -1 with errno set when that fails.
int openOrCreateFolder(int directoryFD, const std::string& name);

/// createUniqueFile for a destination that may refuse the name: on a file
/// system known to refuse Windows names the name's safe form is used at once;
/// elsewhere a refused name is tried again in its safe form.
CreatedFile createUniqueFileAdapted(int directoryFD, std::string_view preferredName, bool windowsNames);

/// openOrCreateFolder with the same adaptation; `usedName` gets the name the
/// folder has on disk.
int openOrCreateFolderAdapted(int directoryFD, const std::string& name, bool windowsNames, std::string& usedName);

/// A copy in progress lives under a hidden name of its own in the folder of
/// its final name: ".lumbra-incomplete-" and 16 hexadecimal digits. Its writer
/// holds an exclusive flock on it while it is written, so a file of that name
/// on which a shared flock can be had was left by a writer that was killed.
inline constexpr std::string_view incompletePrefix = ".lumbra-incomplete-";
bool isIncompleteFileName(std::string_view name);

/// Creates a new incomplete file in `directoryFD` (O_CREAT|O_EXCL|O_NOFOLLOW)
/// and takes its flock. fd -1 with errno set when it cannot be created.
CreatedFile createIncompleteFile(int directoryFD);

/// Moves `from` to `to` inside `directoryFD` unless `to` exists (then -1 with
/// errno EEXIST); see publishUnderFreeName for how. 0 on success, else -1
/// with errno set.
int moveWithoutReplacing(int directoryFD, const std::string& from, const std::string& to);

/// Gives the incomplete file `temporaryName` its final name: the first free one
/// of preferredName and its alternatives (as createUniqueFile chooses them),
/// in the destination's safe form where it refuses names (see
/// createUniqueFileAdapted). An existing name is never replaced: the move is
/// renameat2(RENAME_NOREPLACE), else link and unlink, else (on file systems
/// with neither) a rename after the name was found missing, which is sound
/// only while the caller holds the destination's lock. Returns the name, or
/// nullopt with errno set.
std::optional<std::string> publishUnderFreeName(int directoryFD, const std::string& temporaryName,
                                                std::string_view preferredName, bool windowsNames);

/// Removes the incomplete files in `directoryFD` that no writer holds (regular
/// files of that exact name form only); returns how many were removed. The
/// caller holds the destination's lock, under which incomplete files are
/// created, so a file just made is never taken for a left one.
int removeAbandonedIncompleteFiles(int directoryFD);

}  // namespace lumbra::SafeOutputNames
