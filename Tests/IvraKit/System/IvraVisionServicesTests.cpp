// Text recognition against the tesseract tool on images ImageMagick renders,
// likeness of ImageMagick's built-in images, and translations of a rolled copy.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/IvraVisionServices.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using platform::Bitmap;
using platform::RecognitionLevel;

/// Reads a binary PGM (P5) or PPM (P6) file with 8-bit samples.
Bitmap readPnm(const std::filesystem::path& file) {
    // Binary mode and `read` keep the samples as they are. The header is read with `>>`, which
    // skips white space but not comments, so a "#" line in the header would make the read fail.
    std::ifstream stream(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    stream >> magic >> width >> height >> maximum;
    // Exactly one white-space byte separates the header from the samples. Skipping more would
    // swallow samples whose value happens to be a space or newline, such as 32 or 10.
    stream.get();
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.channels = magic == "P6" ? 3 : 1;
    // Rows are packed without padding: a 640 pixel wide P6 image has 1920 bytes per row.
    bitmap.bytesPerRow = static_cast<std::size_t>(width) * bitmap.channels;
    bitmap.pixels.resize(bitmap.bytesPerRow * height);
    stream.read(reinterpret_cast<char*>(bitmap.pixels.data()), static_cast<std::streamsize>(bitmap.pixels.size()));
    // A file that is too short sets the stream's fail state and is reported here. It is an EXPECT
    // because ASSERT returns without a value and cannot be used in a function that returns a
    // bitmap.
    EXPECT_TRUE(stream && maximum == 255) << file;
    return bitmap;
}

// Draws its test images with `convert` in a scratch folder, so the tests need no image files of
// their own. Both tools must be present, even for tests that use just one of them.
class VisionFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"convert", "tesseract"}) {
            if (!IvraBinaryLocator::locate(tool)) GTEST_SKIP() << tool << " is not installed";
        }
    }

    /// Runs a tool and returns its standard output.
    std::string tool(const std::string& name, const std::vector<std::string>& arguments) const {
        // One thread, as the recogniser uses: OpenMP's waiting teams crawl on a busy machine.
        const auto result = IvraProcessRunner::run(*IvraBinaryLocator::locate(name), arguments, std::nullopt,
                                                   std::map<std::string, std::string>{{"OMP_THREAD_LIMIT", "1"}}, true);
        // A failing tool marks the test as failed, with the tool's own message, but the output so
        // far is still returned and the test goes on.
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.stderrString();
        return result.stdoutString();
    }
    /// ImageMagick's `convert` with the arguments, the output in the scratch folder.
    std::filesystem::path image(const std::string& name, std::vector<std::string> arguments) const {
        // The output path has to come last, after the settings that apply to it. Eight bits give
        // the maximum of 255 that `readPnm` expects, and the extension of `name` chooses the
        // format: .pgm for grey, .ppm for colour.
        arguments.push_back("-depth");
        arguments.push_back("8");
        arguments.push_back((folder / name).string());
        tool("convert", arguments);
        return folder / name;
    }
    // The 640x220 canvas is used again below to turn pixels into fractions, so the two places must
    // change together. A newline in `text` starts a second line of print.
    std::filesystem::path rendered(const std::string& name, const std::string& text) const {
        return image(name, {"-size", "640x220", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "48", "-fill",
                            "black", "-annotate", "+30+80", text});
    }

    ivra::testing::ScratchFolder folder;
};

