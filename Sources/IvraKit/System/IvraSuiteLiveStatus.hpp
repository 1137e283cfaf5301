/*
 * Declares the records as plain structs whose fields are listed once more in a static `visit`,
 * which hands a visitor the key and a reference for each field. Records that carry `senderPID`
 * answer `isFresh` from it and their timestamp. The offload progress, the audio channels and the
 * screen frames have no such test and are only as fresh as the record that holds them. A new field
 * needs its declaration, its `visit` line and, where it has a range, a rule in `make`; without the
 * `visit` line it is still compared by `==` but no visitor sees it.
 */
#pragma once
// The live-status records the suite's siblings publish in the suite folder:
// the memory app's status and offload progress, the system monitor, the
// force-quit app, the audio mixer, the music player (all read strictly), and
// the focus and task apps (read leniently, with defaults). Each record is a
// plain value; `make` applies what the writing app's constructor adjusts,
// while reading keeps a strict record's values exactly as stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/System/IvraSuiteFiles.hpp"

namespace ivra {

// `make` fills this with a braced list, so the struct has to stay an aggregate and the fields have
// to keep the order x, y, width, height. A default-built one is all zeros.
struct IvraScreenRect {
    double x{};
    double y{};
    double width{};
    double height{};
    /// The constructor's adjustment: a negative or NaN width or height becomes 0.
    static IvraScreenRect make(double x, double y, double width, double height);

    // `Self` is deduced as the record type or its const form, so one list gives a visitor writable
    // references into a record being filled and const ones into a record being written. The keys
    // are literals: renaming a field in C++ leaves its key alone, while changing a literal changes
    // what peers have to look for.
    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("x", r.x);
        v("y", r.y);
        v("width", r.width);
        v("height", r.height);
    }
    // Compares field by field with exact floating-point equality, so a NaN in a field makes a
    // value unequal even to itself.
    bool operator==(const IvraScreenRect&) const = default;
};

struct PellixOffloadLiveProgress {
    Date timestamp{};
    bool isRunning{};
    bool isCompletedSummary{};
    // `make` leaves the step index alone: it is neither raised to 0 nor held below `totalSteps`,
    // so code that indexes with it has to check the range.
    std::int64_t stepIndex{};
    // 0 in a default-built value and at least 1 after `make`. Code that divides by it can rely on
    // that only for values that went through `make`.
    std::int64_t totalSteps{};
    double fractionCompleted{};
    std::string phaseTitleEN;
    std::string phaseTitleTR;
    std::string detailEN;
    std::string detailTR;
    std::int64_t allocatedBytes{};
    std::int64_t targetBytes{};
    std::vector<std::string> frozenAppNames;
    std::string livePressure;
    /// The constructor's adjustments: at least one step, a fraction within 0...1 (NaN as 0).
    static PellixOffloadLiveProgress make(PellixOffloadLiveProgress fields);

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("isRunning", r.isRunning);
        v("isCompletedSummary", r.isCompletedSummary);
        v("stepIndex", r.stepIndex);
        v("totalSteps", r.totalSteps);
        v("fractionCompleted", r.fractionCompleted);
        v("phaseTitleEN", r.phaseTitleEN);
        v("phaseTitleTR", r.phaseTitleTR);
        v("detailEN", r.detailEN);
        v("detailTR", r.detailTR);
        v("allocatedBytes", r.allocatedBytes);
        v("targetBytes", r.targetBytes);
        v("frozenAppNames", r.frozenAppNames);
        v("livePressure", r.livePressure);
    }
    bool operator==(const PellixOffloadLiveProgress&) const = default;
};

