#pragma once
// The vocabulary of the signature carver: the file types it can find, and the
// extension-to-category mapping every finder files its items by.

#include <string_view>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::FileSignatureCatalog {

/// The 49 carving signatures in their fixed order (the carver keeps this order
/// when it filters the list). Built once, on first use, and never changed.
const std::vector<FileSignatureSpec>& allSignatures();

/// The row with `id`, or nullptr.
const FileSignatureSpec* signature(std::string_view id);

/// The recovery category of a file extension (without the dot, any case).
/// Anything unknown, including "" and ".jpg", is `other`. Never fails.
RescueFileCategory category(std::string_view forExtension);

}  // namespace lumbra::FileSignatureCatalog
