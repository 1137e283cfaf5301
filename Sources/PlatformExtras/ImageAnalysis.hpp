#pragma once
// Image likeness and alignment (OpenCV): a perceptual hash and the
// translation between two images by phase correlation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PlatformExtras/Bitmap.hpp"

namespace platform {

struct Translation {
    /// In pixels: how far `to`'s content lies right of and below `from`'s.
    double dx = 0;
    double dy = 0;
};

class ImageAnalysis {
public:
    virtual ~ImageAnalysis() = default;
    /// The 64-bit perceptual hash (DCT of the 32x32 gray image); none for an
    /// image without pixels.
    virtual std::optional<std::vector<std::uint8_t>> perceptualHash(const Bitmap& image) = 0;
    /// The number of differing bits of two hashes.
    virtual double hashDistance(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) = 0;
    /// None when nothing can be measured: no pixels, a uniform image, no
    /// finite answer. Images of different sizes are compared over their common
    /// top-left part.
    virtual std::optional<Translation> translation(const Bitmap& from, const Bitmap& to) = 0;

    static std::shared_ptr<ImageAnalysis> system();
};

class OpenCvImageAnalysis final : public ImageAnalysis {
public:
    std::optional<std::vector<std::uint8_t>> perceptualHash(const Bitmap& image) override;
    double hashDistance(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) override;
    std::optional<Translation> translation(const Bitmap& from, const Bitmap& to) override;
};

/// Scripted answers, for tests.
class FakeImageAnalysis final : public ImageAnalysis {
public:
    std::optional<std::vector<std::uint8_t>> hash;
    std::optional<Translation> shift;

    std::optional<std::vector<std::uint8_t>> perceptualHash(const Bitmap&) override { return hash; }
    double hashDistance(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) override {
        return a == b ? 0 : 1;
    }
    std::optional<Translation> translation(const Bitmap&, const Bitmap&) override { return shift; }
};

}  // namespace platform