struct PellixLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    std::int64_t physicalTotalBytes{};
    std::int64_t physicalUsedBytes{};
    std::int64_t compressedBytes{};
    double usedPercent{};
    std::int64_t swapTotalBytes{};
    std::int64_t swapUsedBytes{};
    std::int64_t swapFileCount{};
    bool swapEncrypted{};
    std::string pressureLevel;
    std::int64_t healthScore{};
    // From here on, counts, byte totals and name lists are separate fields that nothing in this
    // type ties together, so the size of a list may differ from the count beside it.
    std::int64_t activeDiskPoolCount{};
    std::int64_t diskPoolVirtualBytes{};
    std::int64_t diskPoolActualDiskBytes{};
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount{};
    std::int64_t sparseDiskVirtualBytes{};
    std::int64_t sparseDiskActualBytes{};
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount{};
    std::int64_t ramDiskTotalBytes{};
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount{};
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes{};
    // When present, it has its own timestamp, which `isFresh` below does not look at: a fresh
    // status may hold older progress.
    std::optional<PellixOffloadLiveProgress> offloadProgress;
    // Depends on the process table as well as on the clock: with a limit of 10 seconds, a record 4
    // seconds old passes while process `senderPID` exists and fails once it is gone. A timestamp 4
    // seconds ahead of `now` passes in the same way.
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }
    // Goes by the three counts alone. RAM disks count here though they are left out of the
    // capacity sums below, so this may be true while `totalVirtualPoolCapacityBytes` is 0.
    bool hasVirtualDiskExpansion() const {
        return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
    }
    /// Pools and sparse disks; RAM disks are not counted. Held at the int64 limits.
    std::int64_t totalVirtualPoolCapacityBytes() const { return suite::saturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes); }
    // Covers the same pools and sparse disks as the capacity above, so the two can be compared. 30
    // and 12 bytes give 42; a sum past the int64 limit stays at the limit.
    std::int64_t totalVirtualDiskActualBytes() const { return suite::saturatingAdd(diskPoolActualDiskBytes, sparseDiskActualBytes); }

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("physicalTotalBytes", r.physicalTotalBytes);
        v("physicalUsedBytes", r.physicalUsedBytes);
        v("compressedBytes", r.compressedBytes);
        v("usedPercent", r.usedPercent);
        v("swapTotalBytes", r.swapTotalBytes);
        v("swapUsedBytes", r.swapUsedBytes);
        v("swapFileCount", r.swapFileCount);
        v("swapEncrypted", r.swapEncrypted);
        v("pressureLevel", r.pressureLevel);
        v("healthScore", r.healthScore);
        v("activeDiskPoolCount", r.activeDiskPoolCount);
        v("diskPoolVirtualBytes", r.diskPoolVirtualBytes);
        v("diskPoolActualDiskBytes", r.diskPoolActualDiskBytes);
        v("diskPoolNames", r.diskPoolNames);
        v("mountedSparseDiskCount", r.mountedSparseDiskCount);
        v("sparseDiskVirtualBytes", r.sparseDiskVirtualBytes);
        v("sparseDiskActualBytes", r.sparseDiskActualBytes);
        v("sparseDiskNames", r.sparseDiskNames);
        v("mountedRAMDiskCount", r.mountedRAMDiskCount);
        v("ramDiskTotalBytes", r.ramDiskTotalBytes);
        v("ramDiskNames", r.ramDiskNames);
        v("frozenAppCount", r.frozenAppCount);
        v("frozenPIDs", r.frozenPIDs);
        v("reclaimedFromFrozenBytes", r.reclaimedFromFrozenBytes);
        v("offloadProgress", r.offloadProgress);
    }
    bool operator==(const PellixLiveStatus&) const = default;
};

struct DravinLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    double cpuTotalPercent{};
    double gpuTotalPercent{};
    double memoryUsedPercent{};
    std::int64_t swapUsedBytes{};
    // The optional readings tell a missing value from a measured 0, so test for presence before
    // use: `value_or(0)` would turn a missing temperature into a freezing one.
    std::optional<double> cpuTempCelsius;
    std::optional<double> gpuTempCelsius;
    std::optional<double> socTempCelsius;
    std::optional<std::int64_t> fanMaxRPM;
    std::optional<double> systemWatts;
    std::int64_t healthScore{};
    std::string thermalState;
    std::optional<std::int64_t> nvmeHealthPercent;
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }
    // The first reading present wins, in the order CPU, SoC, GPU, and not the highest. With no CPU
    // value, an SoC at 48 and a GPU at 61, this gives 48. The result is absent only when all three
    // are.
    std::optional<double> headlineTempCelsius() const {
        if (cpuTempCelsius) return cpuTempCelsius;
        if (socTempCelsius) return socTempCelsius;
        return gpuTempCelsius;
    }

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("cpuTotalPercent", r.cpuTotalPercent);
        v("gpuTotalPercent", r.gpuTotalPercent);
        v("memoryUsedPercent", r.memoryUsedPercent);
        v("swapUsedBytes", r.swapUsedBytes);
        v("cpuTempCelsius", r.cpuTempCelsius);
        v("gpuTempCelsius", r.gpuTempCelsius);
        v("socTempCelsius", r.socTempCelsius);
        v("fanMaxRPM", r.fanMaxRPM);
        v("systemWatts", r.systemWatts);
        v("healthScore", r.healthScore);
        v("thermalState", r.thermalState);
        v("nvmeHealthPercent", r.nvmeHealthPercent);
    }
    bool operator==(const DravinLiveStatus&) const = default;
};

