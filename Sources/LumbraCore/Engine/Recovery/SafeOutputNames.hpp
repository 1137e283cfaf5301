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
/// "/", NULs are dropped, empty pieces, ".", ".." and pieces holding ":" are
/// left out, the rest pass through safeComponent. Nothing left: nullopt.
std::optional<RelativePath> sanitizeRelativePath(std::string_view path);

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

}  // namespace lumbra::SafeOutputNames
