/*
 * Keeps the fixed tables that tie each suite command kind to its text name and its execution
 * style, and turns a command envelope into JSON text and back. Both tables are indexed by the
 * numeric value of the kind, so the order of the enum's declaration is the shared key for all of
 * the lookups. Writing goes through the kind-to-name lookup and reading through its inverse, so a
 * name changed here changes what both sides of an exchange accept. Reading is all or nothing: the
 * caller gets a complete envelope or no envelope.
 */
#include "IvraKit/System/IvraSuiteCommand.hpp"

#include <cstdint>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

namespace suitecommand {

namespace {

// Position is the only link between a name and its kind, so an entry must be inserted, moved or
// removed here, in the enum and in the style table together. For example, index 4 is
// "tessulListDisks", whose style byte at index 4 is 0, a headless feature. These strings are also
// the "kind" values in envelopes, so renaming one makes envelopes that carry the earlier text
// unreadable.
constexpr std::array<std::string_view, kindCount> kindNames = {
    "lumbraScanSnapshots", "lumbraStartCarve", "lumbraOpenRepair", "lumbraOpenDiskImage",
    "tessulListDisks", "tessulSmartReport", "tessulEjectVolume", "tessulVerifyVolume",
    "tessulBusyVolumes", "tessulOpenFlasher", "tessulOpenBenchmark", "tessulShowDisk",
    "pellixStatus", "pellixPurgeMemory", "pellixFreezeApp", "pellixListPools",
    "pellixMountPool", "pellixRefreshStatus", "pellixShowGauge", "pellixOpenPools",
    "pellixOpenOffload", "dravinSnapshot", "dravinTopProcesses", "dravinSampleProcess",
    "dravinPing", "dravinShowHud", "dravinOpenDashboard", "dravinOpenProcess",
    "zantroListUnresponsive", "zantroQuitApp", "zantroFocusProfile", "zantroListPorts",
    "zantroRefreshList", "zantroShowPicker", "zantroOpenMain", "zantroOpenPorts",
    "ostrelStartSession", "ostrelStopSession", "ostrelShield", "ostrelStatus",
    "ostrelSkipBreak", "ostrelShowTimer", "ostrelDockPanel", "ostrelOpenStudio",
    "ostrelOpenStats", "fennickSetVolume", "fennickMuteAll", "fennickListChannels",
    "fennickRescan", "fennickShowMixer", "fennickOpenSettings", "taveloPlayPause",
    "taveloSearch", "taveloPlayFile", "taveloShuffle", "taveloReloadLibrary",
    "taveloShowMiniPlayer", "taveloOpenLibrary", "taveloOpenQueue", "sarkonAddTask",
    "sarkonCompleteTask", "sarkonNextTask", "sarkonPlanDay", "sarkonSync",
    "sarkonShowMiniPanel", "sarkonOpenStudio", "sarkonOpenTask", "elvantiAsk",
    "elvantiSummarize", "elvantiQueryDatabase", "elvantiModels", "elvantiWarmUp",
    "elvantiShowPrompt", "elvantiOpenChat", "elvantiOpenLibrary", "arvessaCapture",
    "arvessaOpenEditor", "belquinFindFiles", "belquinReindex", "belquinOpenResults",
    "corvaneListConnections", "corvaneOpenMonitor", "delmiroScanFile", "delmiroUpdateRules",
    "delmiroOpenQuarantine", "esvaltBatteryReport", "esvaltOpenHistory", "farnelOrganize",
    "farnelOpenRules", "gildoraResize", "gildoraOpenBrowser", "harvellExpand",
    "harvellOpenSnippets", "istrenOpenDiagnostics", "joraltAgenda", "joraltOpenCalendar",
    "kelvashRunScript", "kelvashOpenConsole", "lorimelPickColor", "lorimelOpenPalette",
    "mirvaneArrange", "mirvaneOpenLayouts", "norvishCompress", "norvishOpenArchive",
    "orlantaTranslate", "orlantaOpenTranslator", "pravelCount", "pravelOpenEditor",
    "quessinSearch", "quessinOpenResults", "rolvaneSync", "rolvaneOpenJobs",
    "sendrilSendFile", "sendrilShowDrop", "sendrilOpenTransfers", "tirnavelLoad",
    "tirnavelOpenGraph", "ulmeraTemperatures", "ulmeraShowOverlay", "valdrinBuild",
    "valdrinOpenProject", "wesmoraUpload", "wesmoraOpenBrowser", "xandrelTile",
    "xandrelOpenGrid", "yorvellHistory", "yorvellShowHistory", "zelmiraWatch",
    "zelmiraOpenViewer", "amberthRoute", "amberthOpenRouting", "brevantCleanup",
    "brevantOpenCleaner", "cindralNotify", "cindralOpenInbox", "everlinBackup",
    "everlinOpenBackups", "lunveraShowNightShift", "morvantOpenGauges",
    "pellixSmartOffload", "pellixThawAll", "pellixOpenDiskLab", "zantroAllFrozen",
    "zantroOpenCrosshair", "zantroToggleQuickHUD", "zantroOpenAnalytics24h", "dravinToggleHUD",
    "dravinOpenThermalsPower",
};

// An array given too few initializers fills its tail with empty views, so a forgotten name leaves
// the last slot empty and stops the build here; too many names do not compile at all. Two names
// swapped in the middle still pass, so order has to be checked by eye.
static_assert(kindNames.back() == "dravinOpenThermalsPower", "one raw value per kind");

// 0 headlessFeature, 1 overlayOrMiniUI, 2 openUI; one byte per kind in declaration order.
constexpr std::array<std::uint8_t, kindCount> styleTable = {
    0, 2, 2, 2, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 2, 2, 0, 0, 0, 0, 1, 2, 2, 0, 0, 0, 0, 0, 1, 2,
    2, 0, 0, 0, 0, 0, 1, 1, 2, 2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 1, 2, 2, 0, 0, 0, 0, 0, 1, 2, 2, 0, 0, 0,
    0, 0, 1, 2, 2, 0, 2, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 2, 0, 2, 0, 2, 1, 2, 0, 2, 0, 2, 0,
    2, 0, 2, 0, 2, 0, 2, 0, 1, 2, 0, 2, 0, 1, 0, 2, 0, 2, 0, 2, 0, 1, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 1, 2,
    0, 0, 2, 0, 1, 1, 2, 1, 2,
};

}  // namespace

// Casting each index back to a kind relies on the enumerators running from 0 to kindCount - 1
// without gaps.
const std::array<IvraSuiteCommandKind, kindCount>& allKinds() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const auto kinds = [] {
        std::array<IvraSuiteCommandKind, kindCount> result{};
        for (std::size_t index = 0; index < kindCount; ++index) result[index] = static_cast<IvraSuiteCommandKind>(index);
        return result;
    }();
    return kinds;
}

