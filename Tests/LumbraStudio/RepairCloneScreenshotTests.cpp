// Screenshots of the repair lab and the forensic cloner in the studio window,
// in their main states, English and Turkish, for review. Written under
// <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <filesystem>

#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

// Puts the view model by hand into states that would otherwise need real disks and damaged files,
// and takes a picture after each. The instantiation at the end runs each test once per language,
// with a fresh harness and a StudioShot for that language. Within a test the states build on one
// another: a field set for one picture stays set for the next unless it is cleared, so the order
// of assignments and shoot calls matters. The last test also checks that the cloner's question
// opens and closes.
class RepairCloneScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    RepairCloneScreenshots() {
        settleAll(harness);
        harness.model->isLoadingDisks = false;
    }
    void shoot(const std::string& name) { shot.shoot(name); }

    // Must stay above `shot`, whose initializer uses it. Both are ready before the constructor
    // body runs.
    StudioHarness harness;
    StudioShot shot{harness, GetParam()};
};

// The texts are taken by value and moved into the report. Each report gets its own random id, so
// rows made from the same helper remain distinct.
MediaRepairReport report(MediaRepairKind kind, bool succeeded, std::string en, std::string tr,
                         std::vector<std::string> diagnostics) {
    MediaRepairReport value;
    value.id = ivra::Uuid::random();
    value.kind = kind;
    value.succeeded = succeeded;
    value.outputPath = "/home/ada/Repaired/Repaired_clip.mov";
    value.summaryEN = std::move(en);
    value.summaryTR = std::move(tr);
    value.diagnostics = std::move(diagnostics);
    return value;
}

TEST_P(RepairCloneScreenshots, RepairLab) {
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::mediaRepair;
    // Taken before any path or report is set; the next picture adds both.
    shoot("repair-lab-empty");
    model.repairInputPath = std::string("/home/ada/Videos/GOPR0412.MOV");
    model.repairReferencePath = std::string("/home/ada/Videos/GOPR0411.MOV");
    // Three kinds of row: a success with details, a failure with details, and a success without
    // any.
    model.repairReports = std::vector<MediaRepairReport>{
        report(MediaRepairKind::mp4MoovReconstruct, true, "Rebuilt MP4/MOV index from the reference clip.",
               "MP4/MOV dizini referans klipten yeniden kuruldu.",
               {"Reference moov: 2 track(s), 10 sample(s) per chunk.", "Salvaged mdat payload: 1843200 bytes.",
                "Patched chunk offsets by -8 bytes for aligned playback."}),
        report(MediaRepairKind::pdfStructureHeal, false, "PDF could not be healed: no object found.",
               "PDF onarılamadı: nesne bulunamadı.", {"No 'obj' keyword in 14 bytes."}),
        report(MediaRepairKind::jpegHeaderHeal, true, "Healed JPEG header.", "JPEG başlığı onarıldı.", {}),
    };
    shoot("repair-lab-reports");
}

