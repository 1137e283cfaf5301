#pragma once
// What the in-app full preview of a found item shows: the picture at its full
// size, a PDF's pages drawn, a text, and always a hex dump. It is made from the
// item's bytes in memory; nothing is written to disk and no other program
// sees them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <memory>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

/// One drawn page: 32-bit pixels, 0xAARRGGBB in native byte order, rows without padding
/// (a picture's are premultiplied by their alpha).
struct FullPreviewPage {
    int width = 0;
    int height = 0;
    /// Shared, never changed once made: handing a preview on (publishing it, showing it)
    /// copies no pixels, and a view may keep drawing them after a newer preview replaced it.
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;
    friend bool operator==(const FullPreviewPage&, const FullPreviewPage&) = default;
};

struct CarvedFullPreview {
    RecoverableFileItem item;
    /// The picture decoded, oriented and scaled while decoded to at most
    /// `pictureLimit` a side (never enlarged), premultiplied, ready to draw.
    std::optional<FullPreviewPage> picture;
    /// The picture's own size in pixels, as it is shown (turned by its orientation).
    int pictureWidth = 0;
    int pictureHeight = 0;
    /// A picture was expected (a photo) but its bytes did not decode.
    bool pictureFailed = false;
    /// The first pages of a PDF, at most `pageLimit` of them.
    std::vector<FullPreviewPage> pages;
    /// All the PDF's pages, also those not drawn.
    int pageCount = 0;
    /// The text, with every line longer than `textLineLimit` characters broken
    /// into pieces of that length, so that no single line takes long to lay out.
    std::optional<std::string> text;
    bool textLinesBroken = false;
    std::string hexDump;
    std::size_t bytesRead = 0;

    /// The longer side of a 4K screen: what a screen can show of a picture, and
    /// far below the size at which the window's toolkit refuses an image.
    static constexpr int pictureLimit = 3840;
    static constexpr std::size_t textLineLimit = 4096;
    static constexpr int pageLimit = 12;
    static constexpr int pageSide = 1400;
    static constexpr std::size_t textLimit = 1'048'576;
    static constexpr std::size_t hexLimit = 65'536;

    friend bool operator==(const CarvedFullPreview&, const CarvedFullPreview&) = default;
};

/// Builds the preview of `item` from its first bytes.
CarvedFullPreview makeCarvedFullPreview(const RecoverableFileItem& item, std::span<const std::uint8_t> data);

}  // namespace lumbra::app
