/*
 * Turns the carver's state into what the page shows: button captions, notice flags, progress text,
 * heatmap bars and drive chips. The functions touch no widget and keep no state between calls, so
 * a caller passes in the facts and the language and gets values back. The partitions button and
 * the terminal-command notice judge the source through the same trimming, and unsigned byte counts
 * are narrowed before they reach the formatter.
 */
#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {

namespace {

std::string tr(std::string_view en, std::string_view trText, ivra::IvraLanguage language) {
    return ivra::ivraText(en, trText, std::nullopt, language);
}

// A count above 2^63 − 1 would turn negative in the cast, so it is cut to that limit first.
std::int64_t asSigned(std::uint64_t value) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, largest));
}

}  // namespace

std::string deepCarveTrimmedSource(const std::string& source) { return ivra::trimmedText(source); }

DeepCarveRunButton deepCarveRunButton(bool sourceIsFolder, bool isCarving, bool isUnlockingRawDevice,
                                      ivra::IvraLanguage language) {
    // Running work is tested before the folder, so a folder scan in progress shows "Stop" too.
    if (isCarving || isUnlockingRawDevice) return {tr("Stop", "Durdur", language), true, true};
    if (sourceIsFolder) return {tr("Scan Folder", "Klasörü Tara", language), false, true};
    return {tr("Start Deep Carve", "Derin Taramayı Başlat", language), false, true};
}

bool deepCarveStopTakesPress(std::optional<std::int64_t> millisecondsSinceFocusHandOff, bool singlePointerClick) {
    // With no hand-over recorded there is nothing to settle, so a key press counts as well.
    // Otherwise a key press after 400 ms is refused and one after exactly 1000 ms is taken.
    if (singlePointerClick || !millisecondsSinceFocusHandOff) return true;
    return *millisecondsSinceFocusHandOff >= deepCarveStopSettleMilliseconds;
}

LostPartitionsButton deepCarveLostPartitionsButton(const std::string& source, bool sourceIsFolder,
                                                   bool isHuntingPartitions, bool isCarving,
                                                   bool isUnlockingRawDevice) {
    LostPartitionsButton button;
    button.present = !deepCarveTrimmedSource(source).empty() && !sourceIsFolder;
    // Set without regard to presence: an absent button can still be enabled, so callers have to
    // apply both flags.
    button.enabled = !(isHuntingPartitions || isCarving || isUnlockingRawDevice);
    button.spinning = isHuntingPartitions;
    return button;
}

DeepCarveNotices deepCarveNotices(const DeepCarveNoticeInput& input) {
    DeepCarveNotices notices;
    notices.folderMode = input.sourceIsFolder;
    notices.folderTrashRow = input.sourceIsFolder && input.trashBlockedByFullDiskAccess;
    notices.authorization = input.isUnlockingRawDevice;
    // An authorization in progress hides the session strip even when a session is open, so the two
    // never show together.
    notices.rawSession = !input.isUnlockingRawDevice && input.openSessionPath.has_value();
    notices.actionError = input.hasActionError;
    notices.privacyButtons = input.hasActionError && input.actionRequiresPrivacySettings;
    // Built on privacyButtons, hence on an error too. Trimming comes first, so " /dev/sda" counts
    // as a device path.
    notices.copyTerminalCommand =
        notices.privacyButtons && deepCarveTrimmedSource(input.source).starts_with("/dev/");
    notices.partitions = input.hasPartitions;
    notices.progress = input.hasProgress;
    return notices;
}

std::string formatETA(std::optional<double> seconds, ivra::IvraLanguage language) {
    // The negated comparison also catches NaN, for which every comparison is false; infinity needs
    // the separate test.
    if (!seconds || !(*seconds >= 1.0) || !std::isfinite(*seconds)) return {};
    // Rounding comes before the unit is chosen: 59.6 becomes 60 and reads "1m 0s", not "60s".
    const auto n = static_cast<long long>(std::llround(*seconds));
    const std::string prefix = " · ~";
    if (n < 60) {
        const auto s = std::to_string(n);
        return tr(prefix + s + "s left", prefix + s + " sn kaldı", language);
    }
    if (n < 3600) {
        const auto m = std::to_string(n / 60);
        const auto s = std::to_string(n % 60);
        return tr(prefix + m + "m " + s + "s left", prefix + m + " dk " + s + " sn kaldı", language);
    }
    // Seconds are dropped from an hour on: 3725 gives 1 h and 2 m, and the remaining 5 s are not
    // shown.
    const auto h = std::to_string(n / 3600);
    const auto m = std::to_string((n % 3600) / 60);
    return tr(prefix + h + "h " + m + "m left", prefix + h + " sa " + m + " dk kaldı", language);
}

