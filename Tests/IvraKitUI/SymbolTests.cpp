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

}  // namespace
}  // namespace ivra::ui
