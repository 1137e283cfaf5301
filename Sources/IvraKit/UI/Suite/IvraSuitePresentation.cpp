/*
 * Turns suite state into ready-to-paint values: each presentation function takes a status
 * snapshot, a language and a few flags, and returns a struct of texts, colours, symbols and
 * numbers. Nothing is kept between calls, so a changed state needs a fresh call. Wording goes
 * through one pair of language helpers, and percentages and byte counts through shared formatters,
 * so the widgets agree with each other. Actions take a second path: a command port wraps the bus,
 * and once a command returns, the toast and feedback functions turn its result into the text to
 * show.
 */
#include "IvraKit/UI/Suite/IvraSuitePresentation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteCommandBus.hpp"

namespace ivra::ui::suite {

namespace {

using Tokens = IvraGlassTokens;
using Kind = IvraSuiteCommandKind;
using App = IvraSuiteApp;

std::string text(std::string_view en, std::string_view tr, IvraLanguage language) {
    return ivraText(en, tr, std::nullopt, language);
}

std::string fmt(std::int64_t bytes) { return IvraByteFormatter::format(bytes); }

// An empty list gives an empty string, which the gauge card's tiles use as their sign for no
// detail line.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Rows are found by their first column, the English original, so that column must match the
// callers' literal character for character. The last two columns are what gets shown.
constexpr std::array<IvraSuiteLinuxWording, 2> linuxWordings = {{
    // The system swap here is Linux's swap areas, not a macOS swap folder.
    {"macOS Swap", "macOS Swap", "Linux Swap", "Linux Swap"},
    // The memory app's mounted disks are sparse disk images on any file system.
    {"Virtual APFS Disk", "Sanal APFS Disk", "Virtual Sparse Disk", "Sanal Seyrek Disk"},
}};

// Looks up the Linux wording by the English original. A key without a row comes back as it was
// passed, in English whatever the language, so a new caller needs a new row in the table.
std::string linuxText(std::string_view originalEN, IvraLanguage language) {
    for (const auto& wording : linuxWordings) {
        if (wording.originalEN == originalEN) return text(wording.en, wording.tr, language);
    }
    return std::string(originalEN);
}

}  // namespace

// The span points at a constexpr table with static storage, so it stays valid for the whole run.
std::span<const IvraSuiteLinuxWording> ivraSuiteLinuxWordings() { return linuxWordings; }

// NaN is caught first because clamp would let it through and casting it to an integer is
// undefined. The limit keeps the cast in range: 1e300 becomes 1e15, far below the int64 maximum.
// Ordinary halves move outward, so 12.5 gives 13 and -12.5 gives -13.
std::int64_t ivraRoundedPercent(double percent) {
    if (std::isnan(percent)) return 0;
    constexpr double limit = 1e15;
    return static_cast<std::int64_t>(std::round(std::clamp(percent, -limit, limit)));
}

// With a fraction of 0.01, a track of 200 and a minimum of 6, the share is 2 and the minimum lifts
// it to 6; on a track of 4 the outer min cuts that to 4. An infinite, NaN or negative track counts
// as 0. A NaN fraction fails the comparison with 0, so it gets no minimum either.
double ivraBarFillWidth(double fraction, double trackWidth, double minimumWhenAboveZero) {
    const double track = std::isfinite(trackWidth) ? std::max(0.0, trackWidth) : 0.0;
    const double share = clampUnit(fraction) * track;
    const double minimum = fraction > 0 ? minimumWhenAboveZero : 0.0;
    return std::min(track, std::max(share, minimum));
}

IvraSuiteCommandPort IvraSuiteCommandPort::system() { return on(IvraSuiteCommandBus::shared()); }

// Binds execute and send to the given bus. Callers of the port pick only the kind, the two apps
// and the timeout or launch flags; the remaining bus arguments are fixed here, so a command that
// needs a payload cannot go through this port.
IvraSuiteCommandPort IvraSuiteCommandPort::on(const IvraSuiteCommandBus& bus) {
    IvraSuiteCommandPort port;
    // The closures store just this address. Copies of the port share it, so the bus has to outlive
    // every copy as well.
    const IvraSuiteCommandBus* target = &bus;
    port.execute = [target](Kind kind, App from, App to, double timeout) {
        return target->execute(kind, from, to, std::nullopt, std::nullopt, std::nullopt, false, false, {}, timeout);
    };
    port.send = [target](Kind kind, App from, App to, bool launchIfNeeded, bool bringToFront) {
        return target->send(kind, from, to, std::nullopt, std::nullopt, std::nullopt, launchIfNeeded, bringToFront);
    };
    // The probes and launch call suiteapp directly and ignore the bus, so a port built on a
    // different bus still asks about the apps on this machine.
    port.isCLIAvailable = [](App app) { return suiteapp::isCLIAvailable(app); };
    port.isInstalled = [](App app) { return suiteapp::isInstalled(app); };
    port.launch = [](App app) { return suiteapp::launch(app); };
    return port;
}

// ---------------------------------------------------------------- offload banner

IvraOffloadBannerPresentation ivraOffloadBannerPresentation(const PellixOffloadLiveProgress& progress,
                                                            IvraLanguage language, bool compact, bool hasCancel,
                                                            bool hasDismiss) {
    IvraOffloadBannerPresentation out;
    // The values are positional and must follow the field order of IvraOffloadBannerMetrics. The
    // last one is the detail line limit: two lines in the compact banner, one in the full one.
    out.metrics = compact ? IvraOffloadBannerMetrics{6, 10, 8, 10, 12, 9, 11, 9.5, 10.5, 9.5, 5, 9.5, 2}
                          : IvraOffloadBannerMetrics{8, 14, 10, 11, 14, 9.5, 12.5, 10.5, 11.5, 10.5, 7, 10.5, 1};
    // Completion is tested before pressure, so a finished offload shows the success colour even
    // while pressure is still critical. The active step pill further down reuses this accent.
    if (progress.isCompletedSummary) {
        out.accent = Tokens::success;
    } else if (progress.livePressure == "critical") {
        out.accent = Tokens::danger;
    } else if (progress.livePressure == "warning") {
        out.accent = Tokens::warning;
    } else {
        out.accent = Tokens::accentViolet;
    }
    out.showsSpinner = progress.isRunning;
    const std::string numbers = std::to_string(progress.stepIndex) + "/" + std::to_string(progress.totalSteps);
    // Step 2 of 4 reads "STEP 2/4"; a completed summary drops the numbers.
    out.stepBadge = progress.isCompletedSummary ? text("DONE", "TAMAMLANDI", language)
                                                : text("STEP ", "ADIM ", language) + numbers;
    out.phaseTitle = text(progress.phaseTitleEN, progress.phaseTitleTR, language);
    // Without a positive target there is no meaningful "x / y", so the counts stay absent, as they
    // do once the run has stopped.
    if (progress.isRunning && progress.targetBytes > 0) {
        out.byteCounts = fmt(progress.allocatedBytes) + " / " + fmt(progress.targetBytes);
    }
    // The text keeps what the sibling reported (150% stays 150%); only the bar is held to its track.
    out.percentText = std::to_string(ivraRoundedPercent(progress.fractionCompleted * 100)) + "%";
    // One trailing button at most, chosen by the running state: a running offload without a cancel
    // handler gets none, even when a dismiss handler exists.
    if (progress.isRunning && hasCancel) {
        out.trailing = IvraBannerTrailing::cancel;
    } else if (!progress.isRunning && hasDismiss) {
        out.trailing = IvraBannerTrailing::close;
    }
    out.cancelTitle = text("Cancel", "İptal", language);
    out.barFraction = clampUnit(progress.fractionCompleted);
    // Keeps a sliver visible from the first progress on. Zero, negative and NaN fractions all fail
    // the comparison and get no sliver.
    out.barMinimumFill = progress.fractionCompleted > 0 ? 6 : 0;
    out.detail = text(progress.detailEN, progress.detailTR, language);
    if (compact) return out;

    // The pill row has these four phases whatever totalSteps says; only stepIndex decides how they
    // look.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> titles = {{
        {"1. Measure RAM", "1. Bellek Ölçümü"},
        {"2. Freeze Idle Apps", "2. Pasifleri Dondur"},
        {"3. Swap Wave", "3. Swap Dalgası"},
        {"4. Release & Verify", "4. İade & Sonuç"},
    }};
    const std::int64_t step = progress.stepIndex;
    // Counts from 1 so that it compares directly with stepIndex, hence the index - 1 into titles.
    // While running at step 3, pills 1 and 2 are done, 3 is active and 4 is pending; step 0 leaves
    // all four pending.
    for (std::int64_t index = 1; index <= 4; ++index) {
        IvraOffloadStepPill pill;
        pill.title = text(titles[static_cast<std::size_t>(index - 1)].first,
                          titles[static_cast<std::size_t>(index - 1)].second, language);
        // A completed summary marks all four pills done, whatever the step. If it is also still
        // running, the current one keeps a stronger fill through alsoActive.
        if (progress.isCompletedSummary) {
            pill.state = IvraStepPillState::done;
            pill.alsoActive = progress.isRunning && index == step;
        } else if (progress.isRunning) {
            pill.state = index < step ? IvraStepPillState::done
                         : index == step ? IvraStepPillState::active
                                         : IvraStepPillState::pending;
        } else {
            // Stopped before completion, so no pill is active: at step 3, pills 1 and 2 are done
            // while 3 and 4 are pending.
            pill.state = index < step ? IvraStepPillState::done : IvraStepPillState::pending;
        }
        switch (pill.state) {
            case IvraStepPillState::done:
                pill.color = Tokens::success;
                pill.symbol = "checkmark.circle.fill";
                pill.semibold = true;
                // 0.22 is the same fill as the active state, so a done pill that is also current
                // stands out from its neighbours at 0.14.
                pill.fillOpacity = pill.alsoActive ? 0.22 : 0.14;
                break;
            case IvraStepPillState::active:
                pill.color = out.accent;
                pill.symbol = "bolt.circle.fill";
                pill.semibold = true;
                pill.fillOpacity = 0.22;
                break;
            case IvraStepPillState::pending:
                pill.color = Tokens::textMuted;
                pill.symbol = "circle";
                pill.fillOpacity = 0.06;
                break;
        }
        out.stepPills.push_back(std::move(pill));
    }
    return out;
}