struct ZantroLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    std::int64_t totalProcessCount{};
    std::int64_t unresponsiveCount{};
    std::int64_t problematicCount{};
    std::vector<std::string> unresponsiveAppNames;
    std::int64_t memoryLeakCount{};
    std::vector<std::int32_t> autoFrozenPIDs;
    std::optional<std::string> activeFocusProfileName;
    std::int64_t reclaimedFocusBytes{};
    std::int64_t listeningPortCount{};
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("totalProcessCount", r.totalProcessCount);
        v("unresponsiveCount", r.unresponsiveCount);
        v("problematicCount", r.problematicCount);
        v("unresponsiveAppNames", r.unresponsiveAppNames);
        v("memoryLeakCount", r.memoryLeakCount);
        v("autoFrozenPIDs", r.autoFrozenPIDs);
        v("activeFocusProfileName", r.activeFocusProfileName);
        v("reclaimedFocusBytes", r.reclaimedFocusBytes);
        v("listeningPortCount", r.listeningPortCount);
    }
    bool operator==(const ZantroLiveStatus&) const = default;
};

// One entry of `FennickLiveStatus::channels`. It has neither timestamp nor sender, so its age is
// judged by the status that holds it.
struct FennickAudioAppItem {
    std::string id;
    std::string bundleID;
    std::string appName;
    bool isPlayingAudio{};
    bool isMuted{};
    // May reach 2 here while the master volume stops at 1. NaN becomes the upper limit in both,
    // unlike the volume of `TaveloLiveStatus`, where it becomes 0.
    double volume{};
    float rmsLevel{};
    /// The constructor's adjustments: volume within 0...2 (NaN as 2), level at least 0 (NaN as 0).
    static FennickAudioAppItem make(FennickAudioAppItem fields);

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("id", r.id);
        v("bundleID", r.bundleID);
        v("appName", r.appName);
        v("isPlayingAudio", r.isPlayingAudio);
        v("isMuted", r.isMuted);
        v("volume", r.volume);
        v("rmsLevel", r.rmsLevel);
    }
    bool operator==(const FennickAudioAppItem&) const = default;
};

struct FennickLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    double masterVolume{};
    std::string outputDeviceName;
    // `FennickLiveStatus::make` does not go into this list: an item has to pass through
    // `FennickAudioAppItem::make` by itself if its volume and level are to be in range.
    std::vector<FennickAudioAppItem> channels;
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }
    /// The constructor's adjustment: master volume within 0...1 (NaN as 1).
    static FennickLiveStatus make(FennickLiveStatus fields);
    std::int64_t activePlayingCount() const;
    std::int64_t mutedCount() const;

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("masterVolume", r.masterVolume);
        v("outputDeviceName", r.outputDeviceName);
        v("channels", r.channels);
    }
    bool operator==(const FennickLiveStatus&) const = default;
};

struct TaveloLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    std::string title;
    std::string artist;
    std::string album;
    std::string qualityBadge;
    bool isPlaying{};
    // `make` does not hold this below `durationSeconds`: 130 of 120 seconds stays as it is, and
    // `progress` caps the result at 1.
    double elapsedSeconds{};
    double durationSeconds{};
    double volume{};
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }
    /// The constructor's adjustments: times at least 0, volume within 0...1 (NaN as 0).
    static TaveloLiveStatus make(TaveloLiveStatus fields);
    double progress() const;

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("title", r.title);
        v("artist", r.artist);
        v("album", r.album);
        v("qualityBadge", r.qualityBadge);
        v("isPlaying", r.isPlaying);
        v("elapsedSeconds", r.elapsedSeconds);
        v("durationSeconds", r.durationSeconds);
        v("volume", r.volume);
    }
    bool operator==(const TaveloLiveStatus&) const = default;
};

