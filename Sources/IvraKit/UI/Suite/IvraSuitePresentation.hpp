#pragma once
// The rules of the suite status widgets (offload banner, quick-actions strip,
// virtual-memory pill and gauge card) as plain functions of state and
// language: texts, colours, symbols, visibility and enabled flags. The widgets
// only paint what these return and forward presses; tests call them without
// a display.

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/System/IvraSuiteApp.hpp"
#include "IvraKit/System/IvraSuiteCommand.hpp"
#include "IvraKit/System/IvraSuiteLiveStatus.hpp"
#include "IvraKit/System/IvraVirtualMemorySummary.hpp"

namespace ivra {
class IvraSuiteCommandBus;
}

namespace ivra::ui::suite {

// ---------------------------------------------------------------- shared

/// Colours the widgets use besides the glass tokens.
namespace tint {
inline constexpr IvraColor violet = IvraGlassTokens::accentViolet;
inline constexpr IvraColor cyan = IvraGlassTokens::accentCyan;
inline constexpr IvraColor rose{1.0, 107.0 / 255.0, 129.0 / 255.0, 1};
inline constexpr IvraColor mint{71.0 / 255.0, 230.0 / 255.0, 193.0 / 255.0, 1};
}  // namespace tint

/// A text of the widgets that names something Linux does not have, with the
/// wording shown instead. The one list of such changes in this module.
struct IvraSuiteLinuxWording {
    std::string_view originalEN;
    std::string_view originalTR;
    std::string_view en;
    std::string_view tr;
};
std::span<const IvraSuiteLinuxWording> ivraSuiteLinuxWordings();

/// A percentage rounded half away from zero. NaN counts as 0, and values
/// beyond what a text can usefully show hold at ±1e15 instead of overflowing.
std::int64_t ivraRoundedPercent(double percent);

/// Width of a bar's fill: the fraction clamped to 0...1 (NaN as 0) of the
/// track, but at least `minimumWhenAboveZero` when the fraction is above 0,
/// and never wider than the track.
double ivraBarFillWidth(double fraction, double trackWidth, double minimumWhenAboveZero);

/// The operations the widgets need from the suite: the landed command bus and
/// app probes by default, a fake in tests and the gallery.
struct IvraSuiteCommandPort {
    std::function<std::future<IvraSuiteCommandResult>(IvraSuiteCommandKind, IvraSuiteApp from, IvraSuiteApp to,
                                                      double timeoutSeconds)>
        execute;
    std::function<bool(IvraSuiteCommandKind, IvraSuiteApp from, IvraSuiteApp to, bool launchIfNeeded,
                       bool bringToFront)>
        send;
    std::function<bool(IvraSuiteApp)> isCLIAvailable;
    std::function<bool(IvraSuiteApp)> isInstalled;
    std::function<bool(IvraSuiteApp)> launch;

