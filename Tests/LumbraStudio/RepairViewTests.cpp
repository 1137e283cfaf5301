// The media repair lab over the real view model and repair engine, offscreen:
// the buttons' enable rules as drawn, the report rows and their hand-off, and
// damaged files made by real tools repaired through the buttons and judged by
// the tools that read them (ffprobe, jpeginfo, pngcheck, qpdf, unzip).

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra;
using namespace lumbra::app;
using namespace lumbra::app::testing;
using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;

namespace {

// Drives the lab's view the way a user would: it types into the fields, queues the answers of the
// file panels and clicks the buttons. The results come back through the model's repairReports,
// which the view turns into rows, while hand-offs end up in a list. The tool tests make a file,
// cut bytes off its end, repair it through a button and ask an outside program about the result.
// The fixture's actions settle by themselves; after a direct write to the model the test has to
// settle before it looks at the widgets.
struct RepairFixture {
    // Must come before the view, which is built on this harness's model and has to be destroyed
    // first.
    StudioHarness harness;
    MediaRepairAndCloneView view;
    // Collects what the hand-off buttons send, in click order, with the path of the repaired file.
    std::vector<std::pair<RepairHandOff, std::string>> handOffs;

    RepairFixture() : view(*harness.model, false) {
        // Replaces the sender, so a click is recorded here rather than passed on to another app.
        // The lambda holds `this`, so the fixture must stay where it was built.
        view.setHandOffSender([this](const RepairHandOff& target, const std::string& path) {
            handOffs.emplace_back(target, path);
        });
        view.resize(1000, 760);
        view.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // Looks the widget up on each call; at() throws if the index is out of range.
    ivra::ui::IvraLabelButton* button(std::size_t index) { return view.repairButtonWidgets().at(index); }
    void type(QLineEdit* field, const std::string& text) {
        // Selecting everything first makes the typed text replace the old. An empty text sends no
        // keys at all, so Backspace has to delete the selection in that case.
        field->selectAll();
        if (text.empty()) QTest::keyClick(field, Qt::Key_Backspace);
        else QTest::keyClicks(field, QString::fromStdString(text));
        settleAll(harness);
    }
    void click(QAbstractButton* target) {
        QTest::mouseClick(target, Qt::LeftButton);
        settleAll(harness);
    }
    /// Repairs `input` with the button at `index` into `folder`; the new report.
    MediaRepairReport repair(std::size_t index, const std::string& input, const std::string& folder) {
        // The input is typed and the folder answer queued before the click, because the repair
        // asks for the folder once it starts. A reference clip is not set here; the moov repair
        // needs it typed beforehand.
        type(view.repairInputField(), input);
        harness.panels->answers = {folder};
        click(button(index));
        // ASSERT cannot be used in a function that returns a value, so an empty list is noted as a
        // failure and an empty report is returned.
        EXPECT_FALSE(model().repairReports->empty());
        // Takes the first report as the new one, which relies on new reports being put at the
        // front. It matters when one fixture runs several repairs.
        return model().repairReports->empty() ? MediaRepairReport{} : model().repairReports->front();
    }
};

// Positions in the row of buttons, from 0 for the batch to 6 for ZIP. The enum is unscoped so that
// its values convert to the index that button() takes. It has to follow the order of
// repairButtons().
enum ButtonIndex : std::size_t { batchButton, moovButton, jpegButton, pngButton, rawButton, pdfButton, zipButton };

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body; in a
// helper it would leave the helper and the test would run on. The first missing tool ends the
// test.
#define REQUIRE_TOOLS(...)                                                        \
    for (const char* tool : {__VA_ARGS__})                                        \
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps/repair.txt)";

TEST(RepairLab, ButtonsFollowTheInputsAndTheBusyFlagWhileFieldsStayUsable) {
    RepairFixture f;
    EXPECT_EQ(f.view.sectionTitle()->text(), "Corrupted Media, PDF & Archive Repair Lab");
    ASSERT_EQ(f.view.repairButtonWidgets().size(), 7u);
    EXPECT_EQ(f.button(batchButton)->text(), "Batch Auto-Repair (Multi-File)…");
    EXPECT_EQ(f.button(moovButton)->text(), "Rebuild MP4/MOV `moov`");
    // Reads the widgets anew on each call, in button order, so the result can be compared with a
    // whole row of flags.
    const auto enabled = [&] {
        std::vector<bool> flags;
        for (auto* widget : f.view.repairButtonWidgets()) flags.push_back(widget->isEnabled());
        return flags;
    };
    // Only index 1, the moov button, is off, because it needs a reference clip as well as a
    // damaged file.
    const std::vector<bool> allButMoov = {true, false, true, true, true, true, true};
    EXPECT_EQ(enabled(), allButMoov);
    EXPECT_TRUE(f.view.reportRows().empty());

    f.type(f.view.repairInputField(), "/media/clip.mp4");
    // Shows that typing reaches the model, and not just the field.
    EXPECT_EQ(f.model().repairInputPath.get(), "/media/clip.mp4");
    EXPECT_EQ(enabled(), allButMoov);
    f.type(f.view.repairReferenceField(), "/media/good.mp4");
    EXPECT_EQ(enabled(), std::vector<bool>(7, true));

    // The flag is set by hand, so the busy state can be checked without a repair under way.
    f.model().isRepairing = true;
    settleAll(f.harness);
    EXPECT_EQ(enabled(), std::vector<bool>(7, false));
    for (QWidget* usable : std::initializer_list<QWidget*>{f.view.repairInputField(), f.view.repairReferenceField(),
                                                           f.view.chooseFileButton(), f.view.chooseReferenceButton()})
        EXPECT_TRUE(usable->isEnabled());
    // Not settled here, since type() below settles after its keystrokes.
    f.model().isRepairing = false;

    // Without a damaged file a single repair is refused by the view model, with no report.
    f.type(f.view.repairInputField(), "");
    EXPECT_EQ(enabled(), allButMoov);
    f.click(f.button(pdfButton));
    EXPECT_EQ(f.harness.toast(), "Choose a damaged file first.");
    EXPECT_TRUE(f.model().repairReports->empty());

    // The language changes on the running view; the existing buttons must take on the new texts.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    EXPECT_EQ(f.button(zipButton)->text(), "ZIP / Office Onar");
    EXPECT_EQ(f.view.chooseReferenceButton()->text(), "Referans Seç");
}

TEST(RepairLab, ReportRowsShowSummaryDiagnosticsAndHandOffOnlyOnSuccess) {
    RepairFixture f;
    MediaRepairReport pdf;
    pdf.kind = MediaRepairKind::pdfStructureHeal;
    pdf.succeeded = true;
    pdf.outputPath = "/out/Repaired_doc.pdf";
    pdf.summaryEN = "Healed PDF";
    pdf.summaryTR = "PDF onarıldı";
    pdf.diagnostics = {"Appended %%EOF"};
    MediaRepairReport clip = pdf;
    // The copy carries the first report's id, so it needs one of its own. The failed report below
    // is treated the same way.
    clip.id = ivra::Uuid::random();
    clip.kind = MediaRepairKind::ffmpegRemux;
    clip.outputPath = "/out/Repaired_clip.mp4";
    clip.diagnostics = {};
    MediaRepairReport failed = pdf;
    failed.id = ivra::Uuid::random();
    failed.succeeded = false;
    // The rows appear in the order of this vector: document, clip, failure.
    f.model().repairReports = std::vector<MediaRepairReport>{pdf, clip, failed};
    settleAll(f.harness);

    const auto rows = f.view.reportRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(MediaRepairAndCloneView::reportSummary(rows[0])->text(), "Healed PDF");
    ASSERT_EQ(MediaRepairAndCloneView::reportDiagnostics(rows[0]).size(), 1u);
    EXPECT_EQ(MediaRepairAndCloneView::reportDiagnostics(rows[0])[0]->text(), "\u2022 Appended %%EOF");
    EXPECT_TRUE(MediaRepairAndCloneView::reportDiagnostics(rows[1]).empty());
    // The failed report still has an output path, copied from the first one, so it is the outcome
    // that removes the button.
    EXPECT_EQ(MediaRepairAndCloneView::handOffButton(rows[2]), nullptr);

    auto* photoApp = MediaRepairAndCloneView::handOffButton(rows[0]);
    auto* videoApp = MediaRepairAndCloneView::handOffButton(rows[1]);
    ASSERT_NE(photoApp, nullptr);
    ASSERT_NE(videoApp, nullptr);
    EXPECT_EQ(photoApp->text(), "Gildora");
    EXPECT_EQ(videoApp->text(), "Zelmira");
    f.click(photoApp);
    ASSERT_EQ(f.handOffs.size(), 1u);
    EXPECT_EQ(f.handOffs[0].first.app, ivra::IvraSuiteApp::gildora);
    EXPECT_EQ(f.handOffs[0].second, "/out/Repaired_doc.pdf");

    // Summaries follow the language; engine lines and app names do not.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    // The rows are fetched again after the language change instead of relying on the earlier
    // pointers.
    const auto turkish = f.view.reportRows();
    ASSERT_EQ(turkish.size(), 3u);
    EXPECT_EQ(MediaRepairAndCloneView::reportSummary(turkish[0])->text(), "PDF onarıldı");
    EXPECT_EQ(MediaRepairAndCloneView::reportDiagnostics(turkish[0])[0]->text(), "\u2022 Appended %%EOF");
    EXPECT_EQ(MediaRepairAndCloneView::handOffButton(turkish[1])->text(), "Zelmira");
}

TEST(RepairLab, EngineLinesFromAFileAreShownAsWritten) {
    // Box types and tool complaints come from the damaged file: four bytes
    // "<h1>" or a name with markup are shown as written, never rendered.
    RepairFixture f;
    MediaRepairReport clip;
    clip.kind = MediaRepairKind::mp4MoovReconstruct;
    clip.succeeded = false;
    // The same text in both languages, so the check does not depend on which one is shown.
    clip.summaryEN = clip.summaryTR = "Could not rebuild <h2>clip</h2>.mov";
    clip.diagnostics = {"Damaged atoms: <h1>, mdat"};
    f.model().repairReports = std::vector<MediaRepairReport>{clip};
    settleAll(f.harness);
    const auto rows = f.view.reportRows();
    ASSERT_EQ(rows.size(), 1u);
    // At 2,000 pixels wide the short text fits on one line, so its height should be that of one
    // line of the font, with 2 pixels to spare.
    for (QLabel* label : {MediaRepairAndCloneView::reportSummary(rows[0]),
                          MediaRepairAndCloneView::reportDiagnostics(rows[0]).at(0)}) {
        // A heading would take a taller first line than one line of the label's own font.
        EXPECT_LE(label->heightForWidth(2000), QFontMetrics(label->font()).height() + 2) << label->text().toStdString();
    }
}

/// The offset of the first top-level box of `type`.
std::uint64_t boxOffset(const std::string& path, const std::string& type) {
    // The local string has to stay alive, because the span below only points into it.
    const std::string bytes = readFile(path);
    for (const auto& box : MediaRepairEngine::inspectMP4Boxes(
             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
        if (box.type == type) return box.offset;
    // This marks the test as failed but does not stop it; the caller goes on with offset 0.
    ADD_FAILURE() << "no " << type << " box in " << path;
    return 0;
}

TEST(RepairLab, AClipCutByTruncateIsRebuiltFromTheReferenceAndFFprobeAcceptsIt) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "truncate");
    RepairFixture f;
    // Records one second of uncompressed picture and sound. A frame of 64 by 48 pixels at 2 bytes
    // each is 6,144 bytes, so ten frames take 61,440, and 8,000 16-bit samples add 16,000.
    auto record = [&](const std::string& video, const std::string& audio, const std::string& name) {
        return runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio, "-t", "1",
                           "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-c:a", "pcm_s16le", f.harness.path(name)})
                   .exitCode == 0;
    };
    ASSERT_TRUE(record("testsrc=size=64x48:rate=10", "sine=frequency=440:sample_rate=8000", "good.mov"));
    // Same size, frame rate and formats as the reference, but another picture and tone. The
    // matching layout is what lets the reference's index serve for this clip.
    ASSERT_TRUE(record("testsrc2=size=64x48:rate=10", "sine=frequency=880:sample_rate=8000", "cut.mov"));
    const std::string cut = f.harness.path("cut.mov");
    // The camera lost power while writing its index.
    const std::uint64_t cutLength = boxOffset(cut, "moov") + 40;
    ASSERT_EQ(runProgram({"truncate", "-s", std::to_string(cutLength), cut}).exitCode, 0);
    const auto streams = [](const std::string& clip) {
        return runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", clip}).out;
    };
    // Makes sure the clip really is unplayable before the repair, or the success below would mean
    // nothing.
    ASSERT_EQ(streams(cut), "") << "the cut index leaves no stream to play";

    // Typed first because repair() fills in only the damaged file, and without a reference the
    // moov button stays disabled.
    f.type(f.view.repairReferenceField(), f.harness.path("good.mov"));
    std::filesystem::create_directories(f.harness.path("out"));
    const auto report = f.repair(moovButton, cut, f.harness.path("out"));
    EXPECT_TRUE(report.succeeded) << report.summaryEN;
    EXPECT_EQ(report.outputPath, f.harness.path("out/Repaired_cut.mov"));
    const auto rows = f.view.reportRows();
    ASSERT_EQ(rows.size(), 1u);
    const auto lines = MediaRepairAndCloneView::reportDiagnostics(rows[0]);
    // One label for each diagnostic line, checked before the first of them is compared.
    ASSERT_EQ(lines.size(), report.diagnostics.size());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]->text().toStdString(), "\u2022 " + report.diagnostics[0]);
    EXPECT_EQ(MediaRepairAndCloneView::handOffButton(rows[0])->text(), "Zelmira");
    // ffprobe writes its complaints to the error stream, so the shell merges that into the output.
    // Exit code 0 with no output means it found nothing to object to.
    const auto probe = runProgram({"sh", "-c", "ffprobe -v error '" + report.outputPath + "' 2>&1"});
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.out, "");
    EXPECT_EQ(streams(report.outputPath), "video\naudio\n");
    // The length must still be the one left by the cut.
    EXPECT_EQ(readFile(cut).size(), cutLength) << "the damaged original is never written";
}