TEST_F(VisionFixtures, RecognisedTextAndBoxesAgreeWithTheTesseractTool) {
    // One line and two lines; the second text is what tests the order of the lines and the newline
    // between them.
    for (const std::string text : {"HELLO 123", "Quick brown fox\nJumps over 42 logs"}) {
        const auto file = rendered("text.pgm", text);
        const Bitmap bitmap = readPnm(file);
        const IvraOCRResult result = IvraVisionServices::recognizeText(bitmap, {"en-US"}, true);
        EXPECT_EQ(result.fullText(), text);

        // The tool's text and its table in one run; the text without the blank lines between blocks.
        const auto base = folder / "cli";
        // The tool adds the extensions to `base` itself, which gives cli.txt and cli.tsv.
        tool("tesseract", {file.string(), base.string(), "txt", "tsv"});
        const auto contents = [](const std::filesystem::path& path) {
            std::ifstream stream(path);
            return std::string(std::istreambuf_iterator<char>(stream), {});
        };
        std::istringstream cliLines(contents(folder / "cli.txt"));
        std::string cliText;
        for (std::string line; std::getline(cliLines, line);) {
            // Besides blank lines, the form feed that ends a page is left out; otherwise it would
            // count as one more line of text.
            if (line.empty() || line == "\f") continue;
            cliText += (cliText.empty() ? "" : "\n") + line;
        }
        EXPECT_EQ(result.fullText(), cliText);

        // Its line rows (level 4): left, top, width, height in pixels from the top left.
        std::istringstream tsv(contents(folder / "cli.tsv"));
        std::vector<IvraRect> boxes;
        for (std::string row; std::getline(tsv, row);) {
            // The table's heading row has no number in front, so extraction fails and the row is
            // skipped. The columns after height are not read.
            std::istringstream fields(row);
            int level = 0, page, block, paragraph, line, word, left, top, width, height;
            if (!(fields >> level >> page >> block >> paragraph >> line >> word >> left >> top >> width >> height) ||
                level != 4) {
                continue;
            }
            // Boxes are fractions of the image with y measured from the bottom, while the tool
            // measures from the top. With top 50 and height 40, y is (220 - 50 - 40) / 220, about
            // 0.59.
            boxes.push_back({left / 640.0, (220.0 - top - height) / 220.0, width / 640.0, height / 220.0});
        }
        // An ASSERT, because the loop below indexes `result.lines` by the number of boxes.
        ASSERT_EQ(result.lines.size(), boxes.size()) << text;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(result.lines[i].boundingBox, boxes[i]) << i;
            EXPECT_GT(result.lines[i].confidence, 0.5F);
            EXPECT_LE(result.lines[i].confidence, 1.0F);
        }
        // With y growing upwards, the line printed first must have the larger y.
        if (boxes.size() == 2) {
            EXPECT_GT(result.lines[0].boundingBox.y, result.lines[1].boundingBox.y);
        }
    }

    const Bitmap blank = readPnm(image("blank.pgm", {"-size", "300x120", "xc:white"}));
    // An image without text is a normal empty result, not an error, and an empty language list is
    // accepted.
    const IvraOCRResult nothing = IvraVisionServices::recognizeText(blank, {}, false);
    EXPECT_TRUE(nothing.lines.empty());
    EXPECT_EQ(nothing.fullText(), "");

    // No data for the language: every pass throws, and so does the call.
    EXPECT_THROW(IvraVisionServices::recognizeText(blank, {"kl-GL"}, true), platform::TextRecognitionError);
}