// ---------------------------------------------------------------- quick-actions strip

namespace {

// One row of the chip catalog. The texts are views into string literals, which live for the whole
// run; the chips copy some of these views, so a row must not be built from temporary strings.
// fullOnly drops the chip in compact mode.
struct ChipSpec {
    int number;
    Kind kind;
    App target;
    std::string_view en, tr, symbol;
    IvraColor tint;
    bool fullOnly;
    bool bringToFront;
    std::string_view tipEN, tipTR, toastEN, toastTR;
};

constexpr IvraColor warningTint = Tokens::warning;
constexpr IvraColor dangerTint = Tokens::danger;

// Built on the first call and shared afterwards. Row order is the order of the chips on screen.
// The numbers are more than labels: 2 and 4 are tested by value when the strip is built, so
// renumbering a row means changing those tests too. The title of row 2 ends in an open parenthesis
// that the builder closes after adding the count.
const std::array<ChipSpec, 9>& chipSpecs() {
    static const std::array<ChipSpec, 9> specs = {{
        {1, Kind::pellixSmartOffload, App::pellix, "Smart RAM Offload", "Akıllı RAM Aç", "bolt.fill", tint::violet,
         false, false, "Trigger Pellix smart memory offload in the background",
         "Arka planda Pellix akıllı bellek rahatlatmayı çalıştır", "Sent Smart RAM Offload to Pellix",
         "Pellix Akıllı RAM Açma tetiklendi"},
        {2, Kind::pellixThawAll, App::pellix, "Thaw Apps (", "Donukları Uyandır (", "sun.max.fill", warningTint, false,
         false, "Resume all apps frozen by Pellix", "Pellix tarafından dondurulan tüm uygulamaları uyandır",
         "Sent Thaw All command to Pellix", "Pellix tüm donukları uyandırma komutu gönderildi"},
        {3, Kind::pellixOpenDiskLab, App::pellix, "Virtual Disk Lab", "Sanal Disk Lab",
         "externaldrive.badge.timemachine", tint::violet, true, true, "Open Pellix Virtual Disk & mmap Pool Lab",
         "Pellix Sanal Disk ve Bellek Havuzu Laboratuvarını aç", "Opening Pellix Virtual Disk Lab",
         "Pellix Sanal Disk Laboratuvarı açılıyor"},
        {4, Kind::zantroAllFrozen, App::zantro, "Kill Frozen", "Donmuşları Öldür", "xmark.octagon.fill", dangerTint,
         false, false, "Terminate unresponsive or frozen apps via Zantro",
         "Yanıt vermeyen/donmuş uygulamaları Zantro ile sonlandır", "Sent Kill All Frozen command to Zantro",
         "Zantro'e donmuş uygulamaları öldürme komutu gönderildi"},
        {5, Kind::zantroOpenCrosshair, App::zantro, "Target Window", "Pencere Hedefle", "scope", tint::rose, false,
         false, "Activate Zantro crosshair to click-kill any frozen window",
         "Herhangi bir donmuş pencereyi tıklayıp öldürmek için Zantro nişangahını aç",
         "Zantro window targeter activated", "Zantro pencere hedefleme nişangahı açıldı"},
        {6, Kind::zantroToggleQuickHUD, App::zantro, "Quick Kill HUD", "Hızlı Öldür HUD", "bolt.circle.fill",
         tint::rose, false, false, "Toggle Zantro floating Quick Kill HUD",
         "Zantro yüzen Hızlı Öldürme panelini aç/kapat", "Toggled Zantro Quick HUD",
         "Zantro Hızlı Öldür HUD açıldı/kapatıldı"},
        {7, Kind::zantroOpenAnalytics24h, App::zantro, "24h Usage", "24s Analiz", "chart.bar.xaxis", tint::rose, true,
         true, "Open Zantro 24h CPU / RAM / Disk analytics", "Zantro 24 saatlik CPU / RAM / Disk analizini aç",
         "Opening Zantro 24h Analytics", "Zantro 24 Saatlik Analiz açılıyor"},
        {8, Kind::dravinToggleHUD, App::dravin, "Dravin HUD", "Dravin HUD", "rectangle.inset.topright.filled",
         tint::cyan, false, false, "Show or hide the Dravin floating desktop telemetry HUD",
         "Dravin masaüstü yüzen sensör HUD'unu aç/kapat", "Toggled Dravin Floating HUD",
         "Dravin Masaüstü HUD açıldı/kapatıldı"},
        {9, Kind::dravinOpenThermalsPower, App::dravin, "Thermals & Fan", "Sıcaklık & Fan", "thermometer.medium",
         tint::cyan, true, true, "Open Dravin live thermal sensors, fan RPM & power view",
         "Dravin canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç", "Opening Dravin Thermals & Power",
         "Dravin Sıcaklık ve Fan ekranı açılıyor"},
    }};
    return specs;
}

}  // namespace