    /// `IvraSuiteCommandBus::shared()` and the file-system probes of `suiteapp`.
    static IvraSuiteCommandPort system();
    /// The same on another bus, which must outlive the port.
    static IvraSuiteCommandPort on(const IvraSuiteCommandBus& bus);
};

/// Time limit of a headless command started from a widget.
inline constexpr double ivraSuiteCommandTimeoutSeconds = 45;

// ---------------------------------------------------------------- offload banner

enum class IvraStepPillState { done, active, pending };

struct IvraOffloadStepPill {
    std::string title;
    IvraStepPillState state = IvraStepPillState::pending;
    bool alsoActive = false;  ///< done and the current running step (completed summary only)
    IvraColor color;
    std::string_view symbol;
    bool semibold = false;
    double fillOpacity = 0;
};

enum class IvraBannerTrailing { none, cancel, close };

struct IvraOffloadBannerMetrics {
    double stackSpacing, paddingH, paddingV, cornerRadius, finishedIconSize, stepBadgeFont, phaseTitleFont,
        byteCountsFont, percentFont, cancelFont, barHeight, detailFont;
    int detailLineLimit;
};

struct IvraOffloadBannerPresentation {
    IvraOffloadBannerMetrics metrics{};
    IvraColor accent;
    bool showsSpinner = false;      ///< else the finished symbol
    std::string_view finishedSymbol = "checkmark.seal.fill";
    std::string stepBadge;
    std::string phaseTitle;
    std::optional<std::string> byteCounts;
    std::string percentText;        ///< the unclamped fraction, NaN as 0
    IvraBannerTrailing trailing = IvraBannerTrailing::none;
    std::string cancelTitle;
    double barFraction = 0;         ///< what the bar draws, within 0...1
    double barMinimumFill = 0;      ///< 6 when the fraction is above 0
    std::string detail;             ///< empty: no detail line
    std::vector<IvraOffloadStepPill> stepPills;  ///< empty in compact mode
};

IvraOffloadBannerPresentation ivraOffloadBannerPresentation(const PellixOffloadLiveProgress& progress,
                                                            IvraLanguage language, bool compact, bool hasCancel,
                                                            bool hasDismiss);

// ---------------------------------------------------------------- quick-actions strip

struct IvraQuickActionChip {
    int number = 0;  ///< 1...9 in the catalog order
    IvraSuiteCommandKind kind{};
    IvraSuiteApp target{};
    std::string title;
    std::string tooltip;
    std::string_view symbol;
    IvraColor tint;
    bool emphasized = false;
    bool headless = false;  ///< execute path; else hand-off
    bool bringToFront = false;
    std::string_view successEN;
    std::string_view successTR;
    // Look.
    IvraColor fill;
    IvraColor border;
    IvraColor content;
};

struct IvraQuickActionsPresentation {
    bool visible = false;
    bool showsLabel = false;
    std::string label;  ///< "Suite Actions"
    std::vector<IvraQuickActionChip> chips;
    double rowSpacing = 8, paddingH = 14, paddingV = 7;
    double symbolSize = 10.5, titleSize = 11, chipPaddingH = 10, chipPaddingV = 5;
};

/// `isAvailable` answers whether a target has its tool or an installed app;
/// it is asked afresh for each call.
IvraQuickActionsPresentation ivraQuickActionsPresentation(IvraSuiteApp currentApp,
                                                          const std::optional<IvraVirtualMemorySummary>& vmSummary,
                                                          const std::optional<ZantroLiveStatus>& killStatus,
                                                          IvraLanguage language, bool compact,
                                                          const std::function<bool(IvraSuiteApp)>& isAvailable);

/// The text an execute-path result gives; absent when nothing is reported
/// (a failure with no feedback receiver).
std::optional<std::string> ivraQuickActionExecuteToast(const IvraSuiteCommandResult& result,
                                                       const IvraQuickActionChip& chip, IvraLanguage language,
                                                       bool hasFeedback);
/// The text a hand-off gives: the chip's toast when `send` delivered, else
/// the target's not-installed text.
std::string ivraQuickActionHandOffToast(bool delivered, const IvraQuickActionChip& chip, IvraLanguage language);

// ---------------------------------------------------------------- header pill

struct IvraVirtualMemoryPillPresentation {
    bool expansionActive = false;
    IvraColor color;
    std::string title;
    std::string_view symbol;
    std::string tooltip;
};

IvraVirtualMemoryPillPresentation ivraVirtualMemoryPillPresentation(const IvraVirtualMemorySummary& summary,
                                                                    IvraLanguage language);

// ---------------------------------------------------------------- gauge card

struct IvraGaugePresentation {
    std::string title;
    std::string value;
    double fraction = 0;
    IvraColor tint;
};

struct IvraStatTilePresentation {
    std::string label;
    std::string value;
    std::string detail;  ///< empty: no detail line
    IvraColor tint;
};

enum class IvraGaugeCardAction { smartOffload, thaw, diskLab };

struct IvraGaugeCardButton {
    IvraGaugeCardAction action{};
    std::string title;
    std::string_view symbol;
    bool isActive = false;
};

struct IvraGaugeCardPresentation {
    IvraColor statusColor;
    bool vmActive = false;
    std::string title;
    std::string_view titleSymbol = "externaldrive.badge.timemachine";
    std::string statusBadge;
    bool showsLive = false;
    std::optional<std::string> effectiveBadge;
    std::vector<IvraGaugeCardButton> buttons;  ///< empty: no button row
    std::vector<IvraGaugePresentation> gauges;       ///< physical, virtual
    std::vector<IvraStatTilePresentation> tiles;     ///< swap, pools, sparse disk, RAM disk or frozen
};

IvraGaugeCardPresentation ivraGaugeCardPresentation(const IvraVirtualMemorySummary& summary, IvraLanguage language,
                                                    IvraColor accentColor, bool pellixCLIAvailable,
                                                    bool pellixInstalled);

/// What `onFeedback` receives for a Smart Offload or Thaw result.
std::string ivraGaugeCardFeedback(const IvraSuiteCommandResult& result, IvraGaugeCardAction action,
                                  IvraLanguage language);

}  // namespace ivra::ui::suite