// A fake recogniser fails a set number of times and records its calls, so the fallback order shows
// without a real engine: first the requested level, then the same level on the CPU alone, then
// fast on the CPU alone. The passes stop at the first success.
TEST(IvraVisionServices, ThreePassesWithTheirLevels) {
    using Calls = std::vector<std::tuple<RecognitionLevel, bool>>;
    const auto accurate = RecognitionLevel::accurate;
    const auto fast = RecognitionLevel::fast;
    // `failures` is how many passes throw before one succeeds. With 3 none succeeds, and a fast
    // request still makes its third pass though it equals the second.
    const struct {
        bool accurate;
        int failures;
        Calls calls;
    } cases[] = {
        {true, 0, {{accurate, false}}},
        {true, 1, {{accurate, false}, {accurate, true}}},
        {true, 2, {{accurate, false}, {accurate, true}, {fast, true}}},
        {false, 1, {{fast, false}, {fast, true}}},
        {false, 3, {{fast, false}, {fast, true}, {fast, true}}},
    };
    // Four pixels wide, two high, one channel, four bytes per row: small enough to work out the
    // expected boxes by hand.
    Bitmap image{4, 2, 1, 4, std::vector<std::uint8_t>(8, 255)};
    for (const auto& item : cases) {
        // Captured by reference and counted down before the message is built, so three failures
        // read "pass 2", "pass 1" and "pass 0".
        int failuresLeft = item.failures;
        auto fake = std::make_shared<platform::FakeTextRecognizer>([&](const auto&) {
            if (failuresLeft-- > 0) throw platform::TextRecognitionError("pass " + std::to_string(failuresLeft));
            // Boxes here are in pixels from the top left. "Hi" at 1, 0 with size 2x1 becomes x
            // 1/4, y (2 - 0 - 1)/2 = 0.5, width 2/4 and height 1/2. Its confidence of 1.5 must be
            // cut to 1.
            return std::vector<platform::RecognizedLine>{{"Hi", 1, 0, 2, 1, 1.5F}, {"there", 0, 1, 4, 1, 0.25F}};
        });
        Calls calls;
        try {
            // en-US and en-GB both map to "eng", so the engine must get that code once, in the
            // place of its first use.
            const auto result = IvraVisionServices::recognizeText(image, {"en-US", "tr", "en-GB"}, item.accurate, fake);
            EXPECT_EQ(result.fullText(), "Hi\nthere");
            EXPECT_EQ(result.lines[0], (IvraOCRLine{"Hi", {0.25, 0.5, 0.5, 0.5}, 1.0F}));
            EXPECT_EQ(result.lines[1].boundingBox, (IvraRect{0, 0, 1, 0.5}));
        } catch (const platform::TextRecognitionError& error) {
            EXPECT_EQ(item.failures, 3);
            EXPECT_STREQ(error.what(), "pass 0");  // the last pass's error
        }
        // Outside the try, so the calls are checked for the run that ends in an error too.
        for (const auto& call : fake->calls()) {
            calls.emplace_back(call.level, call.cpuOnly);
            EXPECT_EQ(call.languages, (std::vector<std::string>{"eng", "tur"}));
        }
        EXPECT_EQ(calls, item.calls) << item.accurate << " " << item.failures;
    }
    // The region is dropped, but for Chinese the script decides the code. A language without an
    // entry of its own falls back to its bare tag, as kl-GL gives "kl"
    const struct {
        const char *tag, *code;
    } codes[] = {{"en-US", "eng"}, {"tr", "tur"}, {"pt-BR", "por"}, {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"},
                 {"nb", "nor"}, {"kl-GL", "kl"}};
    for (const auto& item : codes) EXPECT_EQ(IvraVisionServices::engineLanguageCode(item.tag), item.code);
}

TEST_F(VisionFixtures, FeaturePrintsTellLookAlikesApart) {
    const Bitmap logo = readPnm(image("logo.ppm", {"logo:"}));
    // Goes through a JPEG so that the copy differs in size and also carries compression loss; it
    // is then converted again because `readPnm` cannot read JPEG.
    const auto halfJpeg = image("logo-half.jpg", {"logo:", "-resize", "50%", "-quality", "80"});
    const Bitmap half = readPnm(image("logo-half.ppm", {halfJpeg.string()}));
    const Bitmap wizard = readPnm(image("wizard.ppm", {"wizard:"}));
    const IvraFeaturePrint logoPrint = IvraVisionServices::featurePrint(logo);
    EXPECT_EQ(logoPrint.data.size(), 8U);
    const double nearDistance = logoPrint.distance(IvraVisionServices::featurePrint(half));
    const double farDistance = logoPrint.distance(IvraVisionServices::featurePrint(wizard));
    // Compares the two distances with each other instead of with a fixed limit, so the test does
    // not depend on the scale of the distance.
    EXPECT_LT(nearDistance, farDistance);
    EXPECT_EQ(logoPrint.distance(logoPrint), 0);

    // Written as a try block because the code and message are checked as well; ADD_FAILURE covers
    // the case where nothing is thrown.
    try {
        IvraVisionServices::featurePrint(Bitmap{});
        ADD_FAILURE() << "a print of nothing";
    } catch (const IvraVisionError& error) {
        EXPECT_STREQ(IvraVisionError::domain, "IvraVisionServices");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Could not compute image feature print.");
    }
}

TEST_F(VisionFixtures, TranslationsOfARolledImage) {
    // `-roll +12+5` moves the picture 12 pixels right and 5 down, wrapping at the edges. The
    // offset is the move that brings the second image back onto the first, with y upwards: 12 left
    // and 5 up, hence (-12, 5).
    const Bitmap logo = readPnm(image("logo.ppm", {"logo:"}));
    const Bitmap rolled = readPnm(image("rolled.ppm", {"logo:", "-roll", "+12+5"}));
    // Cut to 600x440, so the two images differ in size and the offset must still be found.
    const Bitmap croppedRoll = readPnm(image("cropped.ppm", {"logo:", "-roll", "+12+5", "-crop", "600x440+0+0"}));
    const IvraVector offset = IvraVisionServices::translationalOffset(logo, rolled);
    EXPECT_NEAR(offset.dx, -12, 0.5);
    EXPECT_NEAR(offset.dy, 5, 0.5);
    // Swapping the images must flip both signs.
    const IvraVector back = IvraVisionServices::translationalOffset(rolled, logo);
    EXPECT_NEAR(back.dx, 12, 0.5);
    EXPECT_NEAR(back.dy, -5, 0.5);
    const IvraVector cropped = IvraVisionServices::translationalOffset(logo, croppedRoll);
    EXPECT_NEAR(cropped.dx, -12, 0.5);
    EXPECT_NEAR(cropped.dy, 5, 0.5);
    const IvraVector same = IvraVisionServices::translationalOffset(logo, logo);
    EXPECT_NEAR(same.dx, 0, 1e-6);
    EXPECT_NEAR(same.dy, 0, 1e-6);

    // Nothing to line up: the zero vector, never NaN.
    const Bitmap grey = readPnm(image("grey.pgm", {"-size", "64x48", "xc:gray50"}));
    const Bitmap white = readPnm(image("white.pgm", {"-size", "80x40", "xc:white"}));
    // Exact equality also rules out NaN, which is not equal to anything. Two flat images, one flat
    // image and an empty bitmap each leave nothing to match.
    EXPECT_EQ(IvraVisionServices::translationalOffset(grey, white), (IvraVector{}));
    EXPECT_EQ(IvraVisionServices::translationalOffset(logo, white), (IvraVector{}));
    EXPECT_EQ(IvraVisionServices::translationalOffset(Bitmap{}, logo), (IvraVector{}));
    auto fake = std::make_shared<platform::FakeImageAnalysis>();
    // One bad component must clear the whole vector: the finite 3 may not survive beside a zeroed
    // dx.
    fake->shift = platform::Translation{NAN, 3};
    EXPECT_EQ(IvraVisionServices::translationalOffset(logo, logo, fake), (IvraVector{}));
}

}  // namespace
}  // namespace ivra
