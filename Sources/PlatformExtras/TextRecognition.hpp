#pragma once
// Text lines read from a bitmap (Tesseract).

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformExtras/Bitmap.hpp"

namespace platform {

enum class RecognitionLevel { accurate, fast };

struct RecognizedLine {
    std::string text;
    /// In pixels, origin at the top left.
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    /// 0 to 1.
    float confidence = 0;
};

class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    /// The image's text lines in reading order. `languages` are the engine's
    /// codes ("eng", "tur"). Throws TextRecognitionError (no data for a
    /// language, an image the engine refuses).
    virtual std::vector<RecognizedLine> recognize(const Bitmap& image, const std::vector<std::string>& languages,
                                                  RecognitionLevel level, bool cpuOnly) = 0;

    static std::shared_ptr<TextRecognizer> system();
};

/// Tesseract's LSTM engine with automatic page layout, as its command-line
/// tool runs by default. It always runs on the CPU, so `cpuOnly` changes
/// nothing; the fast level skips the second look at low-confidence lines as
/// inverted (light on dark) text.
class TesseractRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedLine> recognize(const Bitmap& image, const std::vector<std::string>& languages,
                                          RecognitionLevel level, bool cpuOnly) override;
};

/// Answers from a handler and records each call, for tests.
class FakeTextRecognizer final : public TextRecognizer {
public:
    struct Call {
        std::vector<std::string> languages;
        RecognitionLevel level;
        bool cpuOnly;
    };
    using Handler = std::function<std::vector<RecognizedLine>(const Call&)>;
    explicit FakeTextRecognizer(Handler handler) : handler_(std::move(handler)) {}

    std::vector<RecognizedLine> recognize(const Bitmap& image, const std::vector<std::string>& languages,
                                          RecognitionLevel level, bool cpuOnly) override;
    std::vector<Call> calls() const;

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace platform