// There is no bounds check, so the kind must be a declared enumerator. The view points at a string
// literal and does not expire.
std::string_view rawValue(IvraSuiteCommandKind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

// Linear search for an exact, case-sensitive match: "pellixStatus" is found, "PellixStatus" is
// not. Empty text matches nothing, since no entry is empty.
std::optional<IvraSuiteCommandKind> kindFromRawValue(std::string_view text) {
    for (std::size_t index = 0; index < kindCount; ++index) {
        if (kindNames[index] == text) return static_cast<IvraSuiteCommandKind>(index);
    }
    return std::nullopt;
}

// The cast needs the style enumerators to keep the values 0, 1 and 2 used by the table.
IvraSuiteCommandExecutionStyle executionStyle(IvraSuiteCommandKind kind) {
    return static_cast<IvraSuiteCommandExecutionStyle>(styleTable[static_cast<std::size_t>(kind)]);
}

bool isHeadlessFeature(IvraSuiteCommandKind kind) {
    return executionStyle(kind) == IvraSuiteCommandExecutionStyle::headlessFeature;
}

std::string_view rawValue(IvraSuiteCommandExecutionStyle style) {
    switch (style) {
        case IvraSuiteCommandExecutionStyle::headlessFeature: return "headlessFeature";
        case IvraSuiteCommandExecutionStyle::overlayOrMiniUI: return "overlayOrMiniUI";
        case IvraSuiteCommandExecutionStyle::openUI: return "openUI";
    }
    // Reached only by a value outside the three declared styles.
    return "";
}

std::optional<IvraSuiteCommandExecutionStyle> styleFromRawValue(std::string_view text) {
    // The list is written out by hand, so a new style must be added here as well as in the switch
    // above, or its name will not be read back.
    for (auto style : {IvraSuiteCommandExecutionStyle::headlessFeature, IvraSuiteCommandExecutionStyle::overlayOrMiniUI,
                       IvraSuiteCommandExecutionStyle::openUI}) {
        if (rawValue(style) == text) return style;
    }
    return std::nullopt;
}

}  // namespace suitecommand

