#pragma once
// A saved deep-scan result: what was scanned, the files found and the sector
// map, so that the result can be reopened without scanning again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"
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

/// The largest session file that is written or read. An item takes about
/// 500 bytes of the file, so this holds over half a million items; a larger
/// session is refused when saved, and a file chosen by mistake (a disk image)
/// is refused from its size before any of it is read.
inline constexpr std::uint64_t maximumFileBytes = 256ULL * 1024 * 1024;

/// The most cells a scan's sector map has (the deep scan's grid; the folder
/// scan uses fewer). A loaded map with more is folded to this many.
inline constexpr std::size_t maximumSectorCells = DeepScanPipeline::sectorGridCells;

/// The map folded into `count` cells: each cell covers an equal share of the
/// original cells and keeps the most telling state among them (bad sector
/// over hit over data over empty over pending), so folding never hides a bad
/// sector or a hit. A map of at most `count` cells is returned as it is.
std::vector<SectorCellState> foldedSectorCells(const std::vector<SectorCellState>& cells, std::size_t count);

/// Creates the holding folder and writes the session atomically (pretty, sorted
/// keys). Messages are in `language`. Throws std::runtime_error (a JsonError for encoding), naming the
/// file, and leaves an earlier file untouched on failure, also when the
/// session would be larger than `maximumFileBytes`.
void save(const RescueScanSession& session, const std::filesystem::path& url,
          ivra::IvraLanguage language = ivra::IvraLanguage::current());

/// Reads and decodes a session from a regular file of at most
/// `maximumFileBytes` (a FIFO or a device is refused without waiting on it).
/// Items whose `sourcePath` is not the session's own are dropped: a session
/// file must not make a later recovery read other files. Throws
/// std::runtime_error (a JsonError for decoding); every message names the file.
RescueScanSession load(const std::filesystem::path& url, ivra::IvraLanguage language = ivra::IvraLanguage::current());

}  // namespace RescueSessionStore

}  // namespace lumbra