TEST_P(RepairCloneScreenshots, ForensicCloner) {
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::forensicClone;
    shoot("cloner-idle");

    tessul::PhysicalDiskInfo disk;
    disk.id = "sdb";
    disk.mediaName = "SanDisk Ultra";
    disk.sizeBytes = 31'914'983'424;
    disk.busProtocol = tessul::DiskBusProtocol::usb;
    model.disks = std::vector<tessul::PhysicalDiskInfo>{disk};
    model.cloneSourcePath = std::string("/dev/sdb");
    model.cloneDestinationPath = std::string("/home/ada/Images/Lumbra_sdb.img");
    model.isCloning = true;
    ForensicCloneProgress progress;
    progress.totalBytes = 31'914'983'424;
    // About 39 percent of the total. The rescued count is 12,288 bytes lower, which is three
    // blocks of 4 KiB not recovered so far.
    progress.bytesProcessed = 12'400'000'000;
    progress.rescuedBytes = 12'399'987'712;
    progress.throughputBytesPerSec = 84'300'000;
    // Worded as the cloner words its passes: in the process's language.
    progress.passLabel = ivra::ivraText("Pass 1: Fast Sector Copy", "1. Geçiş: Hızlı Sektör Kopyalama");
    model.cloneProgress = progress;
    shoot("cloner-running");

    model.isCloning = false;
    progress.bytesProcessed = progress.totalBytes;
    // 8,192 bytes short of the total, or two blocks of 4 KiB, in step with the two bad ranges in
    // the map below.
    progress.rescuedBytes = progress.totalBytes - 8192;
    progress.passLabel = ivra::ivraText("Pass 2: Fine 4 KiB Bad-Sector Salvage", "2. Geçiş: 4 KiB Bozuk Sektör Kurtarma");
    model.cloneProgress = progress;
    ForensicImageMap map;
    map.sourcePath = "/dev/sdb";
    map.outputImagePath = "/home/ada/Images/Lumbra_sdb.img";
    map.totalBytes = progress.totalBytes;
    map.rescuedBytes = progress.rescuedBytes;
    // Adds two default-constructed ranges; their positions are not filled in.
    map.badRanges.resize(2);
    map.sha256 = "9f2c4e0b7a1d3c5e8f6a0b2d4c6e8a1f3b5d7c9e0a2b4c6d8e0f1a3b5c7d9e1f";
    model.lastForensicMap = map;
    model.lastForensicVerifyMessage = model.text("SHA-256 Verified OK \u2014 image matches forensic chain-of-custody digest.",
                                                 "SHA-256 Doğrulandı \u2014 disk imajı adli bütünlük özetine birebir uyuyor.");
    shoot("cloner-finished");

    // The finished clone's map and verify message are still set, so this state holds them together
    // with the error.
    model.lastActionError = model.text("Permission denied opening /dev/sdb (pkexec was dismissed).",
                                       "/dev/sdb açılırken izin reddedildi (pkexec kapatıldı).");
    model.lastActionRequiresPrivacySettings = true;
    model.isUnlockingRawDevice = true;
    shoot("cloner-error-and-authorization");

    // "Resume from Map…" given the image beside its map: refused by its size, before any of it is read.
    model.isUnlockingRawDevice = false;
    model.lastActionRequiresPrivacySettings = false;
    // Cleared so that an error in the last picture can only come from the refused map.
    model.lastActionError = std::nullopt;
    const std::string image = harness.path("Lumbra_sdb.img");
    // The comma expression first creates the empty file, because resize_file needs an existing
    // one, and then yields its path. 4ULL << 30 is 4,294,967,296 bytes; the suffix keeps the shift
    // in 64 bits. No data is written, so many file systems store it as a sparse file.
    std::filesystem::resize_file((lumbra::testing::writeFile(image, ""), image), 4ULL << 30);
    // The file panel's answer has to be waiting before the call below asks for it.
    harness.panels->answers = {image};
    model.resumeForensicCloneFromMap();
    shoot("cloner-refused-map");
}

TEST_P(RepairCloneScreenshots, DestinationExistsQuestion) {
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::forensicClone;
    model.cloneSourcePath = std::string("/dev/sdb");
    model.cloneDestinationPath = std::string("/home/ada/Images/Lumbra_sdb.img");
    // Setting the pending destination directly brings up the question without starting a clone.
    model.pendingCloneDestination = PendingCloneDestination{"/home/ada/Images/Lumbra_sdb.img", true};
    settleAll(harness);
    // Found by object name as a plain widget and then cast; a missing widget and one of another
    // type both give null, which the next check catches.
    auto* cloner = dynamic_cast<MediaRepairAndCloneView*>(
        shot.window().findChild<QWidget*>(QStringLiteral("forensicClonerView")));
    ASSERT_NE(cloner, nullptr);
    ASSERT_NE(cloner->destinationQuestion(), nullptr);
    testing::writeQuestionScreenshot(shot.window(), *cloner->destinationQuestion(), "cloner-destination-exists-question",
                                     shot.language());
    // Cancelling must take the question away again: after settling, the view has to return null
    // for it.
    model.cancelCloneDestination();
    settleAll(harness);
    EXPECT_EQ(cloner->destinationQuestion(), nullptr);
}

// The returned strings become the suffixes of the test names, so they must be unique and made of
// characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Languages, RepairCloneScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
