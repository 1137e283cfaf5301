#pragma once
// Files that can be rescued where they still lie: the user's trash, the trash
// folders of mounted volumes, and the places where applications keep
// auto-saved and backup copies. Only metadata is read; each file becomes one
// item, and copying it out is the recovery run's job.

#include <cstdint>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileRescue/RescueLocations.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

class QuickScavengerEngine final {
public:
    /// Looks in the running user's places.
    QuickScavengerEngine();
    explicit QuickScavengerEngine(RescueLocations locations);

    /// One root of the walk: its items carry `kind` and have `label` as notes.
    struct Root {
        std::string path;
        RescueSourceKind kind;
        std::string label;
    };

    /// The roots in walk order: the fixed ones, then Adobe autosaves, Blender
    /// autosaves in the temporary folder, the trash of each mounted volume and
    /// the caller's roots. Missing roots are kept here and skipped by the walk.
    std::vector<Root> gatherRoots(const std::vector<std::string>& additionalRoots) const;

    /// Items of every root, newest first (stable; undated items last). A folder
    /// root stops once the list holds `maxItems` items; a root that is a single
    /// file is added whatever the count. Never fails.
    std::vector<RecoverableFileItem> scavenge(const std::vector<std::string>& additionalRoots,
                                              std::int64_t maxItems) const;

    /// The same walk over the given roots only.
    static std::vector<RecoverableFileItem> scavengeRoots(const std::vector<Root>& roots, std::int64_t maxItems);

private:
    RescueLocations locations_;
};

/// True when `a` was modified after `b`; an undated item counts as the distant past.
bool isNewer(const RecoverableFileItem& a, const RecoverableFileItem& b);
/// Sorts stably by modification date, newest first, undated items last.
void sortNewestFirst(std::vector<RecoverableFileItem>& items);

}  // namespace lumbra