// Absent optional fields are left out rather than written as null, while a present but empty
// payload is still written as an empty string. Nothing is caught here, so an exception from
// json::write reaches the caller.
std::string IvraSuiteCommandEnvelope::toJson() const {
    json::Value object = json::Value::object();
    object["id"] = id.string();
    object["timestamp"] = formatIsoDate(timestamp);
    object["sourceApp"] = std::string(suiteapp::rawValue(sourceApp));
    object["targetApp"] = std::string(suiteapp::rawValue(targetApp));
    object["kind"] = std::string(suitecommand::rawValue(kind));
    if (targetPID) object["targetPID"] = *targetPID;
    if (targetName) object["targetName"] = *targetName;
    if (payload) object["payload"] = *payload;
    return json::write(object, json::Style::compact);
}

// Keys this reader does not ask for are ignored, and the order of keys does not matter.
std::optional<IvraSuiteCommandEnvelope> IvraSuiteCommandEnvelope::fromJson(std::string_view text) {
    try {
        const json::Value object = json::parse(text);
        if (!object.is_object()) return std::nullopt;
        IvraSuiteCommandEnvelope envelope;
        const auto id = Uuid::parse(json::requireString(object, "id"));
        // Passing false asks for whole-second dates, so a timestamp with fractional seconds is
        // refused.
        const auto timestamp = parseIsoDate(json::requireString(object, "timestamp"), false);
        const auto source = suiteapp::fromRawValue(json::requireString(object, "sourceApp"));
        const auto target = suiteapp::fromRawValue(json::requireString(object, "targetApp"));
        const auto kind = suitecommand::kindFromRawValue(json::requireString(object, "kind"));
        // One test covers all five required values before any is stored, so an unknown app or kind
        // rejects the whole envelope.
        if (!id || !timestamp || !source || !target || !kind) return std::nullopt;
        envelope.id = *id;
        envelope.timestamp = *timestamp;
        envelope.sourceApp = *source;
        envelope.targetApp = *target;
        envelope.kind = *kind;
        if (const auto pid = json::optionalInt64(object, "targetPID")) {
            // Tested while still 64 bits wide, because the narrowing cast would otherwise change
            // the number: 2147483648 is rejected instead of becoming a negative process id.
            if (*pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
            envelope.targetPID = static_cast<std::int32_t>(*pid);
        }
        envelope.targetName = json::optionalString(object, "targetName");
        envelope.payload = json::optionalString(object, "payload");
        return envelope;
    } catch (const std::exception&) {
        // Malformed JSON and wrongly typed fields that throw end up here, so callers see the same
        // absent result as for an unknown name.
        return std::nullopt;
    }
}

}  // namespace ivra
