#include "PlatformExtras/TextRecognition.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>

namespace platform {

namespace {

// Tesseract takes several languages as one string: "eng" and "tur" become "eng+tur". No languages
// at all means "eng".
std::string joined(const std::vector<std::string>& languages) {
    std::string text;
    for (const auto& language : languages) {
        if (!text.empty()) text += '+';
        text += language;
    }
    return text.empty() ? "eng" : text;
}

// Accepts ASCII letters, digits and underscores, so "chi_sim" passes while "../eng" and an empty
// code fail. The explicit ranges do not depend on the locale.
bool isLanguageCode(const std::string& code) {
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::shared_ptr<TextRecognizer> TextRecognizer::system() {
    static const std::shared_ptr<TextRecognizer> shared = std::make_shared<TesseractRecognizer>();
    return shared;
}

std::vector<RecognizedLine> TesseractRecognizer::recognize(const Bitmap& image,
                                                           const std::vector<std::string>& languages,
                                                           RecognitionLevel level, bool /*cpuOnly*/) {
    if (!image.isWellFormed()) throw TextRecognitionError("The image has no pixels to read.");
    // A code names a data file: nothing that could reach another folder.
    for (const auto& language : languages) {
        if (!isLanguageCode(language)) throw TextRecognitionError("Not a recognition language: " + language);
    }
    const std::string languageList = joined(languages);
    // Tesseract asks OpenMP for fixed team sizes whose threads spin while they
    // wait; on a busy machine that makes one recognition a hundred times slower.
    // Dynamic teams shrink to the cores that are actually free.
    omp_set_dynamic(1);
    tesseract::TessBaseAPI engine;
    engine.SetVariable("debug_file", "/dev/null");
    // With a null path Tesseract looks for its data files in its own default place.
    if (engine.Init(nullptr, languageList.c_str(), tesseract::OEM_DEFAULT) != 0) {
        throw TextRecognitionError("No text recognition data for " + languageList + ".");
    }
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    if (level == RecognitionLevel::fast) engine.SetVariable("tessedit_do_invert", "0");
    engine.SetImage(image.pixels.data(), image.width, image.height, image.channels,
                    static_cast<int>(image.bytesPerRow));
    if (engine.Recognize(nullptr) != 0) throw TextRecognitionError("Text recognition failed on the image.");

    std::vector<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> iterator(engine.GetIterator());
    if (!iterator) return lines;
    do {
        // In a do-while loop, continue jumps to the condition, so Next still moves on to the
        // following line.
        if (iterator->Empty(tesseract::RIL_TEXTLINE)) continue;
        // Tesseract hands over an array made with new[], hence the array form of unique_ptr.
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        std::string line = text.get();
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        // The box comes as edges, while a RecognizedLine holds a size: left 10 and right 110 give
        // a width of 100.
        iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
        // Tesseract reports percent: 87 becomes 0.87, and the clamp keeps the result within 0 to
        // 1.
        const float confidence = std::clamp(iterator->Confidence(tesseract::RIL_TEXTLINE) / 100.0F, 0.0F, 1.0F);
        lines.push_back({std::move(line), left, top, right - left, bottom - top, confidence});
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

std::vector<RecognizedLine> FakeTextRecognizer::recognize(const Bitmap& /*image*/,
                                                          const std::vector<std::string>& languages,
                                                          RecognitionLevel level, bool cpuOnly) {
    Call call{languages, level, cpuOnly};
    {
        // The lock covers only the recording, so the handler may itself use calls() without a
        // deadlock. A call whose handler throws is recorded too.
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    return handler_(call);
}

std::vector<FakeTextRecognizer::Call> FakeTextRecognizer::calls() const {
    // The copy is made under the lock, so the caller can read it while other threads go on
    // recording.
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace platform
