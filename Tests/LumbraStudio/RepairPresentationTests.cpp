// The repair lab's rules without a display: which buttons take clicks for
// each combination of inputs, and what a report row says and hands on.

#include <gtest/gtest.h>

#include "IvraKit/System/IvraSuiteCommand.hpp"
#include "LumbraApp/Views/RepairClone/RepairClonePresentation.hpp"

using namespace lumbra;
using namespace lumbra::app;

namespace {

// Checks the repair lab's rules as plain function calls, without building a widget or a view
// model. repairButtons() gives the list and its order, repairButtonEnabled() decides from the busy
// flag and the two paths whether a button takes clicks, and repairReportRow() turns a report and a
// language into the texts, symbol and hand-off of a row. Tables of cases hold the expected
// answers, and the two languages here are shared by the row tests.
const ivra::IvraLanguage en(ivra::IvraLanguage::en);
const ivra::IvraLanguage tr(ivra::IvraLanguage::tr);

TEST(RepairButtons, SevenButtonsInOrderAndOnlyTheBatchIsPrimary) {
    const auto& buttons = repairButtons();
    // Stops the test before the fixed indexes below could run past the end.
    ASSERT_EQ(buttons.size(), 7u);
    // The batch button stands for no single kind of repair, so its mode is empty.
    EXPECT_FALSE(buttons[0].mode.has_value());
    EXPECT_TRUE(buttons[0].primary);
    EXPECT_EQ(buttons[0].symbol, "square.stack.3d.up.fill");
    const std::vector<MediaRepairKind> singles = {
        MediaRepairKind::mp4MoovReconstruct,        MediaRepairKind::jpegHeaderHeal,
        MediaRepairKind::pngChunkHeal,              MediaRepairKind::rawEmbeddedPreviewExtract,
        MediaRepairKind::pdfStructureHeal,          MediaRepairKind::zipArchiveReconstruct};
    // The batch button takes index 0, so singles[0] is compared with buttons[1] and singles[5]
    // with buttons[6].
    for (std::size_t index = 0; index < singles.size(); ++index) {
        EXPECT_EQ(buttons[index + 1].mode, singles[index]);
        EXPECT_FALSE(buttons[index + 1].primary);
    }
    // No button of its own: the remux only reaches the list through reports.
    for (const auto& button : buttons) EXPECT_NE(button.mode, MediaRepairKind::ffmpegRemux);
    EXPECT_EQ(buttons[1].captionEN, "Rebuild MP4/MOV `moov`");
    EXPECT_EQ(buttons[1].captionTR, "MP4/MOV `moov` Onar");
}

TEST(RepairButtons, EnableRulesPerInputKind) {
    // The last three fields are the expected answers for the batch button, the moov button and the
    // five remaining ones.
    struct Case {
        const char* name;
        bool repairing;
        std::string input;
        std::string reference;
        bool batch;
        bool moov;
        bool others;  // JPEG, PNG, RAW, PDF, ZIP
    };
    // A running repair disables everything. Otherwise only the moov button looks at the paths and
    // needs both to be non-empty. They are not trimmed, so a single space counts. The other
    // repairs stay enabled even with no file chosen.
    const Case cases[] = {
        {"nothing chosen", false, "", "", true, false, true},
        {"damaged file only", false, "/m/clip.mp4", "", true, false, true},
        {"reference only", false, "", "/m/good.mp4", true, false, true},
        {"both paths", false, "/m/clip.mp4", "/m/good.mp4", true, true, true},
        {"spaces count as a path", false, " ", " ", true, true, true},
        {"a repair runs", true, "/m/clip.mp4", "/m/good.mp4", false, false, false},
        {"a repair runs, nothing chosen", true, "", "", false, false, false},
    };
    for (const auto& c : cases) {
        for (const auto& button : repairButtons()) {
            // Picks the expected column by mode: none means batch, then moov, then the rest. Seven
            // cases times seven buttons make 49 checks.
            const bool expected = !button.mode                                       ? c.batch
                                  : button.mode == MediaRepairKind::mp4MoovReconstruct ? c.moov
                                                                                       : c.others;
            EXPECT_EQ(repairButtonEnabled(button.mode, c.repairing, c.input, c.reference), expected)
                << c.name << " / " << button.captionEN;
        }
    }
}

// The fixed output path is filled in for failures too, so a missing hand-off in the tests below is
// due to the outcome and not to an empty path.
MediaRepairReport report(MediaRepairKind kind, bool succeeded, std::vector<std::string> diagnostics = {}) {
    MediaRepairReport value;
    value.kind = kind;
    value.succeeded = succeeded;
    value.outputPath = "/out/Repaired_x";
    value.summaryEN = "Rebuilt";
    value.summaryTR = "Onarıldı";
    value.diagnostics = std::move(diagnostics);
    return value;
}

TEST(RepairReportRows, TextsSymbolAndHandOffByKindAndOutcome) {
    const auto gildora = ivra::IvraSuiteApp::gildora;
    const auto zelmira = ivra::IvraSuiteApp::zelmira;
    // An empty target means that the row must offer no hand-off.
    struct Case {
        MediaRepairKind kind;
        bool succeeded;
        std::optional<ivra::IvraSuiteApp> target;
    };
    const Case cases[] = {
        {MediaRepairKind::mp4MoovReconstruct, true, zelmira},
        {MediaRepairKind::ffmpegRemux, true, zelmira},
        {MediaRepairKind::jpegHeaderHeal, true, gildora},
        {MediaRepairKind::pngChunkHeal, true, gildora},
        {MediaRepairKind::rawEmbeddedPreviewExtract, true, gildora},
        {MediaRepairKind::pdfStructureHeal, true, gildora},  // PDF and ZIP go to the photo app too
        {MediaRepairKind::zipArchiveReconstruct, true, gildora},
        {MediaRepairKind::mp4MoovReconstruct, false, std::nullopt},
        {MediaRepairKind::pdfStructureHeal, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto row = repairReportRow(report(c.kind, c.succeeded), en);
        SCOPED_TRACE(std::string(rawValue(c.kind)) + (c.succeeded ? " ok" : " failed"));
        EXPECT_EQ(row.symbol, c.succeeded ? "checkmark.seal.fill" : "exclamationmark.triangle.fill");
        // Presence is compared first, so that after the continue below both optionals are known to
        // hold a value.
        ASSERT_EQ(row.handOff.has_value(), c.target.has_value());
        if (!row.handOff) continue;
        EXPECT_EQ(row.handOff->app, *c.target);
        // The caption is the app's own raw name, not a translated text.
        EXPECT_EQ(row.handOff->caption, std::string(ivra::suiteapp::rawValue(*c.target)));
        // Both hand-offs open a window in the target app, never a headless run.
        EXPECT_EQ(ivra::suitecommand::executionStyle(row.handOff->kind), ivra::IvraSuiteCommandExecutionStyle::openUI);
    }
}

TEST(RepairReportRows, SummaryFollowsTheLanguageAndDiagnosticsStayVerbatim) {
    const auto withLines = report(MediaRepairKind::jpegHeaderHeal, true, {"SOI restored", "2 `APP1` bytes"});
    const auto english = repairReportRow(withLines, en);
    const auto turkish = repairReportRow(withLines, tr);
    EXPECT_EQ(english.summary, "Rebuilt");
    EXPECT_EQ(turkish.summary, "Onarıldı");
    // Each diagnostic gets a bullet and a space in front and is otherwise unchanged, backticks
    // included, in both languages.
    const std::vector<std::string> lines = {"\u2022 SOI restored", "\u2022 2 `APP1` bytes"};
    EXPECT_EQ(english.diagnosticLines, lines);
    EXPECT_EQ(turkish.diagnosticLines, lines);
    EXPECT_EQ(english.handOff, turkish.handOff);

    // With the Turkish summary empty, the row falls back to the English one instead of showing a
    // blank line.
    auto noTurkish = withLines;
    noTurkish.summaryTR.clear();
    EXPECT_EQ(repairReportRow(noTurkish, tr).summary, "Rebuilt");
    EXPECT_TRUE(repairReportRow(report(MediaRepairKind::zipArchiveReconstruct, false), en).diagnosticLines.empty());
}

}  // namespace