// Decides first which target apps may appear, then walks the catalog once and turns each surviving
// row into a chip whose title, look and toasts are already settled.
IvraQuickActionsPresentation ivraQuickActionsPresentation(IvraSuiteApp currentApp,
                                                          const std::optional<IvraVirtualMemorySummary>& vmSummary,
                                                          const std::optional<ZantroLiveStatus>& killStatus,
                                                          IvraLanguage language, bool compact,
                                                          const std::function<bool(IvraSuiteApp)>& isAvailable) {
    IvraQuickActionsPresentation out;
    // The current app never gets chips for itself and is not probed. The check for an empty
    // isAvailable comes before the call because calling an empty std::function throws. Storing the
    // three answers below means one probe per app and call, and one consistent answer for the
    // whole strip.
    const auto groupShown = [&](App app) { return app != currentApp && isAvailable && isAvailable(app); };
    const bool pellix = groupShown(App::pellix);
    const bool zantro = groupShown(App::zantro);
    const bool dravin = groupShown(App::dravin);
    out.visible = pellix || zantro || dravin;
    out.showsLabel = !compact;
    out.label = text("Suite Actions", "Suite Hızlı İşlemler", language);
    // Only the compact sizes are set here; the full strip uses the defaults in the struct.
    if (compact) {
        out.rowSpacing = 6;
        out.paddingH = 2;
        out.paddingV = 0;
        out.symbolSize = 9.5;
        out.titleSize = 10;
        out.chipPaddingH = 8;
        out.chipPaddingV = 4;
    }
    // From here on at least one chip will follow: rows 1, 4 and 8 are neither fullOnly nor tied to
    // a frozen count, so each shown group keeps one, and visible never goes with an empty list.
    if (!out.visible) return out;

    // A missing status counts as zero, which hides the thaw chip and leaves the kill chip plain.
    const std::int64_t frozen = vmSummary ? vmSummary->frozenAppCount : 0;
    const std::int64_t problematic = killStatus ? killStatus->problematicCount : 0;
    for (const ChipSpec& spec : chipSpecs()) {
        // Any target other than pellix and zantro falls through to dravin, so a fourth target app
        // would need its own branch here.
        const bool group = spec.target == App::pellix ? pellix : spec.target == App::zantro ? zantro : dravin;
        if (!group || (spec.fullOnly && compact)) continue;
        // The thaw chip carries the count in its title and has nothing to act on at zero, so it is
        // left out.
        if (spec.number == 2 && frozen < 1) continue;
        IvraQuickActionChip chip;
        chip.number = spec.number;
        chip.kind = spec.kind;
        chip.target = spec.target;
        chip.title = text(spec.en, spec.tr, language);
        // Completes the open title: "Thaw Apps (" with 3 frozen apps becomes "Thaw Apps (3)".
        if (spec.number == 2) chip.title += std::to_string(frozen) + ")";
        // Unlike the thaw chip, this one stays at zero, without a count. With 2 problematic apps
        // it reads "Kill Frozen (2)" and is emphasized, which has to be set before the colours
        // below are chosen.
        if (spec.number == 4 && problematic >= 1) {
            chip.title += " (" + std::to_string(problematic) + ")";
            chip.emphasized = true;
        }
        chip.tooltip = text(spec.tipEN, spec.tipTR, language);
        chip.symbol = spec.symbol;
        chip.tint = spec.tint;
        // The route follows from the command kind, not from the catalog row: headless chips are
        // executed and report a result, the others are handed off to the app.
        chip.headless = suitecommand::isHeadlessFeature(spec.kind);
        chip.bringToFront = spec.bringToFront;
        // Both languages are kept, since the toast is worded only after the command returns, in
        // the language passed at that point.
        chip.successEN = spec.toastEN;
        chip.successTR = spec.toastTR;
        chip.fill = spec.tint.withOpacity(chip.emphasized ? 0.3 : 0.14);
        chip.border = spec.tint.withOpacity(chip.emphasized ? 0.65 : 0.32);
        // An emphasized chip has a stronger fill, so its text turns white instead of using the
        // tint.
        chip.content = chip.emphasized ? IvraColor{1, 1, 1, 1} : spec.tint;
        out.chips.push_back(std::move(chip));
    }
    return out;
}

