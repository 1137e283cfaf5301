// The deep carver's rules as functions of state, checked without a display.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"

using namespace lumbra::app;
using ivra::IvraLanguage;

namespace {

// Either busy flag wins over the folder flag: a folder with carving set reads "Stop", not "Scan
// Folder". The button must stay enabled while busy because the same button ends the run, so each
// row checks enabled as well as the title and the stop flag.
TEST(CarverRunButton, TitleFollowsBusyFolderAndLanguageAndIsNeverDisabled) {
    struct Case {
        bool folder, carving, unlocking;
        IvraLanguage language;
        const char* title;
        bool stop;
    };
    const Case cases[] = {
        {false, false, false, IvraLanguage::en, "Start Deep Carve", false},
        {true, false, false, IvraLanguage::en, "Scan Folder", false},
        {true, true, false, IvraLanguage::en, "Stop", true},
        {false, false, true, IvraLanguage::en, "Stop", true},  // the authorization wait
        {false, false, false, IvraLanguage::tr, "Derin Taramayı Başlat", false},
        {true, false, false, IvraLanguage::tr, "Klasörü Tara", false},
        {false, true, true, IvraLanguage::tr, "Durdur", true},
        {true, false, false, IvraLanguage::de, "Scan Folder", false},  // catalog or English fallback
    };
    for (const auto& c : cases) {
        const auto button = deepCarveRunButton(c.folder, c.carving, c.unlocking, c.language);
        SCOPED_TRACE(c.title);
        // The German title is not compared, since it may come from the catalog or fall back to
        // English. The check below still requires that some title is there.
        if (c.language != IvraLanguage::de) {
            EXPECT_EQ(button.title, c.title);
        }
        EXPECT_FALSE(button.title.empty());
        EXPECT_EQ(button.isStop, c.stop);
        EXPECT_TRUE(button.enabled);
    }
}

// The first expected value is presence, which a blank source or a folder turns off. The second
// turns false while hunting, carving or unlocking, and the third is true for hunting alone. The
// path need not exist: "/no/such/image.img" still gets the button.
TEST(CarverLostPartitionsButton, PresentOnlyForANonEmptyDeviceOrImagePath) {
    struct Case {
        const char* source;
        bool folder, hunting, carving, unlocking;
        LostPartitionsButton expected;
    };
    const Case cases[] = {
        {"", false, false, false, false, {false, true, false}},
        {"   \n", false, false, false, false, {false, true, false}},
        {"/tmp", true, false, false, false, {false, true, false}},
        {"/dev/sdz", false, false, false, false, {true, true, false}},
        {"/no/such/image.img", false, true, false, false, {true, false, true}},
        {"/dev/sdz", false, false, true, false, {true, false, false}},
        {"/dev/sdz", false, false, false, true, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(deepCarveLostPartitionsButton(c.source, c.folder, c.hunting, c.carving, c.unlocking), c.expected);
    }
}

// The view trims as the view model does (all Unicode white space), so both
// agree on what the source is: a no-break space is white space to both.
TEST(CarverTrimmedSource, RemovesOuterWhiteSpaceAndNewlinesOnlyAsTheViewModelDoes) {
    // In the last row the wide spaces at both ends go, but the no-break space between a and b
    // stays, because it can belong to a real file name.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  /dev/sdb \n", "/dev/sdb"},
        {"\t/a b/\r", "/a b/"},
        {"   ", ""},
        {"/dev/sdb\u00A0", "/dev/sdb"},
        {"\u00A0", ""},
        {"\u3000/a\u00A0b/\u2003", "/a\u00A0b/"},
    };
    for (const auto& [source, trimmed] : cases) {
        SCOPED_TRACE(source);
        EXPECT_EQ(deepCarveTrimmedSource(source), trimmed);
        // Ties the two trimmers together, so that a change to one of them alone fails here.
        EXPECT_EQ(deepCarveTrimmedSource(source), trimmedPath(source));
    }
    // A field holding only a no-break space is a blank source: no "Lost Partitions".
    EXPECT_FALSE(deepCarveLostPartitionsButton("\u00A0", false, false, false, false).present);
}

TEST(CarverNotices, ShowWhatTheStateAsksFor) {
    struct Case {
        const char* name;
        DeepCarveNoticeInput input;
        DeepCarveNotices expected;
    };
    // The inputs below are mostly copies of one another with a single field changed, so when two
    // rows expect different notices, that one field is the cause.
    DeepCarveNoticeInput folderBlocked;
    folderBlocked.source = "/home/u/Desktop";
    folderBlocked.sourceIsFolder = true;
    folderBlocked.trashBlockedByFullDiskAccess = true;
    DeepCarveNoticeInput folderPlain = folderBlocked;
    folderPlain.trashBlockedByFullDiskAccess = false;
    DeepCarveNoticeInput session;
    // The trailing space is deliberate: the open session is found only if the source is trimmed
    // before it is compared with the session's path.
    session.source = "/dev/sdb ";
    session.openSessionPath = "/dev/sdb";
    DeepCarveNoticeInput unlockingWithSession = session;
    unlockingWithSession.isUnlockingRawDevice = true;
    DeepCarveNoticeInput deviceError;
    deviceError.source = " /dev/sdb";
    deviceError.hasActionError = true;
    deviceError.actionRequiresPrivacySettings = true;
    // Keeps both error flags and swaps the device path for an image file. The copy-command button
    // must then disappear while the other privacy buttons stay.
    DeepCarveNoticeInput imageError = deviceError;
    imageError.source = "/tmp/disk.img";
    DeepCarveNoticeInput plainError = deviceError;
    plainError.actionRequiresPrivacySettings = false;
    // The source is left empty here, which shows that these two notices do not depend on it.
    DeepCarveNoticeInput partitionsAndProgress;
    partitionsAndProgress.hasPartitions = true;
    partitionsAndProgress.hasProgress = true;

    const Case cases[] = {
        {"nothing", {}, {}},
        {"folder with blocked trash", folderBlocked, {.folderMode = true, .folderTrashRow = true}},
        {"folder without report", folderPlain, {.folderMode = true}},
        {"open session under the trimmed path", session, {.rawSession = true}},
        {"authorization hides the session strip", unlockingWithSession, {.authorization = true}},
        {"device error: three privacy buttons", deviceError,
         {.actionError = true, .privacyButtons = true, .copyTerminalCommand = true}},
        {"image error: two privacy buttons", imageError, {.actionError = true, .privacyButtons = true}},
        {"error without privacy row", plainError, {.actionError = true}},
        {"partitions and progress", partitionsAndProgress, {.partitions = true, .progress = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole set of notices. Flags that a row does not name keep their defaults,
        // so a notice that appears without cause fails as surely as a missing one.
        EXPECT_EQ(deepCarveNotices(c.input), c.expected);
    }
}

// Times under one second give no text, and that test comes before rounding: 0.999 would round to 1
// but stays empty. Otherwise the value is rounded first and split afterwards, so 59.5 becomes 60
// and reads 1m 0s, never 60s. From an hour on the seconds are dropped: 3725 is 1 h 2 min 5 s and
// reads 1h 2m. There is no unit for days, so 90000 reads 25h 0m.
TEST(CarverFormatETA, RoundsAndPicksSecondsMinutesOrHours) {
    struct Case {
        std::optional<double> seconds;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {std::nullopt, "", ""},
        {std::numeric_limits<double>::quiet_NaN(), "", ""},
        {0.6, "", ""},
        {0.999, "", ""},
        {1.0, " · ~1s left", " · ~1 sn kaldı"},
        {59.4, " · ~59s left", " · ~59 sn kaldı"},
        {59.5, " · ~1m 0s left", " · ~1 dk 0 sn kaldı"},
        {60, " · ~1m 0s left", " · ~1 dk 0 sn kaldı"},
        {367, " · ~6m 7s left", " · ~6 dk 7 sn kaldı"},
        {3599.4, " · ~59m 59s left", " · ~59 dk 59 sn kaldı"},
        {3600, " · ~1h 0m left", " · ~1 sa 0 dk kaldı"},
        {3725, " · ~1h 2m left", " · ~1 sa 2 dk kaldı"},
        {90000, " · ~25h 0m left", " · ~25 sa 0 dk kaldı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.en);
        EXPECT_EQ(formatETA(c.seconds, IvraLanguage::en), c.en);
        EXPECT_EQ(formatETA(c.seconds, IvraLanguage::tr), c.tr);
    }
}

// Sizes and rates use decimal units: 1,200,000,000 bytes read 1.20 GB and 85,300,000 bytes per
// second read 85.3 MB/s. The remaining time brings its own separator, so leaving it out leaves no
// dangling dot at the end.
TEST(CarverStatisticsLine, ComposesSizesRateHitsAndTheRemainingTime) {
    EXPECT_EQ(deepCarveStatisticsLine(1'200'000'000, 32'000'000'000, 85'300'000, 17, 361.0, IvraLanguage::en),
              "1.20 GB / 32.00 GB · 85.3 MB/s · 17 hits · ~6m 1s left");
    // No singular form; a stalled scan has no remaining time; an empty source reads 0 B / 0 B.
    EXPECT_EQ(deepCarveStatisticsLine(0, 0, 0, 1, std::nullopt, IvraLanguage::en), "0 B / 0 B · 0 B/s · 1 hits");
    EXPECT_EQ(deepCarveStatisticsLine(0, 0, 0, 1, std::nullopt, IvraLanguage::tr), "0 B / 0 B · 0 B/s · 1 bulgu");
}

// With fewer cells than points each cell gets its own bar. The pitch is 300 / 128 = 2.34375, and
// the bar is 0.8 narrower, 1.54375, which leaves a gap before the next one.
TEST(CarverHeatmap, BarGeometryFor128CellsAndNone) {
    using lumbra::SectorCellState;
    // The pitch is the width divided by the cell count, which has no value for zero cells, so an
    // empty map must give an empty list.
    EXPECT_TRUE(sectorHeatmapBars({}, 300, 22).empty());

    std::vector<SectorCellState> cells(128, SectorCellState::scannedData);
    cells[5] = SectorCellState::hitFound;
    const auto coarse = sectorHeatmapBars(cells, 300, 22);
    ASSERT_EQ(coarse.size(), 128u);
    EXPECT_DOUBLE_EQ(coarse[1].rect.x(), 2.34375);
    EXPECT_DOUBLE_EQ(coarse[127].rect.x(), 2.34375 * 127);
    for (const auto& bar : coarse) {
        EXPECT_DOUBLE_EQ(bar.rect.width(), 1.54375);
        EXPECT_DOUBLE_EQ(bar.rect.y(), 0);
        EXPECT_DOUBLE_EQ(bar.rect.height(), 22);
    }
    // The gap comes from sums of rounded floating-point values, so it is compared with a small
    // tolerance rather than exactly.
    EXPECT_NEAR(coarse[1].rect.x() - coarse[0].rect.right(), 0.8, 1e-9);
    // A bar carries its state as the enum's plain number, here 3 for a hit and 2 for scanned data.
    EXPECT_EQ(coarse[5].state, 3);
    EXPECT_EQ(coarse[6].state, 2);
}

// With more cells than points of width the map draws a bar per point column,
// so its cost follows the width; the column keeps the most telling state.
TEST(CarverHeatmap, MoreCellsThanPointsDrawOneBarPerColumnKeepingWhatMatters) {
    using lumbra::SectorCellState;
    struct Case {
        const char* what;
        std::size_t cellCount;
        qreal width;
        std::size_t markedCell;
        SectorCellState mark;
        std::size_t expectedColumn;
    };
    // The expected column is the cell index times the number of columns, divided by the cell count
    // and rounded down. For example 500 × 300 / 1000 = 150, and 4999 × 250 / 5000 = 249.95 gives
    // 249, so the last cell still falls in the last column.
    const Case cases[] = {
        {"1,000 cells in 300 points, a bad sector mid-way", 1000, 300, 500, SectorCellState::badSector, 150},
        {"2,000,000 cells in 800 points, a hit in the last cell", 2'000'000, 800, 1'999'999, SectorCellState::hitFound, 799},
        {"301 cells in 300 points, a hit in the first cell", 301, 300, 0, SectorCellState::hitFound, 0},
        {"a fractional width, a bad sector in the last cell", 5000, 250.6, 4999, SectorCellState::badSector, 249},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty cells follow the marked one in its column: painted in order they would cover it.
        std::vector<SectorCellState> cells(c.cellCount, SectorCellState::empty);
        cells[c.markedCell] = c.mark;
        const auto bars = sectorHeatmapBars(cells, c.width, 22);
        // A fractional width is cut to whole columns: 250.6 points give 250 bars and no narrow bar
        // at the edge.
        const auto columns = static_cast<std::size_t>(c.width);
        // Stops the test on a wrong count, because the loop below indexes the bars up to this
        // number.
        ASSERT_EQ(bars.size(), columns);
        for (std::size_t column = 0; column < columns; ++column) {
            EXPECT_DOUBLE_EQ(bars[column].rect.x(), static_cast<qreal>(column));
            EXPECT_DOUBLE_EQ(bars[column].rect.width(), 1.0);
            EXPECT_DOUBLE_EQ(bars[column].rect.height(), 22);
            // The number 1 is the state of an empty cell. The marked column must keep its mark
            // although several cells can share it, and the mark must not spill into the columns
            // beside it.
            const int expected = column == c.expectedColumn ? static_cast<int>(c.mark) : 1;
            EXPECT_EQ(bars[column].state, expected) << "column " << column;
        }
    }
}

// States 7 and 255 get the colour of state 4, so a number beyond the known states shows as an
// alarm instead of vanishing.
TEST(CarverHeatmap, ColourOfEachStateAndEveryStateBeyondTheLast) {
    struct Case {
        int state;
        int r, g, b;
        double alpha;
    };
    const Case cases[] = {
        {0, 255, 255, 255, 0.08}, {1, 255, 255, 255, 0.16}, {2, 92, 196, 255, 0.55},
        {3, 62, 230, 168, 1.0},   {4, 255, 100, 124, 1.0},  {7, 255, 100, 124, 1.0},
        {255, 255, 100, 124, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const QColor colour = sectorCellColor(c.state);
        EXPECT_EQ(colour.red(), c.r);
        EXPECT_EQ(colour.green(), c.g);
        EXPECT_EQ(colour.blue(), c.b);
        // The tolerance leaves room for alpha kept in 8 bits: 0.08 × 255 = 20.4 is stored as 20,
        // which reads back as about 0.078.
        EXPECT_NEAR(colour.alphaF(), c.alpha, 0.005);
    }
}

TEST(CarverPartitions, OffsetIsUpperCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(partitionOffsetText(0), "0x0");
    EXPECT_EQ(partitionOffsetText(1 << 20), "0x100000");
    // This offset is larger than a signed 32-bit integer can hold, so narrowing it on the way
    // would show up here.
    EXPECT_EQ(partitionOffsetText(0xABCDEF00ull), "0xABCDEF00");
}

// Takes ids without the "/dev/" prefix, because the chips put it in front themselves: "sdb1"
// becomes "/dev/sdb1".
tessul::DiskVolumeInfo volume(std::string id, std::string disk, std::string name, tessul::DiskFileSystemKind kind,
                              std::int64_t bytes) {
    tessul::DiskVolumeInfo info;
    info.id = std::move(id);
    info.wholeDiskID = std::move(disk);
    info.name = std::move(name);
    info.fileSystem = kind;
    info.totalBytes = bytes;
    return info;
}

// Chips come in the order of the disks, each disk followed by its volumes: index 0 is the stick, 1
// to 3 are its volumes and 4 is the reader without volumes. The checks below rely on these
// positions.
TEST(CarverDriveChips, ADiskChipThenOneChipPerVolumeMarkedSelectedAndUnlocked) {
    tessul::PhysicalDiskInfo stick;
    stick.id = "sdb";
    // The outer spaces must not reach the chip's title.
    stick.mediaName = "  SanStick Ultra ";
    stick.sizeBytes = 32'000'000'000;
    stick.busProtocol = tessul::DiskBusProtocol::usb;
    stick.volumes = {volume("sdb1", "sdb", "PHOTOS", tessul::DiskFileSystemKind::exFAT, 16'000'000'000),
                     volume("sdb2", "sdb", "BACKUP", tessul::DiskFileSystemKind::ntfs, 8'000'000'000),
                     volume("sdb3", "sdb", "", tessul::DiskFileSystemKind::linuxExt, 4'000'000'000)};
    tessul::PhysicalDiskInfo bare;
    bare.id = "sdc";
    // No media name is set for this disk, so its title has to come from the device model.
    bare.deviceModel = "Card Reader";
    bare.sizeBytes = 2'000'000'000;
    bare.busProtocol = tessul::DiskBusProtocol::usb;

    // The selected path names a volume, which must mark that volume's chip and not the chip of the
    // disk that holds it. The unlocked path names the second disk.
    const auto chips = connectedDriveChips({stick, bare}, "/dev/sdb2", {"/dev/sdc"});
    ASSERT_EQ(chips.size(), 5u);
    EXPECT_EQ(chips[0].title, "SanStick Ultra");
    EXPECT_EQ(chips[0].subtitle, "/dev/sdb · 32.00 GB");
    EXPECT_EQ(chips[0].badge, "USB");
    // A missing volume id is what tells a disk's chip from a volume's. The badge differs too: a
    // disk shows its bus, a volume its file system.
    EXPECT_FALSE(chips[0].volumeID.has_value());
    EXPECT_EQ(chips[1].title, "PHOTOS");
    EXPECT_EQ(chips[1].path, "/dev/sdb1");
    EXPECT_EQ(chips[1].subtitle, "/dev/sdb1 · ExFAT · 16.00 GB");
    EXPECT_EQ(chips[1].badge, "ExFAT");
    EXPECT_EQ(chips[1].diskID, "sdb");
    EXPECT_EQ(chips[2].volumeID, "sdb2");
    EXPECT_EQ(chips[3].title, "");  // an unnamed volume keeps its empty name
    EXPECT_EQ(chips[4].title, "Card Reader");
    EXPECT_EQ(chips[4].path, "/dev/sdc");
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_EQ(chips[i].selected, i == 2) << i;
        EXPECT_EQ(chips[i].unlocked, i == 4) << i;
    }
    // Selection is an exact comparison: a trailing space selects nothing.
    for (const auto& chip : connectedDriveChips({stick}, "/dev/sdb2 ", {})) EXPECT_FALSE(chip.selected);
    EXPECT_TRUE(connectedDriveChips({}, "", {}).empty());
}

}  // namespace
