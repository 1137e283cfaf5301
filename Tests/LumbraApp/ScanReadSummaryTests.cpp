// What the end of a deep scan tells of the source it could not read: a
// warning with the unreadable bytes, an error when the source ended early,
// and in both cases the items found stay listed.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LumbraApp/StudioHarness.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;

RecoverableFileItem foundItem(int index, const std::string& source) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Found_" + std::to_string(index) + ".png";
    item.fileExtension = "png";
    item.category = RescueFileCategory::photo;
    item.sourcePath = source;
    item.byteOffset = 4096U * static_cast<std::uint64_t>(index + 1);
    item.byteLength = 1000;
    return item;
}

// A deep-scan stand-in that finds `count` items and reports `read`; with
// `cancel` it is stopped by the user after its last item.
StudioEnvironment::DeepScanRunner scanReporting(int count, SourceReadSummary read, RescueStudioViewModel** cancel) {
    return [=](const DeepScanPipeline::Options& options, const DeepScanPipeline::ShouldCancel&,
               const DeepScanPipeline::OnItemFound& found, const DeepScanPipeline::OnProgress&) {
        DeepScanPipeline::Result result;
        for (int index = 0; index < count; ++index) {
            result.items.push_back(foundItem(index, options.sourcePath));
            found(result.items.back());
        }
        if (cancel) (*cancel)->cancelActiveWork();
        result.readSummary = read;
        return result;
    };
}

struct ScanEnd {
    std::string toast;
    bool toastIsError = false;
    std::optional<std::string> lastActionError;
    std::vector<std::string> listed;
    std::size_t selected = 0;
    bool carving = true;
};

ScanEnd scanWith(ivra::IvraLanguage language, int count, SourceReadSummary read, bool cancelled) {
    RescueStudioViewModel* model = nullptr;
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.language = language;
        environment.deepScan = scanReporting(count, read, cancelled ? &model : nullptr);
    });
    model = studio.model.get();
    const std::string image = studio.path("tmp/card.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model->selectCarveDevice(image);
    model->startDeepCarveScan();
    studio.settle();
    ScanEnd end;
    end.toast = studio.toast();
    end.toastIsError = model->toastIsError.get();
    end.lastActionError = model->lastActionError.get();
    for (const auto& item : model->carvedItems.get()) end.listed.push_back(item.displayName);
    end.selected = model->selectedCarveIDs->size();
    end.carving = model->isCarving.get();
    return end;
}

SourceReadSummary unreadable(std::uint64_t bytes) {
    SourceReadSummary read;
    read.bytesUnreadable = bytes;
    read.sourceBytesAtStart = 67'108'864;
    return read;
}

SourceReadSummary endedEarly(std::uint64_t now, std::uint64_t before, std::uint64_t bytesUnreadable = 0) {
    SourceReadSummary read;
    read.bytesUnreadable = bytesUnreadable;
    read.sourceBytesAtStart = before;
    read.sourceBytesNow = now;
    return read;
}

