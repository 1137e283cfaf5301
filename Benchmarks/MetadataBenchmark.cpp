// Carved-file thumbnails beside the reference tools: a 24-megapixel JPEG
// against `convert -thumbnail 520x520`, and a text-heavy PDF page against
// `pdftoppm -scale-to 520 -png`. The tools run as processes, as a user would
// run them; the inspector works on bytes already in memory.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"

namespace {

using lumbra::CarvedFileMetadataInspector;
using lumbra::benchmarks::runsCleanly;
using lumbra::benchmarks::scratchFolder;

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 6000 x 4000 with photo-like detail (a plasma fractal, enlarged).
const std::string& photoPath() {
    static const std::string path = [] {
        const std::string file = (scratchFolder() / "photo-24mp.jpg").string();
        if (scratchFolder().empty() ||
            !runsCleanly({"convert", "-size", "1500x1000", "-seed", "7", "plasma:fractal", "-resize", "6000x4000!",
                          "-quality", "88", file}))
            return std::string();
        return file;
    }();
    return path;
}

// A letter page of 60 lines of text with a few shapes.
const std::string& pdfPath() {
    static const std::string path = [] {
        if (scratchFolder().empty()) return std::string();
        const std::string postscript = (scratchFolder() / "page.ps").string();
        const std::string file = (scratchFolder() / "page.pdf").string();
        {
            std::ofstream out(postscript);
            out << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 10 scalefont setfont\n";
            for (int line = 0; line < 60; ++line)
                out << "50 " << 740 - line * 11 << " moveto (Line " << line
                    << ": the quick brown fox jumps over the lazy dog, recovered from sector 4096.) show\n";
            out << "0.2 0.4 0.8 setrgbcolor 300 100 80 0 360 arc fill 0 0 0 setrgbcolor 40 40 532 712 rectstroke\n"
                   "showpage\n";
        }
        if (!runsCleanly({"ps2pdf", postscript, file})) return std::string();
        return file;
    }();
    return path;
}

// The inspector's thumbnail of the file's bytes, already in memory.
void measureThumbnail(benchmark::State& state, const std::string& path, const char* extension, const char* missing) {
    if (path.empty()) return state.SkipWithError(missing);
    const auto bytes = fileBytes(path);
    for (auto _ : state) {
        auto png = CarvedFileMetadataInspector::renderThumbnailPNGData(bytes, extension, 520);
        if (!png) return state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(png);
    }
}

// The reference tool, run once per iteration on the same file.
void measureTool(benchmark::State& state, const std::string& path, const char* missing,
                 const std::vector<std::string>& arguments) {
    if (path.empty()) return state.SkipWithError(missing);
    for (auto _ : state) {
        if (!runsCleanly(arguments)) return state.SkipWithError((arguments.front() + " failed").c_str());
    }
}

void BM_MetadataJpegThumbnail(benchmark::State& state) {
    measureThumbnail(state, photoPath(), "jpg", "needs ImageMagick (convert)");
}

void BM_MetadataJpegThumbnailConvert(benchmark::State& state) {
    const std::string output = (scratchFolder() / "convert-thumbnail.png").string();
    measureTool(state, photoPath(), "needs ImageMagick (convert)",
                {"convert", photoPath(), "-thumbnail", "520x520", output});
}

void BM_MetadataPdfPage(benchmark::State& state) {
    measureThumbnail(state, pdfPath(), "pdf", "needs ghostscript (ps2pdf)");
}

void BM_MetadataPdfPagePdftoppm(benchmark::State& state) {
    const std::string prefix = (scratchFolder() / "pdftoppm-page").string();
    measureTool(state, pdfPath(), "needs ghostscript (ps2pdf)",
                {"pdftoppm", "-f", "1", "-l", "1", "-scale-to", "520", "-png", pdfPath(), prefix});
}

}  // namespace

BENCHMARK(BM_MetadataJpegThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_MetadataJpegThumbnailConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_MetadataPdfPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_MetadataPdfPagePdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
