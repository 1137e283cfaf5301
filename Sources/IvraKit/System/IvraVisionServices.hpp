#pragma once
// Text, likeness and alignment read from images: text lines by Tesseract, a
// feature print as a perceptual hash and the translation between two images by
// phase correlation (OpenCV). The engines sit behind the PlatformExtras
// interfaces: a program that uses these services links PlatformExtras.
//
// Coordinates follow the bottom-left convention of the rest of the kit's
// geometry: boxes are normalised to the image (0 to 1) with their origin at the
// lower left, and translations count x to the right and y upwards.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformExtras/Bitmap.hpp"
#include "PlatformExtras/ImageAnalysis.hpp"
#include "PlatformExtras/TextRecognition.hpp"

namespace ivra {

struct IvraRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const IvraRect&, const IvraRect&) = default;
};

struct IvraOCRLine {
    std::string text;
    IvraRect boundingBox;  ///< normalised, origin at the lower left
    float confidence = 0;  ///< 0 to 1
    friend bool operator==(const IvraOCRLine&, const IvraOCRLine&) = default;
};

struct IvraOCRResult {
    std::vector<IvraOCRLine> lines;
    /// The lines' texts joined with "\n".
    std::string fullText() const;
    friend bool operator==(const IvraOCRResult&, const IvraOCRResult&) = default;
};

/// An image's feature print: the perceptual hash's bytes.
struct IvraFeaturePrint {
    std::vector<std::uint8_t> data;
    /// Differing bits between two prints (0 for look-alikes, up to 64).
    double distance(const IvraFeaturePrint& other,
                    const std::shared_ptr<platform::ImageAnalysis>& analysis = platform::ImageAnalysis::system()) const {
        return analysis->hashDistance(data, other.data);
    }
};

struct IvraVector {
    double dx = 0;
    double dy = 0;
    friend bool operator==(const IvraVector&, const IvraVector&) = default;
};

/// An error of the vision services' own: domain "IvraVisionServices".
class IvraVisionError : public std::runtime_error {
public:
    IvraVisionError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    static constexpr const char* domain = "IvraVisionServices";
    int code() const { return code_; }

private:
    int code_;
};

struct IvraVisionServices {
    IvraVisionServices() = delete;

    /// Recognises the text lines. `languages` are language tags ("en-US",
    /// "tr"), mapped to the engine's codes; none means English. Tries the
    /// level asked for, then the same level on the CPU only, then the fast
    /// level on the CPU only; the last pass's error is thrown
    /// (platform::TextRecognitionError).
    static IvraOCRResult recognizeText(
        const platform::Bitmap& image, const std::vector<std::string>& languages, bool accurate,
        const std::shared_ptr<platform::TextRecognizer>& recognizer = platform::TextRecognizer::system());
    /// Throws IvraVisionError code 1 "Could not compute image feature print."
    /// when the image gives none (no pixels).
    static IvraFeaturePrint featurePrint(
        const platform::Bitmap& image,
        const std::shared_ptr<platform::ImageAnalysis>& analysis = platform::ImageAnalysis::system());
    /// The translation that moves `to` back onto `from`, in pixels, x right and
    /// y up: for `to` showing `from`'s content 12 pixels further right and 5
    /// further down, (-12, 5). The zero vector when nothing can be measured
    /// (a uniform or empty image); never NaN.
    static IvraVector translationalOffset(
        const platform::Bitmap& from, const platform::Bitmap& to,
        const std::shared_ptr<platform::ImageAnalysis>& analysis = platform::ImageAnalysis::system());

    /// "en-US" -> "eng", "tr" -> "tur", "zh-Hans" -> "chi_sim"; an unknown
    /// language keeps its primary subtag (the engine then has no data for it).
    static std::string engineLanguageCode(const std::string& tag);
};

}  // namespace ivra