TEST(RepairLab, DamagedJPEGPNGPDFAndZIPComeBackPassingTheirCheckers) {
    REQUIRE_TOOLS("convert", "qpdf", "jpeginfo", "pngcheck", "zip", "unzip", "truncate");
    RepairFixture f;
    const auto path = [&](const std::string& name) { return f.harness.path(name); };
    ASSERT_EQ(runProgram({"convert", "-size", "64x48", "gradient:red-blue", path("photo.jpg")}).exitCode, 0);
    ASSERT_EQ(runProgram({"convert", "-size", "64x48", "gradient:red-blue", path("icon.png")}).exitCode, 0);
    writeFile(path("hand.pdf"),
              "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
              "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
              "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >> endobj\n"
              "trailer << /Root 1 0 R /Size 4 >>\n%%EOF\n");
    // The handwritten file has no cross-reference table, so qpdf rebuilds it while writing
    // doc.pdf. Exit code 3 means it succeeded with warnings.
    const int rewritten = runProgram({"qpdf", path("hand.pdf"), path("doc.pdf")}).exitCode;
    ASSERT_TRUE(rewritten == 0 || rewritten == 3) << rewritten;
    std::string text;
    for (int line = 0; line < 400; ++line) text += "line " + std::to_string(line) + " of the notes\n";
    writeFile(path("notes.txt"), text);
    writeFile(path("todo.txt"), text + text);
    ASSERT_EQ(runProgram({"zip", "-q", "-j", path("bundle.zip"), path("notes.txt"), path("todo.txt")}).exitCode, 0);

    // The checker is the command without its file name, which is appended last: the damaged file
    // before the repair, the repaired one after it.
    struct Case {
        std::string file;
        ButtonIndex button;
        std::string cutBytes;  // what `truncate -s -N` takes off the end
        std::vector<std::string> checker;
        bool checkerSeesTheDamage = true;
    };
    // The cuts are measured from the end of each format. An IEND chunk is 4 bytes each of length,
    // type and checksum, 12 in all. The ZIP end record is 22 bytes without a comment, so cutting
    // 30 also takes 8 bytes of the directory.
    const std::vector<Case> cases = {
        {"photo.jpg", jpegButton, "2", {"jpeginfo", "-c"}},   // the end-of-image marker
        {"icon.png", pngButton, "12", {"pngcheck"}},           // the IEND chunk
        {"doc.pdf", pdfButton, "6", {"qpdf", "--check"}, false},  // "%%EOF", which qpdf does without
        {"bundle.zip", zipButton, "30", {"unzip", "-t"}},      // the end record and part of the directory
    };
    std::filesystem::create_directories(path("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The minus sign makes truncate shorten the file by that many bytes rather than set its
        // size.
        ASSERT_EQ(runProgram({"truncate", "-s", "-" + c.cutBytes, path(c.file)}).exitCode, 0);
        auto broken = c.checker;
        broken.push_back(path(c.file));
        if (c.checkerSeesTheDamage) {
            EXPECT_NE(runProgram(broken).exitCode, 0) << "the fixture is damaged";
        }
        // The same view serves all the cases, so the reports pile up and the row count after the
        // loop equals the number of cases.
        const auto report = f.repair(c.button, path(c.file), path("out"));
        EXPECT_TRUE(report.succeeded) << report.summaryEN;
        auto check = c.checker;
        check.push_back(report.outputPath);
        const auto result = runProgram(check);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        // qpdf accepts the file even without its end marker, so its verdict alone would not show
        // that the marker was put back.
        if (c.file == "doc.pdf") {
            EXPECT_TRUE(readFile(report.outputPath).ends_with("%%EOF\n"));
        }
    }
    EXPECT_EQ(f.view.reportRows().size(), cases.size());
}

TEST(RepairLab, ABatchOfThreeGivesTheSummaryToast) {
    REQUIRE_TOOLS("convert", "truncate");
    RepairFixture f;
    const auto path = [&](const std::string& name) { return f.harness.path(name); };
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        ASSERT_EQ(runProgram({"convert", "-size", "32x32", "plasma:", path(name)}).exitCode, 0);
    // Each JPEG loses its 2-byte end marker; the PNG below loses its 12-byte final chunk.
    for (const char* name : {"a.jpg", "b.jpg"}) runProgram({"truncate", "-s", "-2", path(name)});
    runProgram({"truncate", "-s", "-12", path("c.png")});
    std::filesystem::create_directories(path("batch"));
    // The outer braces are the queue of answers and the inner ones a single answer of three files.
    // This and the folder below must be set before the click.
    f.harness.panels->fileListAnswers = {{path("a.jpg"), path("b.jpg"), path("c.png")}};
    f.harness.panels->answers = {path("batch")};
    f.click(f.button(batchButton));
    EXPECT_EQ(f.harness.toast(), "Batch repair finished: 3 repaired, 0 failed.");
    EXPECT_FALSE(f.model().toastIsError);
    EXPECT_EQ(f.view.reportRows().size(), 3u);
    // The batch adds _repaired after the name, unlike the single repair of the clip above, which
    // puts Repaired_ in front.
    EXPECT_TRUE(std::filesystem::exists(path("batch/a_repaired.jpg")));
}

}  // namespace
