// Gallery states of the suite status widgets, on a fake command port: every
// sibling counts as installed with its tool, and commands answer at once.

#include <QHBoxLayout>

#include <future>

#include "Gallery/GalleryRegistry.hpp"
#include "IvraKit/UI/Suite/IvraSuiteWidgets.hpp"

namespace ivra::gallery {
namespace {

using namespace ivra::ui::suite;
using App = IvraSuiteApp;

// Builds sample states for four suite widgets and adds them to the gallery's list during static
// initialization. Small factories wrap the sample data in closures that create a widget only when
// the gallery asks for one, so no QWidget is made before a QApplication exists. Names that would
// come from outside pass through outside() inside those closures, because the form it applies can
// change between builds. Widgets that take a command port get one whose functions return fixed
// answers and start nothing.
IvraSuiteCommandPort galleryPort(bool siblingsPresent = true) {
    IvraSuiteCommandPort port;
    port.execute = [](IvraSuiteCommandKind, App, App, double) {
        // The value is set before the future is handed out, so a caller that waits on it returns
        // at once, and the result outlives the local promise.
        std::promise<IvraSuiteCommandResult> promise;
        IvraSuiteCommandResult result;
        result.succeeded = true;
        promise.set_value(result);
        return promise.get_future();
    };
    port.send = [](IvraSuiteCommandKind, App, App, bool, bool) { return true; };
    // The flag is captured by value because the port outlives this call. Both questions get the
    // same answer, so no state shows a tool without its app or the reverse.
    port.isCLIAvailable = [siblingsPresent](App) { return siblingsPresent; };
    port.isInstalled = [siblingsPresent](App) { return siblingsPresent; };
    port.launch = [](App) { return true; };
    return port;
}

// The two flags are independent here; callers pass exactly one as true. `completed` alone picks
// the texts.
PellixOffloadLiveProgress progress(bool running, bool completed, std::int64_t step, double fraction,
                                   std::string pressure) {
    PellixOffloadLiveProgress p;
    p.isRunning = running;
    p.isCompletedSummary = completed;
    p.stepIndex = step;
    p.totalSteps = 4;
    // Passed on unclamped, so the "overflow" state really hands the banner 1.5, that is 150
    // percent.
    p.fractionCompleted = fraction;
    p.phaseTitleEN = completed ? "Offload complete" : "Freezing idle apps";
    p.phaseTitleTR = completed ? "Boşaltma tamamlandı" : "Pasif uygulamalar donduruluyor";
    p.detailEN = completed ? "Reclaimed 3.10 GB from 4 apps" : "Freezing Mail, Photos and 2 more idle apps";
    p.detailTR = completed ? "4 uygulamadan 3.10 GB geri kazanıldı" : "Posta, Fotoğraflar ve 2 pasif uygulama donduruluyor";
    // The byte counts are fixed and do not follow `fraction`: 1.5 of 4 billion is 0.375, while
    // "running" passes 0.42.
    p.allocatedBytes = 1'500'000'000;
    p.targetBytes = 4'000'000'000;
    p.livePressure = std::move(pressure);
    return p;
}

GalleryState banner(std::string name, PellixOffloadLiveProgress p, bool compact) {
    // No width is given, so banners are laid out at GalleryState's default of 640.
    return {std::move(name), [p, compact](IvraLanguage language) -> QWidget* {
                // Captures are const in a non-mutable lambda, so the texts are rewritten on a
                // copy. The stored sample stays as it was, and the next build starts from plain
                // text again instead of marking it up twice.
                PellixOffloadLiveProgress sent = p;
                sent.detailEN = outside(sent.detailEN);
                sent.detailTR = outside(sent.detailTR);
                return new IvraOffloadProgressBanner(sent, language, compact, [] {}, [] {});
            }};
}

const GalleryRegistration bannerViews(GalleryView{
    "IvraOffloadProgressBanner",
    {
        banner("running", progress(true, false, 2, 0.42, "normal"), false),
        banner("critical", progress(true, false, 3, 0.66, "critical"), false),
        banner("completed", progress(false, true, 4, 1.0, "normal"), false),
        banner("compact", progress(true, false, 1, 0.125, "warning"), true),
        banner("overflow", progress(true, false, 4, 1.5, "normal"), false),
    },
});

// Only the two counts are filled in; the remaining members of both records keep their defaults.
// The closure copies its arguments, since it runs long after this call has returned.
GalleryState strip(std::string name, App host, bool compact, std::int64_t frozen, std::int64_t problematic, int width) {
    return {std::move(name),
            [=](IvraLanguage language) -> QWidget* {
                IvraVirtualMemorySummary summary;
                summary.frozenAppCount = frozen;
                ZantroLiveStatus status;
                status.problematicCount = problematic;
                return new IvraSuiteQuickActionsStrip(host, summary, status, language, compact, [](const std::string&) {},
                                                      galleryPort());
            },
            width};
}

const GalleryRegistration stripViews(GalleryView{
    "IvraSuiteQuickActionsStrip",
    {
        strip("full", App::lumbra, false, 3, 2, 1400),
        strip("calm", App::lumbra, false, 0, 0, 1200),
        strip("compact", App::lumbra, true, 3, 0, 900),
        strip("hosted-by-pellix", App::pellix, false, 0, 1, 1000),
    },
});

/// The names a sibling reports for its pools and disks, as the markup sweep wants them.
IvraVirtualMemorySummary outsideNames(IvraVirtualMemorySummary s) {
    // Iterates over pointers so that the lists inside `s` are changed in place. `s` is itself a
    // by-value copy, so the caller's summary keeps its plain names.
    for (auto* names : {&s.diskPoolNames, &s.sparseDiskNames, &s.ramDiskNames})
        for (auto& name : *names) name = outside(name);
    return s;
}

// 17'179'869'184 is 16 GiB, of which about 72 percent is used; swap is about 70 percent of 2 GiB.
// criticalSummary() starts from these values, so a change here shows up there too.
IvraVirtualMemorySummary exampleSummary() {
    IvraVirtualMemorySummary s;
    s.physicalTotalBytes = 17'179'869'184;
    s.physicalUsedBytes = 12'345'678'901;
    s.swapTotalBytes = 2'147'483'648;
    s.swapUsedBytes = 1'500'000'000;
    s.swapFileCount = 1;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 8'000'000'000;
    s.diskPoolActualDiskBytes = 3'000'000'000;
    s.diskPoolNames = {"pellix-pool-1"};
    s.pressureLevel = "normal";
    s.isPellixRunning = true;
    return s;
}

// Sets memory and pressure only, about 35 percent of 16 GiB used. swapOnlySummary() adds its swap
// figures on top, so a pool or frozen app added here would break the meaning of that state.
IvraVirtualMemorySummary idleSummary() {
    IvraVirtualMemorySummary s;
    s.physicalTotalBytes = 17'179'869'184;
    s.physicalUsedBytes = 6'000'000'000;
    s.pressureLevel = "normal";
    return s;
}

// Overrides part of the example: memory rises to about 98 percent, while the swap sizes, the pool
// byte counts and isPellixRunning carry over unchanged.
IvraVirtualMemorySummary criticalSummary() {
    IvraVirtualMemorySummary s = exampleSummary();
    s.pressureLevel = "critical";
    s.physicalUsedBytes = 16'900'000'000;
    s.activeDiskPoolCount = 2;
    s.diskPoolNames = {"pellix-pool-1", "pellix-pool-2", "pellix-scratch-pool-for-video-exports"};
    s.mountedSparseDiskCount = 1;
    s.sparseDiskVirtualBytes = 20'000'000'000;
    s.sparseDiskActualBytes = 1'200'000'000;
    s.sparseDiskNames = {"PellixVirtualRAM"};
    s.frozenAppCount = 3;
    s.reclaimedFromFrozenBytes = 2'500'000'000;
    s.swapFileCount = 3;
    s.swapEncrypted = true;
    return s;
}

IvraVirtualMemorySummary swapOnlySummary(std::string pressure) {
    IvraVirtualMemorySummary s = idleSummary();
    s.swapTotalBytes = 2'147'483'648;
    s.swapUsedBytes = 1'500'000'000;
    s.pressureLevel = std::move(pressure);
    return s;
}

GalleryState pill(std::string name, IvraVirtualMemorySummary s) {
    return {std::move(name),
            [s](IvraLanguage language) -> QWidget* {
                // The trailing stretch takes the spare width of the 420, so the pill is not pulled
                // across the whole row. The holder has no parent yet; the layout it is added to
                // later gives it one, which then deletes it.
                auto* holder = new QWidget();
                auto* row = new QHBoxLayout(holder);
                row->setContentsMargins(0, 0, 0, 0);
                row->addWidget(new IvraVirtualMemoryHeaderPill(outsideNames(s), language, [] {}, galleryPort()));
                row->addStretch(1);
                return holder;
            },
            420};
}

// "idle" passes a default-constructed summary here, with no memory total set, unlike the card's
// "idle", which uses idleSummary().
const GalleryRegistration pillViews(GalleryView{
    "IvraVirtualMemoryHeaderPill",
    {
        pill("pools", exampleSummary()),
        pill("critical", criticalSummary()),
        pill("swap-warning", swapOnlySummary("warning")),
        pill("idle", IvraVirtualMemorySummary{}),
    },
});

GalleryState card(std::string name, IvraVirtualMemorySummary s, int width, bool siblingsPresent = true) {
    return {std::move(name),
            [s, siblingsPresent](IvraLanguage language) -> QWidget* {
                return new IvraVirtualMemoryGaugeCard(outsideNames(s), language, IvraGlassTokens::accentCyan, App::lumbra,
                                                      [](const std::string&) {}, galleryPort(siblingsPresent));
            },
            width};
}

// "idle" is the one state whose port reports the siblings as absent. "narrow" repeats the critical
// data at 380 instead of 720, which puts the longest pool name under the tightest width.
const GalleryRegistration cardViews(GalleryView{
    "IvraVirtualMemoryGaugeCard",
    {
        card("example", exampleSummary(), 720),
        card("critical", criticalSummary(), 720),
        card("idle", idleSummary(), 720, false),
        card("narrow", criticalSummary(), 380),
    },
});

}  // namespace
}  // namespace ivra::gallery
