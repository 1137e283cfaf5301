// The single repairs: open the inputs, refuse an unsafe output, plan, write
// and report.

#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "LumbraCore/Engine/Repair/RepairFiles.hpp"
#include "LumbraCore/Engine/Repair/RepairPlans.hpp"

namespace lumbra {

namespace {

using repair::RepairInput;
using repair::RepairOutcome;

MediaRepairReport repairWholeFile(MediaRepairKind kind, const std::string& inputPath, const std::string& outputPath,
                                  RepairOutcome (*plan)(std::span<const std::uint8_t>)) {
    const RepairInput input(inputPath);
    repair::refuseUnsafeOutput(outputPath, {&input});
    const auto bytes = input.readAll();
    RepairOutcome outcome = plan(bytes);
    const auto written = outcome.succeeded ? repair::writeOutput(outputPath, outcome.pieces, input) : repair::WrittenOutput{};
    return repair::makeReport(kind, inputPath, outputPath, bytes.size(), written.bytes, std::move(outcome),
                              written.sha256);
}

/// The ffmpeg pass: a faststart copy into a hidden file beside the output,
/// which then takes the output's place. The output keeps the rebuilt file
/// unless a complete remuxed one is there to replace it.
bool remuxInPlace(const std::string& outputPath, const FFmpegRemuxTool& ffmpeg, const std::filesystem::path& executable) {
    // Absolute paths: a relative name starting with "-" would read as an option.
    const std::filesystem::path output = std::filesystem::absolute(outputPath);
    const std::filesystem::path temporary = output.parent_path() / ("." + ivra::Uuid::random().string() + ".mp4");
    bool usable = false;
    try {
        const auto result = ffmpeg.run(executable, {"-y", "-err_detect", "ignore_err", "-i", output.string(), "-c",
                                                     "copy", "-movflags", "+faststart", temporary.string()});
        struct stat info {};
        usable = result.exitCode == 0 && result.terminatingSignal == 0 && lstat(temporary.c_str(), &info) == 0 &&
                 S_ISREG(info.st_mode) && info.st_size > 0;
    } catch (const std::exception&) {
        usable = false;
    }
    std::error_code ignored;
    if (!usable) {
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    // rename(2) replaces the output in one step: when it fails, the rebuilt
    // file is still there.
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        const int error = errno;
        std::filesystem::remove(temporary, ignored);
        throw std::system_error(error, std::generic_category(), "cannot move the remuxed video to " + outputPath);
    }
    return true;
}

/// One decoding pass over the finished output: the rebuilt index may still
/// not fit media data from another recording, and only a decoder can tell.
/// Gives an empty string when the file decodes without a complaint, else
/// the last error ffmpeg printed; nullopt when ffmpeg could not be run.
std::optional<std::string> decodeComplaint(const std::string& outputPath, const FFmpegRemuxTool& ffmpeg,
                                           const std::filesystem::path& executable) {
    ivra::IvraProcessResult result;
    try {
        result = ffmpeg.run(executable, {"-nostdin", "-v", "error", "-i", std::filesystem::absolute(outputPath).string(),
                                         "-f", "null", "-"});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string lastLine, lastIndented;
    std::size_t start = 0;
    const std::string errors = result.stderrString();
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // Indented lines ("Last message repeated 7 times") only comment on the one before.
        if (!line.empty()) (line.front() == ' ' ? lastIndented : lastLine) = std::move(line);
        start = end + 1;
    }
    if (!lastLine.empty()) return lastLine;
    if (!lastIndented.empty()) return lastIndented.substr(lastIndented.find_first_not_of(' '));
    if (result.terminatingSignal != 0) return "ended by signal " + std::to_string(result.terminatingSignal);
    if (result.exitCode != 0) return "exit status " + std::to_string(result.exitCode);
    return std::string();
}

}  // namespace

FFmpegRemuxTool FFmpegRemuxTool::system() {
    return {[] { return ivra::IvraBinaryLocator::locate("ffmpeg"); },
            [](const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
                return ivra::IvraProcessRunner::run(executable, arguments, std::nullopt, std::nullopt, true);
            }};
}

MediaRepairReport MediaRepairEngine::repairJPEG(const std::string& inputPath, const std::string& outputPath) const {
    return repairWholeFile(MediaRepairKind::jpegHeaderHeal, inputPath, outputPath, repair::planJPEGHeal);
}

MediaRepairReport MediaRepairEngine::repairPNG(const std::string& inputPath, const std::string& outputPath) const {
    return repairWholeFile(MediaRepairKind::pngChunkHeal, inputPath, outputPath, repair::planPNGHeal);
}

MediaRepairReport MediaRepairEngine::extractRAWEmbeddedPreview(const std::string& inputPath,
                                                               const std::string& outputPath) const {
    return repairWholeFile(MediaRepairKind::rawEmbeddedPreviewExtract, inputPath, outputPath,
                           repair::planRAWPreviewExtraction);
}

MediaRepairReport MediaRepairEngine::repairPDF(const std::string& inputPath, const std::string& outputPath) const {
    return repairWholeFile(MediaRepairKind::pdfStructureHeal, inputPath, outputPath, repair::planPDFHeal);
}

MediaRepairReport MediaRepairEngine::repairZIPArchive(const std::string& inputPath,
                                                      const std::string& outputPath) const {
    const RepairInput input(inputPath);
    repair::refuseUnsafeOutput(outputPath, {&input});
    const repair::FileByteSource source(input.fd(), input.size(), inputPath);
    RepairOutcome outcome = repair::planZIPSalvage(source);
    const auto written = outcome.succeeded ? repair::writeOutput(outputPath, outcome.pieces, input) : repair::WrittenOutput{};
    return repair::makeReport(MediaRepairKind::zipArchiveReconstruct, inputPath, outputPath, input.size(),
                              written.bytes, std::move(outcome), written.sha256);
}

MediaRepairReport MediaRepairEngine::repairTruncatedMP4(const std::string& damagedPath,
                                                        const std::string& referencePath,
                                                        const std::string& outputPath, bool useFFmpegRemuxIfAvailable,
                                                        const FFmpegRemuxTool& ffmpeg) const {
    const RepairInput damaged(damagedPath);
    const RepairInput reference(referencePath);
    repair::refuseUnsafeOutput(outputPath, {&damaged, &reference});
    const repair::FileByteSource damagedSource(damaged.fd(), damaged.size(), damagedPath);
    const repair::FileByteSource referenceSource(reference.fd(), reference.size(), referencePath);
    RepairOutcome outcome = repair::planTruncatedMP4(damagedSource, referenceSource);
    if (!outcome.succeeded)
        return repair::makeReport(MediaRepairKind::mp4MoovReconstruct, damagedPath, outputPath, damaged.size(), 0,
                                  std::move(outcome));
    auto written = repair::writeOutput(outputPath, outcome.pieces, damaged, &reference);
    MediaRepairKind kind = MediaRepairKind::mp4MoovReconstruct;
    const auto executable =
        useFFmpegRemuxIfAvailable && ffmpeg.locate && ffmpeg.run ? ffmpeg.locate() : std::nullopt;
    if (executable && remuxInPlace(outputPath, ffmpeg, *executable)) {
        outcome.diagnostics.push_back("Completed `ffmpeg` faststart remux pass.");
        kind = MediaRepairKind::ffmpegRemux;
        written.sha256.reset();  // a new file: its digest is read back
    }
    // Whoever lets ffmpeg run also gets its verdict: a rebuilt file that does
    // not play must not be reported as healed. With the switch off no outside
    // program runs at all.
    if (const auto complaint = executable ? decodeComplaint(outputPath, ffmpeg, *executable) : std::nullopt) {
        if (complaint->empty()) {
            outcome.diagnostics.push_back("Decoded the rebuilt file with `ffmpeg` without errors.");
        } else {
            outcome.diagnostics.push_back("`ffmpeg` cannot decode the rebuilt file cleanly: " + *complaint);
            outcome.succeeded = false;
            outcome.summaryEN = "Truncated MP4/MOV rebuilt with reference `moov` atom, but the output does not "
                                "decode cleanly; the file is kept for inspection.";
            outcome.summaryTR = "Yarım kalan MP4/MOV referans `moov` atomuyla yeniden oluşturuldu, ancak çıktı "
                                "hatasız çözülemiyor; dosya incelemeniz için saklandı.";
        }
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(outputPath, error);
    return repair::makeReport(kind, damagedPath, outputPath, damaged.size(), error ? written.bytes : size,
                              std::move(outcome), written.sha256);
}

}  // namespace lumbra
