/*
 * Builds a path by following parent record numbers through the directory map, putting each
 * folder's name in front, then joining the names with slashes.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDirectoryPaths.hpp"

#include <deque>
#include <unordered_set>

namespace lumbra::NTFSDeletedEntryScanner {

std::string reconstructRelativePath(const std::string& fileName, std::uint64_t parentRef,
                                    const DirectoryMap& directoryMap) {
    // Holds pointers to the caller's strings and the map's, which must stay unchanged until the
    // join.
    std::deque<const std::string*> components{&fileName};
    if (parentRef != rootDirectoryRecordIndex) {
        std::unordered_set<std::uint64_t> visited;
        std::uint64_t current = parentRef;
        int folders = 0;
        for (;;) {
            // With parents 20 -> 21 -> 20, both names are taken once and the second visit to 20
            // ends the walk.
            if (!visited.insert(current).second) break;
            const auto found = directoryMap.find(current);
            if (found == directoryMap.end() || found->second.name == ".") break;
            components.push_front(&found->second.name);
            ++folders;
            current = found->second.parent;
            if (current == rootDirectoryRecordIndex || folders == maximumPathFolders) break;
        }
    }
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) path += '/';
        path += *components[i];
    }
    return path;
}

}  // namespace lumbra::NTFSDeletedEntryScanner