// The order of the checks matters: a summary from the command wins for success and failure alike,
// then the chip's own success text, and only a failure with an empty summary reports the missing
// CLI.
std::optional<std::string> ivraQuickActionExecuteToast(const IvraSuiteCommandResult& result,
                                                       const IvraQuickActionChip& chip, IvraLanguage language,
                                                       bool hasFeedback) {
    if (!hasFeedback) return std::nullopt;
    if (!result.summary.empty()) return result.summary;
    if (result.succeeded) return text(chip.successEN, chip.successTR, language);
    const std::string raw(suiteapp::rawValue(chip.target));
    // The joined strings are temporaries that last until the end of this statement; text() returns
    // its own string, so no view of them escapes.
    return text(raw + " CLI is unavailable", raw + " CLI bulunamadı", language);
}

// There is no feedback flag here, so unlike the execute path this one always yields a text.
std::string ivraQuickActionHandOffToast(bool delivered, const IvraQuickActionChip& chip, IvraLanguage language) {
    if (delivered) return text(chip.successEN, chip.successTR, language);
    const std::string raw(suiteapp::rawValue(chip.target));
    return text(raw + " is not installed", raw + " kurulu değil", language);
}

// ---------------------------------------------------------------- header pill

IvraVirtualMemoryPillPresentation ivraVirtualMemoryPillPresentation(const IvraVirtualMemorySummary& summary,
                                                                    IvraLanguage language) {
    IvraVirtualMemoryPillPresentation out;
    // Swap alone does not count as expansion; it takes a disk pool, a sparse disk or a RAM disk.
    out.expansionActive = summary.activeDiskPoolCount >= 1 || summary.mountedSparseDiskCount > 0 ||
                          summary.mountedRAMDiskCount > 0;
    // Checked from strongest to weakest. An active expansion outranks a warning, so warning
    // pressure with a mounted disk pool shows violet, while critical pressure overrides both.
    if (summary.pressureLevel == "critical") {
        out.color = Tokens::danger;
    } else if (out.expansionActive) {
        out.color = tint::violet;
    } else if (summary.pressureLevel == "warning") {
        out.color = Tokens::warning;
    } else {
        out.color = tint::cyan;
    }
    const std::string prefix = text("VM", "Sanal Bellek", language);
    const std::string badge = summary.compactBadgeText();
    // An empty badge gives "VM ON" in English; otherwise the badge follows a colon.
    out.title = badge.empty() ? prefix + " ON" : prefix + ": " + badge;
    out.symbol = out.expansionActive ? "externaldrive.badge.timemachine" : "memorychip";
    out.tooltip = text("Virtual Memory active — click to open Pellix",
                       "Sanal Bellek aktif — Pellix ile yönetmek için tıklayın", language);
    return out;
}

