#pragma once
// The deep carver's rules as plain functions of the view model's state, so the
// widgets only lay out what these decide and the rules can be checked without
// a display.

#include <QColor>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"
#include "TessulCore/Disks/DiskRecords.hpp"

namespace lumbra::app {

// MARK: source bar

/// The source field's text without white space and line breaks (in the Unicode
/// sense) at either end, as the view model trims it.
std::string deepCarveTrimmedSource(const std::string& source);

struct DeepCarveRunButton {
    std::string title;
    bool isStop = false;   ///< calls cancelActiveWork(); otherwise starts the scan
    bool enabled = true;   ///< the run button is never disabled
    friend bool operator==(const DeepCarveRunButton&, const DeepCarveRunButton&) = default;
};
/// "Stop" while a scan runs or a device waits for authorization; otherwise
/// "Scan Folder" for a folder source and "Start Deep Carve" for anything else.
DeepCarveRunButton deepCarveRunButton(bool sourceIsFolder, bool isCarving, bool isUnlockingRawDevice,
                                      ivra::IvraLanguage language);

/// How long after "Stop" takes over the focus from the start button it takes no
/// key press and no double click: a second Return or the second half of a double
/// click meant for the start button would otherwise stop the scan just started.
inline constexpr int deepCarveStopSettleMilliseconds = 1000;
/// Whether a press of "Stop" stops the scan: always when the focus did not come
/// over from the start button; within the settling moment after it did, only a
/// single click of the pointer, which was aimed at "Stop" as it stood there.
bool deepCarveStopTakesPress(std::optional<std::int64_t> millisecondsSinceFocusHandOff, bool singlePointerClick);

struct LostPartitionsButton {
    bool present = false;
    bool enabled = false;
    bool spinning = false;
    friend bool operator==(const LostPartitionsButton&, const LostPartitionsButton&) = default;
};
/// Present for a non-empty device or image path (existing or not), never for a folder.
LostPartitionsButton deepCarveLostPartitionsButton(const std::string& source, bool sourceIsFolder,
                                                   bool isHuntingPartitions, bool isCarving,
                                                   bool isUnlockingRawDevice);

// MARK: notices

struct DeepCarveNoticeInput {
    std::string source;  ///< selectedCarveSourcePath, untrimmed
    bool sourceIsFolder = false;
    bool trashBlockedByFullDiskAccess = false;  ///< of the last folder report, false without one
    bool isUnlockingRawDevice = false;
    /// The open session's key and size when the trimmed source has an open one.
    std::optional<std::string> openSessionPath;
    bool hasActionError = false;
    bool actionRequiresPrivacySettings = false;
    bool hasPartitions = false;
    bool hasProgress = false;
};

struct DeepCarveNotices {
    bool folderMode = false;
    bool folderTrashRow = false;
    bool authorization = false;
    bool rawSession = false;
    bool actionError = false;
    bool privacyButtons = false;
    bool copyTerminalCommand = false;
    bool partitions = false;
    bool progress = false;
    friend bool operator==(const DeepCarveNotices&, const DeepCarveNotices&) = default;
};
DeepCarveNotices deepCarveNotices(const DeepCarveNoticeInput& input);

// MARK: progress

/// The remaining-time suffix of the statistics line (" · ~6m 7s left"); empty
/// for nothing, NaN or less than one second.
std::string formatETA(std::optional<double> seconds, ivra::IvraLanguage language);

/// "1.20 GB / 32.00 GB · 85.3 MB/s · 17 hits · ~6m 1s left".
std::string deepCarveStatisticsLine(std::uint64_t bytesScanned, std::uint64_t totalBytes, double bytesPerSecond,
                                    std::int64_t hitsFound, std::optional<double> remainingSeconds,
                                    ivra::IvraLanguage language);

struct SectorHeatmapBar {
    QRectF rect;
    int state = 0;
};

/// The bars of the sector map. While the cells fit the width, one bar per
/// cell: x = step × i, the bar as wide as step − 0.8 but at least 1. With
/// more cells than whole points of width, one bar per point column, 1 wide,
/// in the most telling state of the cells that fall in it (a bad sector over
/// a hit over data over empty over pending), so painting costs as much as
/// the width, never more, and no bad sector or hit is painted over.
std::vector<SectorHeatmapBar> sectorHeatmapBars(const std::vector<SectorCellState>& cells, qreal width, qreal height);
/// Pending, empty, data, hit; 4 and every larger state draw as a bad sector.
QColor sectorCellColor(int state);

// MARK: partitions

/// "0x" + upper-case hexadecimal without leading zeros.
std::string partitionOffsetText(std::uint64_t byteOffset);

// MARK: connected drives

struct ConnectedDriveChip {
    std::string title;
    std::string subtitle;
    std::string badge;
    std::string path;
    std::string diskID;
    std::optional<std::string> volumeID;  ///< none for a disk chip
    bool selected = false;
    bool unlocked = false;
    friend bool operator==(const ConnectedDriveChip&, const ConnectedDriveChip&) = default;
};
/// A chip for each disk followed by one for each of its volumes, in list order.
/// Device nodes have no separate raw form here, so a volume's path is "/dev/" + id.
std::vector<ConnectedDriveChip> connectedDriveChips(const std::vector<tessul::PhysicalDiskInfo>& disks,
                                                    const std::string& selectedPath,
                                                    const std::set<std::string>& unlockedPaths);

}  // namespace lumbra::app