TEST(StudioScanReadSummary, UnreadableBytesEndTheScanWithAWarningThatCountsThem) {
    // The warning is the toast's non-success form; nothing is left in the
    // error notice, since every byte that could be read was scanned.
    struct Case {
        ivra::IvraLanguage language;
        SourceReadSummary read;
        bool cancelled;
        std::string toast;
        bool warning;
    };
    const std::vector<Case> cases = {
        {ivra::IvraLanguage::en, unreadable(0), false, "Scan complete: 3 recoverable files found.", false},
        {ivra::IvraLanguage::en, unreadable(4096), false,
         "Scan complete: 3 recoverable files found. 4096 bytes (4.1 KB) of the source could not be read.", true},
        {ivra::IvraLanguage::tr, unreadable(4096), false,
         "Tarama tamamlandı: 3 kurtarılabilir dosya bulundu. Kaynağın 4096 baytı (4.1 KB) okunamadı.", true},
        {ivra::IvraLanguage::en, unreadable(65'536), true,
         "Scan stopped: kept 3 discovered file(s). 65536 bytes (65.5 KB) of the source could not be read.", true},
        {ivra::IvraLanguage::tr, unreadable(65'536), true,
         "Tarama durduruldu: bulunan 3 dosya listede korundu. Kaynağın 65536 baytı (65.5 KB) okunamadı.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        const ScanEnd end = scanWith(c.language, 3, c.read, c.cancelled);
        EXPECT_EQ(end.toast, c.toast);
        EXPECT_EQ(end.toastIsError, c.warning);
        EXPECT_EQ(end.lastActionError, std::nullopt);
        EXPECT_EQ(end.listed, (std::vector<std::string>{"Found_0.png", "Found_1.png", "Found_2.png"}));
        EXPECT_EQ(end.selected, 3u);
        EXPECT_FALSE(end.carving);
    }
}

TEST(StudioScanReadSummary, ASourceThatEndedEarlyIsAnErrorAndTheFoundItemsStayListed) {
    struct Case {
        ivra::IvraLanguage language;
        SourceReadSummary read;
        std::string toast;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {ivra::IvraLanguage::en, endedEarly(104'857'600, 209'715'200),
         "The source ended early: the source is now 104857600 bytes; it was 209715200. "
         "Kept 2 discovered file(s).",
         "The source ended early: the source is now 104857600 bytes; it was 209715200."},
        {ivra::IvraLanguage::tr, endedEarly(104'857'600, 209'715'200),
         "Kaynak erken bitti: kaynak şimdi 104857600 bayt; önceden 209715200 bayttı. "
         "Bulunan 2 dosya listede korundu.",
         "Kaynak erken bitti: kaynak şimdi 104857600 bayt; önceden 209715200 bayttı."},
        // Bad blocks met before the end was noticed are still counted.
        {ivra::IvraLanguage::en, endedEarly(0, 8192, 4096),
         "The source ended early: the source is now 0 bytes; it was 8192. Kept 2 discovered file(s). "
         "4096 bytes (4.1 KB) of the source could not be read.",
         "The source ended early: the source is now 0 bytes; it was 8192."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        const ScanEnd end = scanWith(c.language, 2, c.read, false);
        EXPECT_EQ(end.toast, c.toast);
        EXPECT_TRUE(end.toastIsError);
        EXPECT_EQ(end.lastActionError, c.notice);
        EXPECT_EQ(end.listed, (std::vector<std::string>{"Found_0.png", "Found_1.png"}));
        EXPECT_EQ(end.selected, 2u);
        EXPECT_FALSE(end.carving);
    }
}

// Shrinks the scanned image at the carver's first progress report, as a card
// pulled half-way or an image re-made under the running scan would.
class ShrinkingTileSink final : public LiveTileSink {
public:
    ShrinkingTileSink(std::string image, std::uintmax_t shrinkTo) : image_(std::move(image)), shrinkTo_(shrinkTo) {}
    void publish(const ScanLiveTile&) override {
        if (!shrunk_.exchange(true)) std::filesystem::resize_file(image_, shrinkTo_);
    }
    void clear() override {}

private:
    std::string image_;
    std::uintmax_t shrinkTo_;
    std::atomic<bool> shrunk_ = false;
};

TEST(StudioScanReadSummary, TheDesktopScanTellsOfASourceThatShrankUnderIt) {
    // The real scan: the demo card's files lie in its first window, read
    // before the image is cut from 16 MiB to 6 MiB.
    constexpr std::uintmax_t before = 16U << 20;
    constexpr std::uintmax_t after = 6U << 20;
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("card.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    std::filesystem::resize_file(image, before);
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.liveTiles = std::make_shared<ShrinkingTileSink>(image, after);
    });
    auto& model = *studio.model;
    model.selectCarveDevice(image);
    model.startDeepCarveScan();
    studio.settle();

    ASSERT_EQ(std::filesystem::file_size(image), after);
    EXPECT_TRUE(model.toastIsError.get());
    const std::string notice = "The source ended early: the source is now " + std::to_string(after) +
                               " bytes; it was " + std::to_string(before) + ".";
    EXPECT_EQ(model.lastActionError.get(), notice);
    ASSERT_FALSE(model.carvedItems->empty());
    EXPECT_EQ(studio.toast(),
              notice + " Kept " + std::to_string(model.carvedItems->size()) + " discovered file(s).");
}

}  // namespace
}  // namespace lumbra::app
