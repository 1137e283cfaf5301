#pragma once
// "Lumbra-Manifest.csv": one line per copied file, every text column quoted so
// that a spreadsheet never runs a name as a formula.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::RecoveryManifest {

inline constexpr const char* fileName = "Lumbra-Manifest.csv";
inline constexpr const char* headerLine = "Name,Category,Source,Bytes,Integrity,SHA256,Destination";

std::string line(const std::string& displayName, RescueFileCategory category, RescueSourceKind sourceKind,
                 std::int64_t bytesWritten, RescueIntegrity integrity, const std::string& sha256,
                 const std::string& destinationPath);

/// A line's columns before the destination, with the comma that ends them:
/// line() is this followed by destinationColumn().
std::string lineStart(const std::string& displayName, RescueFileCategory category, RescueSourceKind sourceKind,
                      std::int64_t bytesWritten, RescueIntegrity integrity, const std::string& sha256);
std::string destinationColumn(const std::string& destinationPath);

/// The header and the lines joined by line feeds, with no line feed at the end.
std::string contents(const std::vector<std::string>& lines);

/// Whether `text` can be read as a manifest of this program: its first line is
/// the header, so rows added below it keep the columns its readers expect.
bool isManifest(std::string_view text);

/// A manifest's text with `lines` added after its rows; the header stays the
/// one first line and the text still ends without a line feed.
std::string appended(std::string_view manifest, const std::vector<std::string>& lines);

}  // namespace lumbra::RecoveryManifest
