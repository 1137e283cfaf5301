/*
 * Passes live tiles and status records between the suite's apps by way of one folder, with the
 * session bus as a bell. Publishing encodes a record, writes the app's own file and then, if
 * asked, posts a notification that carries no record, so listeners have to read the files again.
 * Reading goes through the bounded file read, decoding and the freshness test, and a record that
 * fails at one of these counts as absent. Bus callbacks are moved to the main queue before a
 * handler runs. The rest finds the dock target under a dragged window and combines kernel memory
 * figures with the memory app's status.
 */
#include "IvraKit/System/IvraSuiteTelemetryBus.hpp"

#include <algorithm>
#include <cmath>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/System/IvraSuiteCoding.hpp"
#include "IvraKit/System/IvraSuiteFiles.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace ivra {

namespace fs = std::filesystem;

namespace {

// Position is meaning: a tone's value is used as the index and a found index is cast back to a
// tone, so this order has to match the enumerators. Swapping two names would exchange those tones
// in both directions without a compile error.
constexpr std::string_view toneNames[] = {"neutral", "active", "success", "warning", "danger"};


// The handler sits in a shared pointer so that the bus callback and each queued call use the same
// one. Cancelling the observation removes the bus observer but does not take back a call already
// queued, so what a handler captures has to outlive that call.
SuiteObservation observeOnMain(std::string_view name, std::function<void(const std::string& object)> handler) {
    auto bus = platform::SessionBus::shared();
    const auto token = bus->observe(name, [shared = std::make_shared<decltype(handler)>(std::move(handler))](
                                              const std::string&, const std::string& object) {
        MainQueue::shared()->post([shared, object] { (*shared)(object); });
    });
    return SuiteObservation(std::move(bus), token);
}

}  // namespace

std::string_view suiteRawValue(IvraLiveActivityTone tone) { return toneNames[static_cast<std::size_t>(tone)]; }

bool suiteFromRawValue(std::string_view text, IvraLiveActivityTone& tone) {
    for (std::size_t index = 0; index < std::size(toneNames); ++index) {
        if (toneNames[index] == text) {
            tone = static_cast<IvraLiveActivityTone>(index);
            return true;
        }
    }
    return false;
}

IvraLiveActivityTile IvraLiveActivityTile::make(IvraSuiteApp app, Date timestamp, std::int32_t senderPID,
                                                std::string titleEN, std::string titleTR, std::string primaryMetric,
                                                std::optional<std::string> secondaryMetric,
                                                std::optional<double> progress, std::optional<std::string> symbolName,
                                                Tone tone, std::int64_t priority) {
    // NaN is tested first because std::clamp would let it through. 1.4 becomes 1, and an absent
    // progress stays absent instead of becoming 0.
    if (progress) progress = std::isnan(*progress) ? 0.0 : std::clamp(*progress, 0.0, 1.0);
    return {app,
            timestamp,
            senderPID,
            std::move(titleEN),
            std::move(titleTR),
            std::move(primaryMetric),
            std::move(secondaryMetric),
            progress,
            symbolName ? std::move(*symbolName) : std::string(suiteapp::symbolName(app)),
            tone,
            priority};
}

IvraSuiteTelemetryBus::IvraSuiteTelemetryBus(const std::optional<fs::path>& baseDirectory, MemorySources memorySources)
    : baseDirectory_(baseDirectory.value_or(suite::defaultSuiteDirectory())), memorySources_(std::move(memorySources)) {}

IvraSuiteTelemetryBus& IvraSuiteTelemetryBus::shared() {
    static IvraSuiteTelemetryBus bus;
    return bus;
}

void IvraSuiteTelemetryBus::notifyPeers() const {
    platform::SessionBus::shared()->post(telemetryUpdatedNotification);
}

void IvraSuiteTelemetryBus::publishLiveTile(const IvraLiveActivityTile& tile, bool notify) const {
    const auto text = suite::encodeRecord(tile);
    if (!text) return;  // nothing written, nothing posted
    // Written before the notification, so a peer that reads as soon as it is told finds the new
    // tile. An app has one tile file, which its next tile replaces.
    suite::writeSuiteFile(baseDirectory_ / "LiveTiles" / (suiteapp::lowercasedName(tile.app) + ".json"), *text);
    if (notify) notifyPeers();
}

void IvraSuiteTelemetryBus::clearLiveTile(IvraSuiteApp app) const {
    suite::removeSuiteFile(baseDirectory_ / "LiveTiles" / (suiteapp::lowercasedName(app) + ".json"));
}