std::string deepCarveStatisticsLine(std::uint64_t bytesScanned, std::uint64_t totalBytes, double bytesPerSecond,
                                    std::int64_t hitsFound, std::optional<double> remainingSeconds,
                                    ivra::IvraLanguage language) {
    // 32 characters hold any 64-bit count with its sign and terminator.
    char hits[32];
    std::snprintf(hits, sizeof hits, "%lld", static_cast<long long>(hitsFound));
    return ivra::IvraByteFormatter::format(asSigned(bytesScanned)) + " / " +
           ivra::IvraByteFormatter::format(asSigned(totalBytes)) + " · " +
           ivra::IvraByteFormatter::formatRate(bytesPerSecond) + " · " + hits + " " +
           tr("hits", "bulgu", language) + formatETA(remainingSeconds, language);
}

std::vector<SectorHeatmapBar> sectorHeatmapBars(const std::vector<SectorCellState>& cells, qreal width, qreal height) {
    std::vector<SectorHeatmapBar> bars;
    const std::size_t count = cells.size();
    if (count == 0) return bars;
    // A width below one point still yields one column, so the folding is never asked for zero
    // columns.
    const std::size_t columns = width >= 1 ? static_cast<std::size_t>(width) : 1;
    if (count <= columns) {
        // 50 cells over 100 points give a step of 2 and bars 1.2 wide. 100 cells give a step of 1,
        // where the lower limit keeps the bar at 1 instead of 0.2.
        const qreal step = width / static_cast<qreal>(count);
        const qreal barWidth = std::max(step - 0.8, 1.0);
        bars.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            bars.push_back({QRectF(step * static_cast<qreal>(i), 0.0, barWidth, height), static_cast<int>(cells[i])});
        return bars;
    }
    // More cells than points: one bar a point column, holding the most serious
    // state of the cells it covers, as a loaded map is folded.
    const std::vector<SectorCellState> folded = RescueSessionStore::foldedSectorCells(cells, columns);
    bars.reserve(columns);
    // Reads one folded entry per column, so the folded vector must hold at least that many.
    for (std::size_t column = 0; column < columns; ++column)
        bars.push_back({QRectF(static_cast<qreal>(column), 0.0, 1.0, height), static_cast<int>(folded[column])});
    return bars;
}

QColor sectorCellColor(int state) {
    // The numbers are the SectorCellState values cast in sectorHeatmapBars(), so reordering that
    // enum would change the colours.
    switch (state) {
    case 0: return QColor::fromRgbF(1, 1, 1, 0.08f);
    case 1: return QColor::fromRgbF(1, 1, 1, 0.16f);
    case 2: return QColor::fromRgbF(92 / 255.0f, 196 / 255.0f, 1.0f, 0.55f);
    case 3: return QColor::fromRgbF(62 / 255.0f, 230 / 255.0f, 168 / 255.0f, 1.0f);
    default: return QColor::fromRgbF(1.0f, 100 / 255.0f, 124 / 255.0f, 1.0f);
    }
}

std::string partitionOffsetText(std::uint64_t byteOffset) {
    // "0x", at most 16 digits and the terminator take 19 characters. An offset of 1048576 gives
    // "0x100000".
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(byteOffset));
    return text;
}

std::vector<ConnectedDriveChip> connectedDriveChips(const std::vector<tessul::PhysicalDiskInfo>& disks,
                                                    const std::string& selectedPath,
                                                    const std::set<std::string>& unlockedPaths) {
    static const std::string dot = " · ";
    std::vector<ConnectedDriveChip> chips;
    // Compares exact paths, so it must run after the chip's path is set. A disk and its volumes
    // are marked independently: selecting a volume leaves its disk chip plain.
    auto mark = [&](ConnectedDriveChip& chip) {
        chip.selected = chip.path == selectedPath;
        chip.unlocked = unlockedPaths.contains(chip.path);
    };
    for (const auto& disk : disks) {
        ConnectedDriveChip chip;
        chip.title = disk.displayTitle();
        chip.path = disk.rawDevicePath();
        chip.subtitle = chip.path + dot + ivra::IvraByteFormatter::format(disk.sizeBytes);
        chip.badge = std::string(tessul::rawValue(disk.busProtocol));
        chip.diskID = disk.id;
        mark(chip);
        chips.push_back(std::move(chip));
        for (const auto& volume : disk.volumes) {
            ConnectedDriveChip volumeChip;
            volumeChip.title = volume.name;
            volumeChip.path = "/dev/" + volume.id;
            const std::string fileSystem(tessul::rawValue(volume.fileSystem));
            volumeChip.subtitle =
                volumeChip.path + dot + fileSystem + dot + ivra::IvraByteFormatter::format(volume.totalBytes);
            volumeChip.badge = fileSystem;
            // The volume chip carries its parent's id, which ties it to the disk; volumeID is what
            // tells it from a disk chip.
            volumeChip.diskID = disk.id;
            volumeChip.volumeID = volume.id;
            mark(volumeChip);
            chips.push_back(std::move(volumeChip));
        }
    }
    return chips;
}

}  // namespace lumbra::app
