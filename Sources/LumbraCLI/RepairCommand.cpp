// `lumbra repair`: one damaged file healed into the file named by --out.

#include "LumbraCLI/Commands.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"

namespace lumbra::cli {

namespace {

constexpr const char* repairUsage = "Usage: lumbra repair <damaged-file> [--ref <healthy.mp4>] --out <output-file>";

/// The repair the file's kind asks for; an unknown kind gets the JPEG repair
/// as the last resort. A video sets `needsReference` and runs nothing.
MediaRepairReport runDetectedRepair(const MediaRepairEngine& engine, const std::string& damaged,
                                    const std::string& output, bool& needsReference) {
    switch (MediaRepairEngine::detectRepairKind(damaged).value_or(MediaRepairKind::jpegHeaderHeal)) {
    case MediaRepairKind::pngChunkHeal: return engine.repairPNG(damaged, output);
    case MediaRepairKind::rawEmbeddedPreviewExtract: return engine.extractRAWEmbeddedPreview(damaged, output);
    case MediaRepairKind::pdfStructureHeal: return engine.repairPDF(damaged, output);
    case MediaRepairKind::zipArchiveReconstruct: return engine.repairZIPArchive(damaged, output);
    case MediaRepairKind::mp4MoovReconstruct:
    case MediaRepairKind::ffmpegRemux: needsReference = true; return {};
    case MediaRepairKind::jpegHeaderHeal: break;
    }
    return engine.repairJPEG(damaged, output);
}

}  // namespace

int runRepair(const Arguments& arguments, const Console& console) {
    if (arguments.size() < 2) return console.usage(repairUsage);
    const std::string& damaged = arguments[1];
    const auto output = arguments.valueAfterFirst("--out");
    if (!output) return console.usage(repairUsage);
    const MediaRepairEngine engine;
    MediaRepairReport report;
    if (const auto reference = arguments.valueAfterFirst("--ref")) {
        report = engine.repairTruncatedMP4(damaged, *reference, *output, true);
    } else {
        bool needsReference = false;
        report = runDetectedRepair(engine, damaged, *output, needsReference);
        if (needsReference) {
            console.line("FAILED: MP4/MOV repair requires a healthy reference video from the same camera.");
            return exitFailure;
        }
    }
    // Summaries and diagnostics carry box types and other bytes of the file.
    console.line(terminalSafe((report.succeeded ? "OK: " : "FAILED: ") + report.summaryEN));
    for (const std::string& line : report.diagnostics) console.line(terminalSafe("  \xE2\x80\xA2 " + line));
    return report.succeeded ? exitSuccess : exitFailure;
}

}  // namespace lumbra::cli