std::vector<IvraLiveActivityTile> IvraSuiteTelemetryBus::readLiveTiles(Date now, double maxAgeSeconds) const {
    std::vector<IvraLiveActivityTile> tiles;
    std::error_code error;
    // The error-code forms keep a missing folder from throwing: the loop is then not entered and
    // the list is empty. An error part-way ends the loop and keeps the tiles found so far.
    for (fs::directory_iterator it(baseDirectory_ / "LiveTiles", error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.filename().string().starts_with('.') || asciiLowercased(path.extension().string()) != ".json") continue;
        const auto text = suite::readSuiteFile(path);
        if (!text) continue;
        auto tile = suite::decodeRecord<IvraLiveActivityTile>(*text);
        if (tile && tile->isFresh(now, maxAgeSeconds)) tiles.push_back(std::move(*tile));
    }
    // Higher priority first, then the newer of equals: priorities 5, 9 and 5 come out as 9, the
    // newer 5, the older 5. Tiles equal in both keep the order of the directory walk, which is
    // unspecified.
    std::stable_sort(tiles.begin(), tiles.end(), [](const IvraLiveActivityTile& a, const IvraLiveActivityTile& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.timestamp > b.timestamp;
    });
    return tiles;
}

SuiteObservation IvraSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler) const {
    return observeOnMain(telemetryUpdatedNotification, [handler = std::move(handler)](const std::string&) { handler(); });
}

SuiteObservation IvraSuiteTelemetryBus::observeFocusDockHover(
    std::function<void(std::optional<std::string>)> handler) const {
    return observeOnMain(focusDockHoverNotification, [handler = std::move(handler)](const std::string& object) {
        // "none", which `postFocusDockHoverTarget` sends for no target, arrives as absent, and so
        // does other text, so a handler sees just the two known names.
        handler(object == "mini" || object == "studio" ? std::optional<std::string>(object) : std::nullopt);
    });
}

void IvraSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) const {
    platform::SessionBus::shared()->post(focusDockHoverNotification, target.value_or("none"));
}

std::optional<std::string> IvraSuiteTelemetryBus::detectDockDropTarget(const IvraScreenRect& dragged,
                                                                      const std::optional<IvraScreenRect>& mini,
                                                                      const std::optional<IvraScreenRect>& studio) {
    struct Box {
        double minX, minY, maxX, maxY;
        double width() const { return maxX - minX; }
        double height() const { return maxY - minY; }
    };
    // Negative sizes stand for the same rectangle drawn the other way.
    const auto box = [](const IvraScreenRect& r) {
        return Box{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
                   std::max(r.y, r.y + r.height)};
    };
    const Box drag = box(dragged);
    const auto passes = [&](const IvraScreenRect& targetRect) {
        const Box target = box(targetRect);
        // Written as a negated test so that NaN, for which these comparisons are false, is refused
        // too. It also keeps the division below away from a zero area.
        if (!(drag.width() > 1 && drag.height() > 1 && target.width() > 1 && target.height() > 1)) return false;
        const double centreX = (drag.minX + drag.maxX) / 2;
        const double centreY = (drag.minY + drag.maxY) / 2;
        // The centre decides first, as a large window over a small target covers little of itself:
        // 400 by 400 around a 100 by 100 target overlaps by only 0.0625, yet its centre is inside.
        // The target's minimum edges count as inside, its maximum edges do not.
        if (centreX >= target.minX && centreX < target.maxX && centreY >= target.minY && centreY < target.maxY)
            return true;
        const double overlapWidth = std::min(drag.maxX, target.maxX) - std::max(drag.minX, target.minX);
        const double overlapHeight = std::min(drag.maxY, target.maxY) - std::max(drag.minY, target.minY);
        // Both signs are checked because two negative extents, from rectangles apart in both
        // directions, would multiply to a positive area.
        if (!(overlapWidth > 0 && overlapHeight > 0)) return false;
        // Measured against the dragged area, not the target's. A 200 by 100 window overlapped for
        // 50 of its width gives 5000 / 20000 = 0.25 and passes; 40 gives 0.20 and fails.
        return overlapWidth * overlapHeight / (drag.width() * drag.height()) >= 0.22;
    };
    // Tested first, so the mini target wins when the window is over both.
    if (mini && passes(*mini)) return "mini";
    if (studio && passes(*studio)) return "studio";
    return std::nullopt;
}

IvraVirtualMemorySummary IvraSuiteTelemetryBus::readVirtualMemorySummary(Date now) const {
    const KernelMemoryFigures kernel = readKernelMemoryAndSwap(memorySources_);
    const auto status = readPellixStatus(now, pellixSummaryMaxAgeSeconds);
    // Only without a fresh status are the pools looked at.
    return makeVirtualMemorySummary(kernel, status,
                                    status ? MountedSparseDisks{} : detectMountedPellixSparseDisks(memorySources_));
}

