/*
 * Holds the number rules of the suite's live-status records: the `make` functions bring fields
 * into range, and the derived figures are worked out from the fields at each call. A `make` takes
 * its record by value, adjusts that copy and returns it, so the caller's own object is left as it
 * was. The three helpers below decide where NaN ends up, so the choice of helper is part of a
 * field's rule.
 */
#include "IvraKit/System/IvraSuiteLiveStatus.hpp"

#include <algorithm>
#include <cmath>

namespace ivra {

namespace {

/// Raised to `low` when below it or NaN.
double atLeast(double value, double low) { return std::isnan(value) || value < low ? low : value; }
/// Lowered to `high` when above it or NaN, then raised to `low`.
double capThenFloor(double value, double low, double high) {
    // Comparisons with NaN are false, so without its own test it would pass both limits. It goes
    // to the top here: with limits 0 and 2, NaN gives 2, while `floorThenCap` sends it to the low
    // end.
    if (std::isnan(value) || value > high) value = high;
    return value < low ? low : value;
}
/// Raised to `low` (NaN too), then lowered to `high`.
double floorThenCap(double value, double low, double high) { return std::min(atLeast(value, low), high); }

}  // namespace

IvraScreenRect IvraScreenRect::make(double x, double y, double width, double height) {
    return {x, y, atLeast(width, 0), atLeast(height, 0)};
}

PellixOffloadLiveProgress PellixOffloadLiveProgress::make(PellixOffloadLiveProgress fields) {
    fields.totalSteps = std::max<std::int64_t>(fields.totalSteps, 1);
    fields.fractionCompleted = floorThenCap(fields.fractionCompleted, 0, 1);
    return fields;
}

FennickAudioAppItem FennickAudioAppItem::make(FennickAudioAppItem fields) {
    fields.volume = capThenFloor(fields.volume, 0, 2);
    fields.rmsLevel = static_cast<float>(atLeast(fields.rmsLevel, 0));
    return fields;
}

FennickLiveStatus FennickLiveStatus::make(FennickLiveStatus fields) {
    fields.masterVolume = capThenFloor(fields.masterVolume, 0, 1);
    return fields;
}

std::int64_t FennickLiveStatus::activePlayingCount() const {
    // A channel that plays while muted counts only in `mutedCount`. With one playing, one playing
    // but muted and one silent and muted, this gives 1 and `mutedCount` gives 2.
    return std::count_if(channels.begin(), channels.end(),
                         [](const FennickAudioAppItem& item) { return item.isPlayingAudio && !item.isMuted; });
}

std::int64_t FennickLiveStatus::mutedCount() const {
    return std::count_if(channels.begin(), channels.end(), [](const FennickAudioAppItem& item) { return item.isMuted; });
}

TaveloLiveStatus TaveloLiveStatus::make(TaveloLiveStatus fields) {
    fields.elapsedSeconds = atLeast(fields.elapsedSeconds, 0);
    fields.durationSeconds = atLeast(fields.durationSeconds, 0);
    fields.volume = floorThenCap(fields.volume, 0, 1);
    return fields;
}

double TaveloLiveStatus::progress() const {
    // Guards the division for records that did not go through `make`, whose duration may be 0,
    // negative or NaN. 30 of 120 seconds gives 0.25, and an elapsed time past the end gives 1.
    if (std::isnan(durationSeconds) || durationSeconds <= 0) return 0;
    return floorThenCap(elapsedSeconds / durationSeconds, 0, 1);
}

OstrelLiveStatus OstrelLiveStatus::readingDefaults() {
    OstrelLiveStatus defaults;
    defaults.sessionModeRaw = "pomodoro25";
    defaults.remainingSeconds = 1500;
    defaults.totalSeconds = 1500;
    return defaults;
}

OstrelLiveStatus OstrelLiveStatus::make(OstrelLiveStatus fields) {
    fields.remainingSeconds = std::max<std::int64_t>(fields.remainingSeconds, 0);
    fields.totalSeconds = std::max<std::int64_t>(fields.totalSeconds, 1);
    fields.lockedAppsCount = std::max<std::int64_t>(fields.lockedAppsCount, 0);
    fields.blockedDomainsCount = std::max<std::int64_t>(fields.blockedDomainsCount, 0);
    fields.focusScorePercent = std::clamp<std::int64_t>(fields.focusScorePercent, 0, 100);
    fields.completedSessionsToday = std::max<std::int64_t>(fields.completedSessionsToday, 0);
    fields.currentStreakDays = std::max<std::int64_t>(fields.currentStreakDays, 0);
    fields.todayProductiveSeconds = atLeast(fields.todayProductiveSeconds, 0);
    return fields;
}

double OstrelLiveStatus::progress() const {
    const double total = static_cast<double>(std::max<std::int64_t>(totalSeconds, 1));
    // 300 seconds left of 1500 gives 0.8. More time left than the total, such as 1800 of 1500,
    // gives -0.2 and is held at 0.
    return floorThenCap(1.0 - static_cast<double>(remainingSeconds) / total, 0, 1);
}

SarkonLiveStatus SarkonLiveStatus::readingDefaults() {
    SarkonLiveStatus defaults;
    defaults.dailyCapacityMinutes = 360;
    defaults.nextBestTaskMinutes = 25;
    return defaults;
}

SarkonLiveStatus SarkonLiveStatus::make(SarkonLiveStatus fields) {
    for (std::int64_t* count : {&fields.openTodayCount, &fields.completedTodayCount, &fields.overdueCount,
                                &fields.inProgressCount, &fields.plannedMinutesToday}) {
        *count = std::max<std::int64_t>(*count, 0);
    }
    fields.dailyCapacityMinutes = std::max<std::int64_t>(fields.dailyCapacityMinutes, 30);
    fields.nextBestTaskMinutes = std::max<std::int64_t>(fields.nextBestTaskMinutes, 5);
    return fields;
}

}  // namespace ivra
