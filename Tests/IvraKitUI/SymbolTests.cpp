// The symbol table: every name maps to an installed icon or a drawn one, and
// icons take the colour they are given.

#include <gtest/gtest.h>

#include <QPainter>

#include <set>
#include <string>

#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "UiTestSupport.hpp"

namespace ivra::ui {
namespace {

TEST(IvraSymbols, EveryEntryResolvesToAnIcon) {
    std::set<std::string_view> names;
    std::string_view previous;
    for (const IvraSymbolEntry& entry : ivraSymbolTable()) {
        EXPECT_LT(previous, entry.symbolName);  // sorted, no duplicates
        previous = entry.symbolName;
        names.insert(entry.symbolName);
        if (entry.drawn == IvraDrawnSymbol::none) {
            EXPECT_TRUE(ivraSymbolFile(entry.symbolName).has_value()) << entry.symbolName << " → " << entry.themeFile;
        }
    }
    for (const char* used : {"globe", "checkmark", "lock.shield.fill", "checkmark.circle.fill", "exclamationmark.triangle.fill",
                             "externaldrive.badge.timemachine", "chevron.down", "xmark", "sparkles", "key.fill",
                             "desktopcomputer", "scope", "checkmark.seal.fill", "info.circle", "checkmark.shield.fill",
                             "xmark.circle.fill", "magnifyingglass", "arrow.uturn.backward.circle.fill",
                             "menubar.dock.rectangle", "externaldrive.fill.badge.checkmark"}) {
        EXPECT_TRUE(names.contains(used)) << used;
    }
    // A crosshair of its own, not the magnifying glass standing in for it.
    EXPECT_NE(ivraSymbolEntry("scope")->themeFile, ivraSymbolEntry("magnifyingglass")->themeFile);
    EXPECT_FALSE(ivraSymbolEntry("no.such.symbol").has_value());
}

TEST(IvraSymbols, IconsAreTintedAndUnknownNamesGetAPlaceholder) {
    const QColor warning(0xFF, 0xB8, 0x4D);
    QImage sheet(10 * 40, 40, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x1D, 0x13, 0x3B));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    int column = 0;
    for (const char* name : {"exclamationmark.triangle.fill", "checkmark.circle.fill", "globe", "checkmark", "xmark",
                             "lock.shield.fill", "waveform.path.ecg", "folder", "chevron.down", "no.such.symbol"}) {
        ivraPaintSymbol(painter, name, QRectF(column * 40 + 8, 8, 24, 24), warning);
        ++column;
    }
    painter.end();
    sheet.save(testing::renderedPath(QStringLiteral("symbols.png")));

    for (const char* name : {"exclamationmark.triangle.fill", "globe", "checkmark", "no.such.symbol"}) {
        const QImage icon = ivraSymbolImage(name, QSize(16, 16), warning, 2);
        ASSERT_EQ(icon.size(), QSize(32, 32)) << name;
        int covered = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QColor seen = icon.pixelColor(x, y);
                if (seen.alpha() == 0) continue;
                ++covered;
                if (seen.alpha() == 255) {
                    EXPECT_EQ(seen.rgb(), warning.rgb()) << name;
                }
            }
        }
        EXPECT_GT(covered, 20) << name;
    }
}

// The download shortcuts show an arrow in a circle; a bare chevron (the theme's
// "go-down") reads as a drop-down. Points in the symbols' 16-unit box.
TEST(IvraSymbols, TheDownloadArrowIsAnArrowInACircle) {
    struct Probe {
        const char* symbol;
        const char* where;
        QPointF point;
        bool inked;
    };
    const Probe probes[] = {
        {"arrow.down.circle", "ring, left", {1.9, 8}, true},
        {"arrow.down.circle", "ring, top", {8, 1.9}, true},
        {"arrow.down.circle", "shaft", {8, 6}, true},
        {"arrow.down.circle", "inside the ring, off the arrow", {4.6, 11.6}, false},
        {"arrow.down.circle.fill", "disc, left", {2.2, 8}, true},
        {"arrow.down.circle.fill", "disc, off the arrow", {4.6, 11.6}, true},
        {"arrow.down.circle.fill", "shaft cut out of the disc", {8, 6}, false},
    };
    const QColor ink(0xFF, 0xB8, 0x4D);
    for (const Probe& probe : probes) {
        SCOPED_TRACE(std::string(probe.symbol) + ": " + probe.where);
        const QImage icon = ivraSymbolImage(probe.symbol, QSize(32, 32), ink, 1);
        const QPoint pixel = (probe.point * 2).toPoint();
        const int alpha = icon.pixelColor(pixel).alpha();
        if (probe.inked) EXPECT_GT(alpha, 128);
        else EXPECT_LT(alpha, 40);
    }
}

}  // namespace
}  // namespace ivra::ui
