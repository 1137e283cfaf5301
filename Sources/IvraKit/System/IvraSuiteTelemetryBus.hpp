#pragma once
// The suite's shared-status channel: small JSON files in one folder (live
// tiles of running activities, the seven siblings' status files) and a
// session-bus post that tells peers to read again. The bus keeps no state
// but its folder; atomic replacement keeps writers and readers in separate
// processes apart, and every failure is silent.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/System/IvraSuiteApp.hpp"
#include "IvraKit/System/IvraSuiteLiveStatus.hpp"
#include "IvraKit/System/IvraSuiteObservation.hpp"
#include "IvraKit/System/IvraVirtualMemorySummary.hpp"

namespace ivra {

enum class IvraLiveActivityTone : unsigned char { neutral, active, success, warning, danger };

std::string_view suiteRawValue(IvraLiveActivityTone tone);
bool suiteFromRawValue(std::string_view text, IvraLiveActivityTone& tone);

/// One app's card of an activity in progress, in `LiveTiles/<app>.json`.
struct IvraLiveActivityTile {
    using Tone = IvraLiveActivityTone;

    IvraSuiteApp app{};
    Date timestamp{};
    std::int32_t senderPID = 0;
    std::string titleEN;
    std::string titleTR;
    std::string primaryMetric;
    std::optional<std::string> secondaryMetric;
    std::optional<double> progress;
    std::string symbolName;
    Tone tone = Tone::neutral;
    std::int64_t priority = 0;

    /// The constructor's rules: a progress within 0...1 (NaN as 0), and the
    /// app's own symbol when none is given. Decoding applies neither.
    static IvraLiveActivityTile make(IvraSuiteApp app, Date timestamp, std::int32_t senderPID, std::string titleEN,
                                     std::string titleTR, std::string primaryMetric,
                                     std::optional<std::string> secondaryMetric, std::optional<double> progress,
                                     std::optional<std::string> symbolName, Tone tone, std::int64_t priority);

    /// The app's raw value.
    std::string id() const { return std::string(suiteapp::rawValue(app)); }
    bool isFresh(Date now, double maxAgeSeconds) const {
        return suite::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
    }

    template <class Visitor, class Self>
    static void visit(Visitor& v, Self& r) {
        v("app", r.app);
        v("timestamp", r.timestamp);
        v("senderPID", r.senderPID);
        v("titleEN", r.titleEN);
        v("titleTR", r.titleTR);
        v("primaryMetric", r.primaryMetric);
        v("secondaryMetric", r.secondaryMetric);
        v("progress", r.progress);
        v("symbolName", r.symbolName);
        v("tone", r.tone);
        v("priority", r.priority);
    }
    bool operator==(const IvraLiveActivityTile&) const = default;
};

class IvraSuiteTelemetryBus {
public:
    static constexpr std::string_view telemetryUpdatedNotification = "com.velloro.suite.telemetryUpdated";
    static constexpr std::string_view focusDockHoverNotification = "com.velloro.suite.focusDockHover";
    /// The memory summary merges a memory-app status at most this old.
    static constexpr double pellixSummaryMaxAgeSeconds = 18;

    /// A bus on `baseDirectory`, else on the suite folder. Nothing is created here.
    explicit IvraSuiteTelemetryBus(const std::optional<std::filesystem::path>& baseDirectory = std::nullopt,
                                   MemorySources memorySources = {});
    static IvraSuiteTelemetryBus& shared();

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // Live tiles.
    void publishLiveTile(const IvraLiveActivityTile& tile, bool notifyPeers) const;
    void clearLiveTile(IvraSuiteApp app) const;
    /// Fresh tiles of living writers, higher priority first, then newer first.
    std::vector<IvraLiveActivityTile> readLiveTiles(Date now, double maxAgeSeconds) const;
    static bool isPIDAlive(std::int32_t pid) { return suite::isProcessAlive(pid); }

    // Wake-ups; handlers run on the main thread.
    SuiteObservation observeTelemetryUpdates(std::function<void()> handler) const;
    /// The handler gets "mini" or "studio", else nothing.
    SuiteObservation observeFocusDockHover(std::function<void(std::optional<std::string>)> handler) const;
    /// Posts the hover target as the notification's object; "none" when absent.
    void postFocusDockHoverTarget(const std::optional<std::string>& target) const;
    /// "mini", "studio" or nothing: which target a dragged frame is over.
    static std::optional<std::string> detectDockDropTarget(const IvraScreenRect& draggedFrame,
                                                           const std::optional<IvraScreenRect>& miniTarget,
                                                           const std::optional<IvraScreenRect>& studioTarget);

    IvraVirtualMemorySummary readVirtualMemorySummary(Date now) const;

    // The seven siblings' status files; dravin and zantro never notify.
    void publishPellixStatus(const PellixLiveStatus& status, bool notifyPeers) const;
    void publishDravinStatus(const DravinLiveStatus& status) const;
    void publishZantroStatus(const ZantroLiveStatus& status) const;
    void publishFennickStatus(const FennickLiveStatus& status, bool notifyPeers) const;
    void publishTaveloStatus(const TaveloLiveStatus& status, bool notifyPeers) const;
    void publishOstrelStatus(const OstrelLiveStatus& status, bool notifyPeers) const;
    void publishSarkonStatus(const SarkonLiveStatus& status, bool notifyPeers) const;
    std::optional<PellixLiveStatus> readPellixStatus(Date now, double maxAgeSeconds) const;
    std::optional<DravinLiveStatus> readDravinStatus(Date now, double maxAgeSeconds) const;
    std::optional<ZantroLiveStatus> readZantroStatus(Date now, double maxAgeSeconds) const;
    std::optional<FennickLiveStatus> readFennickStatus(Date now, double maxAgeSeconds) const;
    std::optional<TaveloLiveStatus> readTaveloStatus(Date now, double maxAgeSeconds) const;
    std::optional<OstrelLiveStatus> readOstrelStatus(Date now, double maxAgeSeconds) const;
    std::optional<SarkonLiveStatus> readSarkonStatus(Date now, double maxAgeSeconds) const;
    /// Removes the app's status file; nothing for an app without one.
    void clearStatus(IvraSuiteApp app) const;
    /// "pellix-live.json" and the like; absent for an app without a status file.
    static std::optional<std::string> statusFileName(IvraSuiteApp app);

private:
    template <class Record>
    void publishStatus(IvraSuiteApp app, const Record& record, bool notifyPeers) const;
    template <class Record>
    std::optional<Record> readStatus(IvraSuiteApp app, Date now, double maxAgeSeconds) const;
    void notifyPeers() const;

    std::filesystem::path baseDirectory_;
    MemorySources memorySources_;
};

}  // namespace ivra
