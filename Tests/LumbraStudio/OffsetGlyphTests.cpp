// Offsets and hexadecimal values read exactly as typed. Inter's contextual
// alternates draw the "x" of "0x1A" between digits as a multiplication sign,
// so "0x100000" would read "0×100000". Every place of the studio that shows an
// offset is drawn into a recorder that keeps each text with the font it was
// drawn in; each text holding an offset is then shaped with that font, and
// every "x" in it must come out as the font's own "x" glyph.

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

#include <functional>

#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "DrawnTextRecorder.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::DrawnText;
using testing::settleAll;
using testing::textsDrawnBy;
using testing::StudioHarness;

/// How many glyphs of `text`, shaped in `font` as a label or painter would, are the face's own "x".
int plainXGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    const QRawFont face = QRawFont::fromFont(font);
    const quint32 x = face.glyphIndexesForString(QStringLiteral("x")).value(0);
    int count = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (run.rawFont().familyName() != face.familyName()) continue;  // a fallback face's glyphs
        for (const quint32 glyph : run.glyphIndexes()) count += glyph == x ? 1 : 0;
    }
    return count;
}

RecoverableFileItem rawCarvedPhoto() {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Carved_0007.jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = "/dev/sdb";
    item.byteOffset = 0x2A000;
    item.byteLength = 3'482'113;
    item.integrity = RescueIntegrity::excellent;
    item.notes = "JPEG header";
    return item;
}

DiscoveredVolumeCandidate candidate(std::uint64_t offset, VolumeDiscoveryStatus status) {
    DiscoveredVolumeCandidate volume;
    volume.id = "ntfs-" + std::to_string(offset);
    volume.fileSystem = "NTFS";
    volume.label = "DATA";
    volume.byteOffset = offset;
    volume.estimatedBytes = 16'777'216;
    volume.status = status;
    return volume;
}

struct Place {
    const char* name;
    std::function<void(RescueStudioViewModel&)> fill;
};

// Each place with a value whose "x" sits between two digits, where the alternate applies.
const std::vector<Place>& places() {
    static const std::vector<Place> table = {
        {"partition chips",
         [](RescueStudioViewModel& model) {
             model.selectedCarveSourcePath = "/dev/sdb";
             model.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{
                 candidate(0x100000, VolumeDiscoveryStatus::activePartition),
                 candidate(0x1100000, VolumeDiscoveryStatus::lostDeleted)};
         }},
        {"partition chip titles",
         [](RescueStudioViewModel& model) {
             // The title holds the label a hunt read from the disk, as the command-line tool prints it.
             model.selectedCarveSourcePath = "/dev/sdb";
             auto mbr = candidate(0, VolumeDiscoveryStatus::activePartition);
             mbr.fileSystem = "MBR";
             mbr.label = "MBR Partition 2 (0x83)";
             auto ext4 = candidate(0, VolumeDiscoveryStatus::lostDeleted);
             ext4.id = "ext4-0";
             ext4.fileSystem = "ext4";
             ext4.label = "cam0x1f 4x4";
             model.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{mbr, ext4};
         }},
        {"drive chip titles",
         [](RescueStudioViewModel& model) {
             tessul::PhysicalDiskInfo disk;
             disk.id = "sdc";
             disk.mediaName = "Cam 4x4 Reader";
             disk.sizeBytes = 64'000'000'000;
             disk.busProtocol = tessul::DiskBusProtocol::usb;
             tessul::DiskVolumeInfo volume;
             volume.id = "sdc1";
             volume.wholeDiskID = "sdc";
             volume.name = "cam0x1f 4x4";
             volume.fileSystem = tessul::DiskFileSystemKind::exFAT;
             volume.totalBytes = 63'000'000'000;
             disk.volumes = {volume};
             model.disks = std::vector<tessul::PhysicalDiskInfo>{disk};
         }},
        {"result rows",
         [](RescueStudioViewModel& model) { model.carvedItems = std::vector<RecoverableFileItem>{rawCarvedPhoto()}; }},
        {"inspector",
         [](RescueStudioViewModel& model) {
             model.carvedItems = std::vector<RecoverableFileItem>{rawCarvedPhoto()};
             model.inspectedItem = rawCarvedPhoto();
         }},
        {"raw-match chips",
         [](RescueStudioViewModel& model) {
             model.selectedCarveSourcePath = "/dev/sdb";
             model.showRawPatternSearch = true;
             model.rawPatternQuery = "invoice";
             RawPatternMatch match;
             match.id = Uuid::random();
             match.matchOffset = 0x1A2B;
             match.sectorOffset = 0x1000;
             match.contextBytes = 4096;
             match.snippetPreview = "invoice 0x2F total";
             model.rawPatternMatches = std::vector<RawPatternMatch>{match};
         }},
        {"drive cards",
         [](RescueStudioViewModel& model) {
             // A label is whatever its owner typed; a model string can carry a revision.
             tessul::PhysicalDiskInfo disk;
             disk.id = "sdb";
             disk.mediaName = "Flash 2x0 Rev 0x10";
             disk.sizeBytes = 32'000'000'000;
             disk.busProtocol = tessul::DiskBusProtocol::usb;
             tessul::DiskVolumeInfo volume;
             volume.id = "sdb1";
             volume.wholeDiskID = "sdb";
             volume.name = "BOOT 0x7C00";
             volume.fileSystem = tessul::DiskFileSystemKind::fat32;
             volume.totalBytes = 31'000'000'000;
             volume.freeBytes = 20'000'000'000;
             disk.volumes = {volume};
             model.disks = std::vector<tessul::PhysicalDiskInfo>{disk};
             model.activeTab = RescueStudioTab::snapshots;
         }},
    };
    return table;
}

TEST(OffsetGlyphs, EveryPlaceThatShowsAnOffsetDrawsItsXAsTyped) {
    const QRegularExpression digitXDigit(QStringLiteral("[0-9]x[0-9A-Fa-f]"));
    for (const Place& place : places()) {
        SCOPED_TRACE(place.name);
        StudioHarness harness;
        MainRescueStudioView view(*harness.model);
        view.resize(1280, 860);
        view.show();
        settleAll(harness);
        harness.model->isLoadingDisks = false;
        harness.model->activeTab = RescueStudioTab::deepCarve;
        place.fill(*harness.model);
        settleAll(harness);

        int offsets = 0;
        for (const DrawnText& drawn : textsDrawnBy(view)) {
            if (!drawn.text.contains(digitXDigit)) continue;
            ++offsets;
            EXPECT_EQ(plainXGlyphs(drawn.text, drawn.font), drawn.text.count(QLatin1Char('x')))
                << '"' << drawn.text.toStdString() << "\" in " << drawn.font.family().toStdString()
                << ": an x drawn as another glyph";
        }
        EXPECT_GT(offsets, 0) << "the place drew no offset";
    }
}

}  // namespace
}  // namespace lumbra::app
