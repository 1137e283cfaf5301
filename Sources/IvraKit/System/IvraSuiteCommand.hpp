#pragma once
// The vocabulary of suite commands: the closed set of command kinds with how
// each may be carried out, the envelope written to a command file, the
// delivery result and a sibling tool's command line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/System/IvraSuiteApp.hpp"

namespace ivra {

/// Each kind is the target app's name followed by the action.
enum class IvraSuiteCommandKind : unsigned char {
    lumbraScanSnapshots, lumbraStartCarve, lumbraOpenRepair, lumbraOpenDiskImage,
    tessulListDisks, tessulSmartReport, tessulEjectVolume, tessulVerifyVolume,
    tessulBusyVolumes, tessulOpenFlasher, tessulOpenBenchmark, tessulShowDisk,
    pellixStatus, pellixPurgeMemory, pellixFreezeApp, pellixListPools,
    pellixMountPool, pellixRefreshStatus, pellixShowGauge, pellixOpenPools,
    pellixOpenOffload, dravinSnapshot, dravinTopProcesses, dravinSampleProcess,
    dravinPing, dravinShowHud, dravinOpenDashboard, dravinOpenProcess,
    zantroListUnresponsive, zantroQuitApp, zantroFocusProfile, zantroListPorts,
    zantroRefreshList, zantroShowPicker, zantroOpenMain, zantroOpenPorts,
    ostrelStartSession, ostrelStopSession, ostrelShield, ostrelStatus,
    ostrelSkipBreak, ostrelShowTimer, ostrelDockPanel, ostrelOpenStudio,
    ostrelOpenStats, fennickSetVolume, fennickMuteAll, fennickListChannels,
    fennickRescan, fennickShowMixer, fennickOpenSettings, taveloPlayPause,
    taveloSearch, taveloPlayFile, taveloShuffle, taveloReloadLibrary,
    taveloShowMiniPlayer, taveloOpenLibrary, taveloOpenQueue, sarkonAddTask,
    sarkonCompleteTask, sarkonNextTask, sarkonPlanDay, sarkonSync,
    sarkonShowMiniPanel, sarkonOpenStudio, sarkonOpenTask, elvantiAsk,
    elvantiSummarize, elvantiQueryDatabase, elvantiModels, elvantiWarmUp,
    elvantiShowPrompt, elvantiOpenChat, elvantiOpenLibrary, arvessaCapture,
    arvessaOpenEditor, belquinFindFiles, belquinReindex, belquinOpenResults,
    corvaneListConnections, corvaneOpenMonitor, delmiroScanFile, delmiroUpdateRules,
    delmiroOpenQuarantine, esvaltBatteryReport, esvaltOpenHistory, farnelOrganize,
    farnelOpenRules, gildoraResize, gildoraOpenBrowser, harvellExpand,
    harvellOpenSnippets, istrenOpenDiagnostics, joraltAgenda, joraltOpenCalendar,
    kelvashRunScript, kelvashOpenConsole, lorimelPickColor, lorimelOpenPalette,
    mirvaneArrange, mirvaneOpenLayouts, norvishCompress, norvishOpenArchive,
    orlantaTranslate, orlantaOpenTranslator, pravelCount, pravelOpenEditor,
    quessinSearch, quessinOpenResults, rolvaneSync, rolvaneOpenJobs,
    sendrilSendFile, sendrilShowDrop, sendrilOpenTransfers, tirnavelLoad,
    tirnavelOpenGraph, ulmeraTemperatures, ulmeraShowOverlay, valdrinBuild,
    valdrinOpenProject, wesmoraUpload, wesmoraOpenBrowser, xandrelTile,
    xandrelOpenGrid, yorvellHistory, yorvellShowHistory, zelmiraWatch,
    zelmiraOpenViewer, amberthRoute, amberthOpenRouting, brevantCleanup,
    brevantOpenCleaner, cindralNotify, cindralOpenInbox, everlinBackup,
    everlinOpenBackups, lunveraShowNightShift, morvantOpenGauges,
    // Appended for the suite status widgets; the raw values above never move.
    pellixSmartOffload, pellixThawAll, pellixOpenDiskLab, zantroAllFrozen,
    zantroOpenCrosshair, zantroToggleQuickHUD, zantroOpenAnalytics24h, dravinToggleHUD,
    dravinOpenThermalsPower,
};

enum class IvraSuiteCommandExecutionStyle : unsigned char { headlessFeature, overlayOrMiniUI, openUI };

namespace suitecommand {

inline constexpr std::size_t kindCount = 148;

const std::array<IvraSuiteCommandKind, kindCount>& allKinds();
std::string_view rawValue(IvraSuiteCommandKind kind);
std::optional<IvraSuiteCommandKind> kindFromRawValue(std::string_view text);
IvraSuiteCommandExecutionStyle executionStyle(IvraSuiteCommandKind kind);
bool isHeadlessFeature(IvraSuiteCommandKind kind);

std::string_view rawValue(IvraSuiteCommandExecutionStyle style);
std::optional<IvraSuiteCommandExecutionStyle> styleFromRawValue(std::string_view text);

}  // namespace suitecommand

/// One suite command, the content of a command file.
struct IvraSuiteCommandEnvelope {
    Uuid id;
    Date timestamp{};
    IvraSuiteApp sourceApp{};
    IvraSuiteApp targetApp{};
    IvraSuiteCommandKind kind{};
    std::optional<std::int32_t> targetPID;
    std::optional<std::string> targetName;
    std::optional<std::string> payload;

    bool operator==(const IvraSuiteCommandEnvelope&) const = default;

    /// One compact JSON object; absent optional fields are left out.
    std::string toJson() const;
    /// Requires the first five keys (known raw values, a whole-second date);
    /// the last three may be missing or null. Absent when it does not read.
    static std::optional<IvraSuiteCommandEnvelope> fromJson(std::string_view text);
};

/// How a command went.
struct IvraSuiteCommandTransport {
    struct Cli {
        std::string binaryName;
        bool operator==(const Cli&) const = default;
    };
    struct LiveDaemonSilentIPC {
        bool operator==(const LiveDaemonSilentIPC&) const = default;
    };
    struct GuiLaunch {
        bool operator==(const GuiLaunch&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    std::variant<Unavailable, Cli, LiveDaemonSilentIPC, GuiLaunch> value;

    static IvraSuiteCommandTransport cli(std::string binaryName) { return {Cli{std::move(binaryName)}}; }
    static IvraSuiteCommandTransport liveDaemonSilentIPC() { return {LiveDaemonSilentIPC{}}; }
    static IvraSuiteCommandTransport guiLaunch() { return {GuiLaunch{}}; }
    static IvraSuiteCommandTransport unavailable() { return {Unavailable{}}; }
    bool operator==(const IvraSuiteCommandTransport&) const = default;
};

/// The outcome of one delivery. Exit codes: 0 delivered; a tool's own status;
/// -1 the tool did not start, failed or was stopped; 1 not installed,
/// unavailable or not written; 2 an invalid target PID; 127 neither a tool nor
/// a running instance.
struct IvraSuiteCommandResult {
    bool succeeded = false;
    std::int32_t exitCode = 0;
    std::string stdout;
    std::string stderr;
    IvraSuiteCommandTransport transport;
    std::string summary;

    bool operator==(const IvraSuiteCommandResult&) const = default;
};

/// A sibling tool's command line: the app whose tool runs, and its arguments.
struct IvraSuiteCLIInvocation {
    IvraSuiteApp targetApp{};
    std::vector<std::string> arguments;

    bool operator==(const IvraSuiteCLIInvocation&) const = default;
};

}  // namespace ivra
