#pragma once
// A plain 8-bit bitmap in memory: rows top first, 1 (gray), 3 (RGB) or 4
// (RGBA) channels per pixel, `bytesPerRow` apart.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct Bitmap {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;

    /// Sizes that agree with each other and a buffer that holds every row.
    bool isWellFormed() const {
        return width > 0 && height > 0 && (channels == 1 || channels == 3 || channels == 4) &&
               bytesPerRow >= static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) &&
               pixels.size() >= bytesPerRow * static_cast<std::size_t>(height);
    }
};

}  // namespace platform
