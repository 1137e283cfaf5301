// The media repair lab: one file by a chosen method, or many files whose
// kind the engine detects. Repaired copies go to a folder the user chooses;
// the originals and any file already there are left untouched.

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"

namespace lumbra::app {

namespace {

/// The extension of a single repair's output; the input's keeps its case.
std::string repairedExtension(MediaRepairKind kind, const std::filesystem::path& input) {
    std::string extension = input.extension().string();
    // `extension()` returns the dot as well, and runMediaRepair adds its own when it builds the
    // name. "clip.MOV" therefore becomes "MOV" here, and the output is "Repaired_clip.MOV" with a
    // single dot.
    if (!extension.empty()) extension.erase(0, 1);
    switch (kind) {
    // These two kinds give a JPEG name whatever the input was called: a preview taken from "a.nef"
    // is written as "Repaired_a.jpg".
    case MediaRepairKind::jpegHeaderHeal:
    case MediaRepairKind::rawEmbeddedPreviewExtract: return "jpg";
    case MediaRepairKind::pngChunkHeal: return "png";
    case MediaRepairKind::pdfStructureHeal: return "pdf";
    // A container keeps the extension it came with, so "clip.MOV" stays "MOV"; "mp4" is used just
    // for a name without an extension.
    case MediaRepairKind::mp4MoovReconstruct:
    case MediaRepairKind::ffmpegRemux: return extension.empty() ? "mp4" : extension;
    // Many document formats, docx among them, are ZIP archives under another extension, so the
    // input's own is kept and "zip" is the fallback.
    case MediaRepairKind::zipArchiveReconstruct: return extension.empty() ? "zip" : extension;
    }
    return extension;
}

}  // namespace

void RescueStudioViewModel::pickRepairInputFile() {
    // A cancelled panel returns no path, and the earlier choice then stays in place.
    if (const auto path = environment_.panels->chooseFile("")) repairInputPath = *path;
}

void RescueStudioViewModel::pickRepairReferenceFile() {
    if (const auto path = environment_.panels->chooseFile("")) repairReferencePath = *path;
}

// Checks the input and asks for a folder on the calling thread, repairs in the background, then
// posts the outcome back to update the view model. The early exits for a missing file or a
// cancelled panel also go through `finish`, so a caller waiting on `done` is not left hanging.
void RescueStudioViewModel::runMediaRepair(MediaRepairKind mode, Done done) {
    auto finish = [done] {
        if (done) done();
    };
    if (repairInputPath->empty()) {
        showToast(text("Choose a damaged file first.", "Önce bozuk bir dosya seçin."), true);
        return finish();
    }
    const auto folder =
        pickOutputDirectory(text("Choose Folder for Repaired File", "Onarılan Dosya İçin Klasör Seçin"));
    if (!folder) return finish();
    // Plain copies are taken before the task starts, so a new choice in the window cannot change
    // the paths of a repair already running.
    const std::string input = repairInputPath;
    const std::string reference = repairReferencePath;
    const std::filesystem::path inputPath(input);
    const std::string outputName = "Repaired_" + inputPath.stem().string() + "." + repairedExtension(mode, inputPath);
    // A count is kept because single and batch repairs can overlap. With two running, the first to
    // end leaves 1 and isRepairing stays true; the second brings it to 0 and clears it.
    ++runningRepairs_;
    isRepairing = true;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), engine = repairEngine, mode, input,
                                                  reference, folder = *folder, outputName, finish] {
        // Stays unset when the engine throws. That is a different case from a report whose
        // `succeeded` is false, which is still listed and shown with its own summary.
        std::optional<MediaRepairReport> report;
        std::string failure;
        try {
            report = engine.repairIntoFolder(mode, input, reference, folder, outputName, true);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        post([this, report, failure, finish] {
            if (--runningRepairs_ == 0) isRepairing = false;
            if (!report) {
                showToast(failure, true);
                return finish();
            }
            // The newest report goes first, and it is inserted before `succeeded` is looked at, so
            // failed repairs appear in the list too.
            repairReports.mutate([&](auto& reports) { reports.insert(reports.begin(), *report); });
            showToast(text(report->summaryEN, report->summaryTR), !report->succeeded);
            if (report->succeeded) environment_.workspace->revealInFileManager(report->outputPath);
            finish();
        });
    });
}

void RescueStudioViewModel::runBatchMediaRepair(Done done) {
    auto finish = [done] {
        if (done) done();
    };
    const auto paths = environment_.panels->chooseFiles(
        text("Select Multiple Damaged Photos/Videos/PDF/ZIP Files for Auto-Detect Batch Repair",
             "Otomatik Algılamalı Toplu Onarım İçin Çoklu Bozuk Fotoğraf/Video/PDF/ZIP Seçin"));
    // An empty choice counts as a cancelled panel and ends without a message.
    if (paths.empty()) return finish();
    const auto folder = pickOutputDirectory(
        text("Choose Output Folder for Batch Repaired Files", "Toplu Onarılan Dosyalar İçin Çıktı Klasörü Seçin"));
    if (!folder) return finish();
    ++runningRepairs_;
    isRepairing = true;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), engine = repairEngine, paths,
                                                  reference = repairReferencePath.get(), folder = *folder, finish] {
        auto reports = engine.repairBatch(paths, reference, folder, true);
        post([this, reports = std::move(reports), folder, finish] {
            if (--runningRepairs_ == 0) isRepairing = false;
            // The reports go in as one block, so the batch keeps its own order while standing
            // ahead of older ones.
            repairReports.mutate([&](auto& all) { all.insert(all.begin(), reports.begin(), reports.end()); });
            const auto repaired = std::count_if(reports.begin(), reports.end(),
                                                [](const MediaRepairReport& report) { return report.succeeded; });
            const auto failed = static_cast<std::ptrdiff_t>(reports.size()) - repaired;
            const std::string repairedText = std::to_string(repaired);
            const std::string failedText = std::to_string(failed);
            // The toast is an error just when nothing was repaired and something failed: 0 of 4 is
            // an error, 1 of 4 is not, and an empty report list is not.
            showToast(text("Batch repair finished: " + repairedText + " repaired, " + failedText + " failed.",
                           "Toplu onarım tamamlandı: " + repairedText + " dosya onarıldı, " + failedText +
                               " başarısız."),
                      repaired == 0 && failed > 0);
            if (repaired > 0) environment_.workspace->revealInFileManager(folder);
            finish();
        });
    });
}

}  // namespace lumbra::app