struct OstrelLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    bool isRunning{};
    bool isBreak{};
    // Kept as text and not checked by `make`, so code that uses it has to cope with a mode it does
    // not know.
    std::string sessionModeRaw;
    std::int64_t remainingSeconds{};
    // 0 in a default-built record, 1500 from `readingDefaults` and at least 1 after `make`. The
    // remaining time is not held below it, so `progress` has to bound its own result.
    std::int64_t totalSeconds{};
    std::string currentIntention;
    std::optional<std::string> activeTaskID;
    std::optional<std::string> activeTaskTitle;
    std::optional<std::string> activeProjectName;
    bool isShieldActive{};
    std::int64_t lockedAppsCount{};
    std::int64_t blockedDomainsCount{};
    bool isStrictMode{};
    bool isAmbientPlaying{};
    std::int64_t focusScorePercent{};
    std::int64_t completedSessionsToday{};
    std::int64_t currentStreakDays{};
    double todayProductiveSeconds{};
    bool isDockedInsideSarkon{};
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }
    /// Read leniently: only the first two keys are required.
    static constexpr bool lenientReading = true;
    /// The values of keys that are absent or null.
    static OstrelLiveStatus readingDefaults();
    /// The constructor's adjustments, also applied to values read.
    static OstrelLiveStatus make(OstrelLiveStatus fields);
    // The share of the time already used, so it rises as `remainingSeconds` falls. It applies its
    // own floor of 1 to the total and therefore also works on a record that skipped `make`.
    double progress() const;

    // Keep `timestamp` and `senderPID` at the head: the lenient reading described above requires
    // the first two keys, and `isFresh` needs both of them to judge the record.
    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("isRunning", r.isRunning);
        v("isBreak", r.isBreak);
        v("sessionModeRaw", r.sessionModeRaw);
        v("remainingSeconds", r.remainingSeconds);
        v("totalSeconds", r.totalSeconds);
        v("currentIntention", r.currentIntention);
        v("activeTaskID", r.activeTaskID);
        v("activeTaskTitle", r.activeTaskTitle);
        v("activeProjectName", r.activeProjectName);
        v("isShieldActive", r.isShieldActive);
        v("lockedAppsCount", r.lockedAppsCount);
        v("blockedDomainsCount", r.blockedDomainsCount);
        v("isStrictMode", r.isStrictMode);
        v("isAmbientPlaying", r.isAmbientPlaying);
        v("focusScorePercent", r.focusScorePercent);
        v("completedSessionsToday", r.completedSessionsToday);
        v("currentStreakDays", r.currentStreakDays);
        v("todayProductiveSeconds", r.todayProductiveSeconds);
        v("isDockedInsideSarkon", r.isDockedInsideSarkon);
    }
    bool operator==(const OstrelLiveStatus&) const = default;
};

struct SarkonLiveStatus {
    Date timestamp{};
    std::int32_t senderPID{};
    std::int64_t openTodayCount{};
    std::int64_t completedTodayCount{};
    std::int64_t overdueCount{};
    std::int64_t inProgressCount{};
    std::int64_t plannedMinutesToday{};
    // 0 in a default-built record. `make` turns a stored 0 into 30, the least it allows, while a
    // missing key starts from the 360 of `readingDefaults`.
    std::int64_t dailyCapacityMinutes{};
    std::optional<std::string> nextBestTaskID;
    std::optional<std::string> nextBestTaskTitle;
    std::int64_t nextBestTaskMinutes{};
    // `make` passes both frames through untouched, negative sizes included.
    // `IvraSuiteTelemetryBus::detectDockDropTarget` takes optional frames of this type as drop
    // targets and passes over an absent one.
    std::optional<IvraScreenRect> miniPanelFrame;
    std::optional<IvraScreenRect> studioWindowFrame;
    bool isFocusDockedInside{};
    bool isFresh(Date now, double maxAgeSeconds) const { return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds); }
    static constexpr bool lenientReading = true;
    static SarkonLiveStatus readingDefaults();
    // The minutes have floors above zero, 30 for the daily capacity and 5 for the next task, while
    // the counts and planned minutes stop at 0. No upper limit is set.
    static SarkonLiveStatus make(SarkonLiveStatus fields);

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("openTodayCount", r.openTodayCount);
        v("completedTodayCount", r.completedTodayCount);
        v("overdueCount", r.overdueCount);
        v("inProgressCount", r.inProgressCount);
        v("plannedMinutesToday", r.plannedMinutesToday);
        v("dailyCapacityMinutes", r.dailyCapacityMinutes);
        v("nextBestTaskID", r.nextBestTaskID);
        v("nextBestTaskTitle", r.nextBestTaskTitle);
        v("nextBestTaskMinutes", r.nextBestTaskMinutes);
        v("miniPanelFrame", r.miniPanelFrame);
        v("studioWindowFrame", r.studioWindowFrame);
        v("isFocusDockedInside", r.isFocusDockedInside);
    }
    bool operator==(const SarkonLiveStatus&) const = default;
};

}  // namespace ivra
