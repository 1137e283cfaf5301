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
/// "_", trailing dots and spaces become "_", and a reserved device name (CON,
/// PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, in any letter
/// case) gets a leading "_". A name that is already acceptable is returned as it is.
std::string windowsSafeComponent(std::string_view name);

/// Whether the folder `directoryFD` lies on a file system known to refuse the
/// names windowsSafeComponent changes (FAT, exFAT, NTFS by the kernel's drivers).
/// A FUSE volume cannot be told apart here; its refusals are met when they come.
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

}  // namespace lumbra::SafeOutputNames
