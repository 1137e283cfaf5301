/*
 * Turns the output of platform engines passed in by the caller into the suite's own values: text
 * lines with normalised boxes, an image fingerprint and the offset between two images. Text
 * recognition maps language tags to engine codes, makes up to three attempts and converts the
 * first result it gets. The engine pointers are used directly and must not be null.
 */
#include "IvraKit/System/IvraVisionServices.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "IvraKit/Foundation/TextEncoding.hpp"

namespace ivra {

namespace {

IvraOCRResult resultFrom(const std::vector<platform::RecognizedLine>& recognized, const platform::Bitmap& image) {
    IvraOCRResult result;
    // At least 1, so an image without pixels does not cause a division by zero.
    const double width = std::max(image.width, 1);
    const double height = std::max(image.height, 1);
    // In an image 100 pixels high, a line at top 10 with height 20 gets the lower edge (100 - 10 -
    // 20) / 100 = 0.7.
    for (const auto& line : recognized) {
        // Top-left pixels to a normalised box whose origin is the lower left.
        const IvraRect box{line.left / width, (height - line.top - line.height) / height, line.width / width,
                           line.height / height};
        result.lines.push_back({line.text, box, std::clamp(line.confidence, 0.0F, 1.0F)});
    }
    return result;
}

}  // namespace

std::string IvraOCRResult::fullText() const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i].text;
    }
    return text;
}

std::string IvraVisionServices::engineLanguageCode(const std::string& tag) {
    const std::string lower = asciiLowercased(tag);
    // Chinese is decided before the table, since "zh" alone does not tell the script: "zh-Hant"
    // and "zh-TW" give "chi_tra", plain "zh" gives "chi_sim".
    if (lower.starts_with("zh")) {
        return lower.find("hant") != std::string::npos || lower.ends_with("-tw") || lower.ends_with("-hk")
                   ? "chi_tra"
                   : "chi_sim";
    }
    // "pt-BR" and "pt_BR" both reduce to "pt"; a tag without a separator is kept whole.
    const std::string primary = lower.substr(0, lower.find_first_of("-_"));
    static const std::map<std::string, std::string> codes = {
        {"ar", "ara"}, {"az", "aze"}, {"bg", "bul"}, {"ca", "cat"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"},
        {"el", "ell"}, {"en", "eng"}, {"es", "spa"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"he", "heb"},
        {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"},
        {"ms", "msa"}, {"nb", "nor"}, {"nl", "nld"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"},
        {"sk", "slk"}, {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"},
    };
    const auto found = codes.find(primary);
    // An unlisted code passes through in lower case, so an engine code such as "lat" can be given
    // directly.
    return found != codes.end() ? found->second : primary;
}

IvraOCRResult IvraVisionServices::recognizeText(const platform::Bitmap& image,
                                                const std::vector<std::string>& languages, bool accurate,
                                                const std::shared_ptr<platform::TextRecognizer>& recognizer) {
    std::vector<std::string> codes;
    for (const auto& tag : languages) {
        std::string code = engineLanguageCode(tag);
        // "en-US" and "en-GB" both map to "eng", which is sent once; the caller's order is kept.
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
    }
    if (codes.empty()) codes.push_back("eng");
    const auto level = accurate ? platform::RecognitionLevel::accurate : platform::RecognitionLevel::fast;
    // Only TextRecognitionError leads to the next attempt; other exceptions leave at once.
    try {
        return resultFrom(recognizer->recognize(image, codes, level, false), image);
    } catch (const platform::TextRecognitionError&) {
    }
    try {
        return resultFrom(recognizer->recognize(image, codes, level, true), image);
    } catch (const platform::TextRecognitionError&) {
    }
    // This last attempt stands outside a try block, so its failure reaches the caller.
    return resultFrom(recognizer->recognize(image, codes, platform::RecognitionLevel::fast, true), image);
}

IvraFeaturePrint IvraVisionServices::featurePrint(const platform::Bitmap& image,
                                                  const std::shared_ptr<platform::ImageAnalysis>& analysis) {
    auto hash = analysis->perceptualHash(image);
    // A missing and an empty hash both throw, so a returned print holds data.
    if (!hash || hash->empty()) throw IvraVisionError(1, "Could not compute image feature print.");
    return {std::move(*hash)};
}

IvraVector IvraVisionServices::translationalOffset(const platform::Bitmap& from, const platform::Bitmap& to,
                                                   const std::shared_ptr<platform::ImageAnalysis>& analysis) {
    const auto shift = analysis->translation(from, to);
    // Without a finite shift the default vector is returned. A shift of 5 and 3 gives -5 and 3,
    // and a zero dx is not negated, which avoids -0.0.
    if (!shift || !std::isfinite(shift->dx) || !std::isfinite(shift->dy)) return {};
    // Moving `to` back means the opposite of its content's shift; image rows grow
    // downwards, so the vertical part changes sign once more for y up.
    return {shift->dx == 0 ? 0.0 : -shift->dx, shift->dy};
}

}  // namespace ivra