// ---------------------------------------------------------------- gauge card

IvraGaugeCardPresentation ivraGaugeCardPresentation(const IvraVirtualMemorySummary& s, IvraLanguage language,
                                                    IvraColor accentColor, bool pellixCLIAvailable,
                                                    bool pellixInstalled) {
    IvraGaugeCardPresentation out;
    // Feeds only the colour. The ACTIVE or STANDBY badge comes from the summary's own test on the
    // next line, so the two are decided separately.
    const bool expansion = s.activeDiskPoolCount >= 1 || s.mountedSparseDiskCount >= 1 || s.mountedRAMDiskCount >= 1;
    out.vmActive = s.isAnyVirtualMemoryActive();
    // Unlike the header pill, pressure "warning" does not colour the card.
    if (s.pressureLevel == "critical") {
        out.statusColor = Tokens::danger;
    } else if (expansion) {
        // Expansion comes before swap, so a card with both shows violet; cyan means that swap is
        // in use without any pool or disk.
        out.statusColor = tint::violet;
    } else if (s.swapUsedBytes >= 1) {
        out.statusColor = tint::cyan;
    } else {
        out.statusColor = Tokens::success;
    }
    out.title = text("Virtual Memory & Pellix Pools", "Sanal Bellek & Pellix Havuzları", language);
    out.statusBadge = out.vmActive ? text("ACTIVE", "AÇIK", language) : text("STANDBY", "HAZIR", language);
    out.showsLive = s.isPellixRunning;
    // The derived totals saturate at the int64 limits, so a sibling's absurd figures cannot wrap here.
    const std::int64_t allocated = s.totalVirtualAllocatedBytes();
    // With nothing allocated virtually the badge is absent instead of repeating the physical size.
    if (allocated >= 1) out.effectiveBadge = text("Effective: ", "Efektif: ", language) + fmt(s.totalEffectiveMemoryCapacityBytes());

    // Either the CLI or the app is enough for the offload and thaw buttons, but Disk Lab needs the
    // installed app. With the CLI alone and 2 frozen apps the row is Smart Offload and "Thaw (2)";
    // with neither, the row is empty.
    if (pellixCLIAvailable || pellixInstalled) {
        out.buttons.push_back({IvraGaugeCardAction::smartOffload, text("Smart Offload", "Akıllı RAM Aç", language),
                               "bolt.fill", true});
        if (s.frozenAppCount >= 1) {
            out.buttons.push_back({IvraGaugeCardAction::thaw,
                                   text("Thaw (", "Uyandır (", language) + std::to_string(s.frozenAppCount) + ")",
                                   "sun.max.fill", false});
        }
        if (pellixInstalled) {
            out.buttons.push_back({IvraGaugeCardAction::diskLab, "Disk Lab", "externaldrive.badge.timemachine", false});
        }
    }

    // These percentages serve twice: rounded in the gauge text, and divided by 100 as the
    // fraction. No clamp is applied here, so a reader of the fraction must not assume 0...1.
    const double physicalPercent = s.physicalUsedPercent();
    const double virtualPercent = s.virtualUsedPercent();
    out.gauges.push_back({text("Physical RAM", "Fiziksel RAM", language),
                          fmt(s.physicalUsedBytes) + " / " + fmt(s.physicalTotalBytes) + " (" +
                              std::to_string(ivraRoundedPercent(physicalPercent)) + "%)",
                          physicalPercent / 100, accentColor});
    // Takes the card's status colour, so this gauge changes with the card, while the physical one
    // keeps the caller's accent. The standby text replaces "0 B / 0 B" when nothing is allocated.
    out.gauges.push_back({text("Virtual RAM Area (Swap + Pellix)", "Sanal RAM Alanı (Swap + Pellix)", language),
                          allocated < 1 ? text("0 B (Standby)", "0 B (Boşta)", language)
                                        : fmt(s.totalVirtualUsedBytes()) + " / " + fmt(allocated) + " (" +
                                              std::to_string(ivraRoundedPercent(virtualPercent)) + "%)",
                          virtualPercent / 100, out.statusColor});

    IvraStatTilePresentation swap;
    swap.label = linuxText("macOS Swap", language);
    // Two swap files give "Linux Swap (2)"; with none counted the label stays bare.
    if (s.swapFileCount >= 1) swap.label += " (" + std::to_string(s.swapFileCount) + ")";
    swap.value = fmt(s.swapUsedBytes) + " / " + fmt(s.swapTotalBytes);
    // Percentage and encryption are shown only when there is swap at all; otherwise the detail
    // stays empty and its line is dropped.
    if (s.swapTotalBytes >= 1) {
        swap.detail = std::to_string(ivraRoundedPercent(s.swapUsedPercent())) + "% • " +
                      (s.swapEncrypted ? "AES-XTS" : "Plain");
    }
    swap.tint = s.swapUsedBytes >= 1 ? tint::cyan : Tokens::textSecondary;
    out.tiles.push_back(std::move(swap));

    const std::string off = text("Off", "Kapalı", language);
    // The value sets the space really taken on disk against the virtual size offered, so the first
    // number can be far below the second. The sparse disk tile after it works the same way.
    out.tiles.push_back({text("mmap Disk Pools", "Disk Bellek Havuzu", language),
                         s.activeDiskPoolCount < 1 ? off
                                                   : fmt(s.diskPoolActualDiskBytes) + " / " + fmt(s.diskPoolVirtualBytes),
                         joined(s.diskPoolNames), s.activeDiskPoolCount >= 1 ? tint::violet : Tokens::textMuted});
    out.tiles.push_back({linuxText("Virtual APFS Disk", language),
                         s.mountedSparseDiskCount < 1 ? off
                                                      : fmt(s.sparseDiskActualBytes) + " / " + fmt(s.sparseDiskVirtualBytes),
                         joined(s.sparseDiskNames), s.mountedSparseDiskCount >= 1 ? tint::mint : Tokens::textMuted});
    IvraStatTilePresentation ram;
    ram.label = text("RAM-Disk / Frozen", "RAM-Disk / Donuk", language);
    // This tile has two roles: with a RAM disk mounted it shows the total size, without one it
    // shows the number of frozen apps, such as "3 frozen".
    ram.value = s.mountedRAMDiskCount < 1
                    ? std::to_string(s.frozenAppCount) + " " + text("frozen", "donuk", language)
                    : fmt(s.ramDiskTotalBytes);
    // Reclaimed memory takes precedence over the disk names, even when a RAM disk is mounted, so
    // the names show only while nothing has been reclaimed.
    ram.detail = s.reclaimedFromFrozenBytes >= 1 ? "↓ " + fmt(s.reclaimedFromFrozenBytes) : joined(s.ramDiskNames);
    ram.tint = (s.mountedRAMDiskCount >= 1 || s.frozenAppCount >= 1) ? Tokens::warning : Tokens::textMuted;
    out.tiles.push_back(std::move(ram));
    return out;
}

std::string ivraGaugeCardFeedback(const IvraSuiteCommandResult& result, IvraGaugeCardAction action,
                                  IvraLanguage language) {
    // A failure returns its summary as it is, possibly empty, so callers must be ready for an
    // empty text. The fallbacks below are reached only by a success that reported nothing.
    if (!result.succeeded || !result.summary.empty()) return result.summary;
    if (action == IvraGaugeCardAction::thaw) {
        return text("Thawed all frozen apps via Pellix CLI", "Pellix CLI ile donuk uygulamalar uyandırıldı", language);
    }
    // Every action other than thaw ends up here, so the function suits only Smart Offload and Thaw
    // results.
    return text("Completed Pellix Smart RAM Offload", "Pellix Akıllı RAM Açma tamamlandı", language);
}

}  // namespace ivra::ui::suite
