#pragma once
// What the in-app full preview of a found item shows: the picture at its full
// size, a PDF's pages drawn, a text, and always a hex dump. It is made from the
// item's bytes in memory; nothing is written to disk and no other program
// sees them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

/// One drawn page: 32-bit pixels, 0xAARRGGBB in native byte order, rows without padding.
struct FullPreviewPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    friend bool operator==(const FullPreviewPage&, const FullPreviewPage&) = default;
};

struct CarvedFullPreview {
    RecoverableFileItem item;
    /// PNG of the picture, oriented, at its own size (never enlarged, at most `pictureLimit` a side).
    std::optional<std::vector<std::uint8_t>> picturePNG;
    /// The first pages of a PDF, at most `pageLimit` of them.
    std::vector<FullPreviewPage> pages;
    /// All the PDF's pages, also those not drawn.
    int pageCount = 0;
    std::optional<std::string> text;
    std::string hexDump;
    std::size_t bytesRead = 0;

    static constexpr int pictureLimit = 8192;
    static constexpr int pageLimit = 12;
    static constexpr int pageSide = 1400;
    static constexpr std::size_t textLimit = 1'048'576;
    static constexpr std::size_t hexLimit = 65'536;

    friend bool operator==(const CarvedFullPreview&, const CarvedFullPreview&) = default;
};

/// Builds the preview of `item` from its first bytes.
CarvedFullPreview makeCarvedFullPreview(const RecoverableFileItem& item, std::span<const std::uint8_t> data);

}  // namespace lumbra::app