// Names the file for the apps that have a status record. `publishStatus` and `readStatus`
// dereference the result unchecked, so an app has to be added here before it is passed to them.
std::optional<std::string> IvraSuiteTelemetryBus::statusFileName(IvraSuiteApp app) {
    switch (app) {
        case IvraSuiteApp::pellix:
        case IvraSuiteApp::dravin:
        case IvraSuiteApp::zantro:
        case IvraSuiteApp::fennick:
        case IvraSuiteApp::tavelo:
        case IvraSuiteApp::ostrel:
        case IvraSuiteApp::sarkon: return suiteapp::lowercasedName(app) + "-live.json";
        default: return std::nullopt;
    }
}

template <class Record>
void IvraSuiteTelemetryBus::publishStatus(IvraSuiteApp app, const Record& record, bool notify) const {
    if (const auto text = suite::encodeRecord(record)) suite::writeSuiteFile(baseDirectory_ / *statusFileName(app), *text);
    // Peers are told even when the record could not be written.
    if (notify) notifyPeers();
}

template <class Record>
std::optional<Record> IvraSuiteTelemetryBus::readStatus(IvraSuiteApp app, Date now, double maxAgeSeconds) const {
    const auto text = suite::readSuiteFile(baseDirectory_ / *statusFileName(app));
    if (!text) return std::nullopt;
    auto record = suite::decodeRecord<Record>(*text);
    if (!record || !record->isFresh(now, maxAgeSeconds)) return std::nullopt;
    return record;
}

void IvraSuiteTelemetryBus::publishPellixStatus(const PellixLiveStatus& s, bool n) const { publishStatus(IvraSuiteApp::pellix, s, n); }
// This record and the next are published without a notification, so peers see them when they next
// read the file.
void IvraSuiteTelemetryBus::publishDravinStatus(const DravinLiveStatus& s) const { publishStatus(IvraSuiteApp::dravin, s, false); }
void IvraSuiteTelemetryBus::publishZantroStatus(const ZantroLiveStatus& s) const { publishStatus(IvraSuiteApp::zantro, s, false); }
void IvraSuiteTelemetryBus::publishFennickStatus(const FennickLiveStatus& s, bool n) const { publishStatus(IvraSuiteApp::fennick, s, n); }
void IvraSuiteTelemetryBus::publishTaveloStatus(const TaveloLiveStatus& s, bool n) const { publishStatus(IvraSuiteApp::tavelo, s, n); }
void IvraSuiteTelemetryBus::publishOstrelStatus(const OstrelLiveStatus& s, bool n) const { publishStatus(IvraSuiteApp::ostrel, s, n); }
void IvraSuiteTelemetryBus::publishSarkonStatus(const SarkonLiveStatus& s, bool n) const { publishStatus(IvraSuiteApp::sarkon, s, n); }

std::optional<PellixLiveStatus> IvraSuiteTelemetryBus::readPellixStatus(Date now, double age) const {
    return readStatus<PellixLiveStatus>(IvraSuiteApp::pellix, now, age);
}
std::optional<DravinLiveStatus> IvraSuiteTelemetryBus::readDravinStatus(Date now, double age) const {
    return readStatus<DravinLiveStatus>(IvraSuiteApp::dravin, now, age);
}
std::optional<ZantroLiveStatus> IvraSuiteTelemetryBus::readZantroStatus(Date now, double age) const {
    return readStatus<ZantroLiveStatus>(IvraSuiteApp::zantro, now, age);
}
std::optional<FennickLiveStatus> IvraSuiteTelemetryBus::readFennickStatus(Date now, double age) const {
    return readStatus<FennickLiveStatus>(IvraSuiteApp::fennick, now, age);
}
std::optional<TaveloLiveStatus> IvraSuiteTelemetryBus::readTaveloStatus(Date now, double age) const {
    return readStatus<TaveloLiveStatus>(IvraSuiteApp::tavelo, now, age);
}
std::optional<OstrelLiveStatus> IvraSuiteTelemetryBus::readOstrelStatus(Date now, double age) const {
    return readStatus<OstrelLiveStatus>(IvraSuiteApp::ostrel, now, age);
}
std::optional<SarkonLiveStatus> IvraSuiteTelemetryBus::readSarkonStatus(Date now, double age) const {
    return readStatus<SarkonLiveStatus>(IvraSuiteApp::sarkon, now, age);
}

// Takes any app and does nothing for one without a status file. No notification is posted, so
// peers notice the removal at their next read.
void IvraSuiteTelemetryBus::clearStatus(IvraSuiteApp app) const {
    if (const auto name = statusFileName(app)) suite::removeSuiteFile(baseDirectory_ / *name);
}

}  // namespace ivra
