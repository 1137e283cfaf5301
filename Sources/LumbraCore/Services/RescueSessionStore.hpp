#pragma once
// A saved deep-scan result: what was scanned, the files found and the sector
// map, so that the result can be reopened without scanning again.

#include <filesystem>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra {

struct RescueScanSession {
    Uuid id;
    Date savedAt{};
    std::string sourcePath;
    bool sourceIsImageFile = false;
    std::vector<RecoverableFileItem> items;
    std::vector<SectorCellState> sectorCells;

    friend bool operator==(const RescueScanSession&, const RescueScanSession&) = default;
};

/// The six keys; dates ISO-8601 in UTC with whole seconds.
ivra::json::Value toJson(const RescueScanSession& session);
/// Every key required; the items' own rules apply; a cell outside 0...4 or a
/// date with a fraction or without a time zone fails. Throws ivra::json::JsonError.
RescueScanSession rescueScanSessionFromJson(const ivra::json::Value& value);

namespace RescueSessionStore {

/// The name proposed when the user saves a session.
inline constexpr const char* proposedFileName = "Lumbra-Session.lumbra-session.json";

/// Creates the holding folder and writes the session atomically (pretty, sorted
/// keys). Throws std::runtime_error (a JsonError for encoding) and leaves an
/// earlier file untouched on failure.
void save(const RescueScanSession& session, const std::filesystem::path& url);

/// Reads and decodes a session. Items whose `sourcePath` is not the session's
/// own are dropped: a session file must not make a later recovery read other
/// files. Throws std::runtime_error (a JsonError for decoding).
RescueScanSession load(const std::filesystem::path& url);

}  // namespace RescueSessionStore

}  // namespace lumbra
