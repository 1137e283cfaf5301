/*
 * Turns repair and clone state into the captions, symbols, enabled flags and hand-off targets that
 * the widgets show. Results depend on the arguments alone; the one object kept between calls is
 * the button table. Sentences that exist in two languages are given to ivraText as an English and
 * Turkish pair, while the clone result line has a single form. The progress line is assembled from
 * clamped byte counts, the rate and the text of cloneETASuffix, so a change to the suffix also
 * shows there.
 */
#include "LumbraApp/Views/RepairClone/RepairClonePresentation.hpp"

#include <cmath>
#include <limits>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteApp.hpp"

namespace lumbra::app {

namespace {

// Caps the value before the cast, because a count above the signed maximum would come out
// negative. 4096 passes unchanged, while 2^63 becomes 9223372036854775807.
std::int64_t clampedBytes(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(bytes, largest));
}

// The caption is derived from the same app value that is stored as the target, so the button's
// text and its destination cannot drift apart.
RepairHandOff handOffTo(ivra::IvraSuiteApp app, ivra::IvraSuiteCommandKind kind) {
    return RepairHandOff{app, kind, std::string(ivra::suiteapp::rawValue(app))};
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Its string views point at literals and stay valid as well.
const std::vector<RepairButtonSpec>& repairButtons() {
    static const std::vector<RepairButtonSpec> buttons = {
        {std::nullopt, "square.stack.3d.up.fill", "Batch Auto-Repair (Multi-File)…",
         "Toplu Otomatik Onar (Çoklu Dosya)…", true},
        {MediaRepairKind::mp4MoovReconstruct, "", "Rebuild MP4/MOV `moov`", "MP4/MOV `moov` Onar", false},
        {MediaRepairKind::jpegHeaderHeal, "", "Heal JPEG", "JPEG Onar", false},
        {MediaRepairKind::pngChunkHeal, "", "Heal PNG", "PNG Onar", false},
        {MediaRepairKind::rawEmbeddedPreviewExtract, "", "Extract RAW Preview", "RAW Önizleme Kurtar", false},
        {MediaRepairKind::pdfStructureHeal, "", "Heal PDF", "PDF Onar", false},
        {MediaRepairKind::zipArchiveReconstruct, "", "Rebuild ZIP / Office", "ZIP / Office Onar", false},
    };
    return buttons;
}

// A running repair blocks the batch button too, which is why that test comes before any look at
// the mode.
bool repairButtonEnabled(std::optional<MediaRepairKind> mode, bool isRepairing, const std::string& repairInputPath,
                         const std::string& repairReferencePath) {
    if (isRepairing) return false;
    // An empty optional never equals a contained value, so the batch button skips this test and
    // reaches the final true. For the moov rebuild, a chosen input with an empty reference path
    // gives false.
    if (mode == MediaRepairKind::mp4MoovReconstruct)
        return !repairInputPath.empty() && !repairReferencePath.empty();
    return true;
}

RepairReportRow repairReportRow(const MediaRepairReport& report, ivra::IvraLanguage language) {
    RepairReportRow row;
    row.succeeded = report.succeeded;
    row.symbol = report.succeeded ? "checkmark.seal.fill" : "exclamationmark.triangle.fill";
    row.summary = ivra::ivraText(report.summaryEN, report.summaryTR, std::nullopt, language);
    // Engine lines get a bullet but no translation; only the summary above is chosen by language.
    for (const auto& line : report.diagnostics) row.diagnosticLines.push_back("\u2022 " + line);
    if (report.succeeded) {
        // Only these two kinds count as clips. A kind added to the enum later goes to gildora
        // unless it is named here.
        const bool clip =
            report.kind == MediaRepairKind::mp4MoovReconstruct || report.kind == MediaRepairKind::ffmpegRemux;
        row.handOff = clip ? handOffTo(ivra::IvraSuiteApp::zelmira, ivra::IvraSuiteCommandKind::zelmiraOpenViewer)
                           : handOffTo(ivra::IvraSuiteApp::gildora, ivra::IvraSuiteCommandKind::gildoraOpenBrowser);
    }
    return row;
}

// Either flag is enough to withdraw Start and Resume, so a second clone cannot be offered while
// the first still waits for its device.
CloneActionRow cloneActionRow(bool isCloning, bool isUnlockingRawDevice) {
    if (isCloning || isUnlockingRawDevice) return CloneActionRow{false, false, true};
    return CloneActionRow{true, true, false};
}

// The negated comparison also turns away NaN, since NaN >= 1 is false, so std::round is not
// reached with it.
std::string cloneETASuffix(std::optional<double> estimatedRemainingSeconds, ivra::IvraLanguage language) {
    // The test is made before rounding: 0.6 s gives no suffix, not "~1s".
    if (!estimatedRemainingSeconds || !(*estimatedRemainingSeconds >= 1)) return {};
    // The estimate stays below 14 days, so the rounded seconds fit easily.
    const auto seconds = static_cast<long long>(std::round(*estimatedRemainingSeconds));
    // The branch looks at the rounded value: 59.4 gives "~59s left", while 59.6 becomes 60 and
    // reads "~1m 0s left".
    if (seconds < 60) {
        const std::string count = std::to_string(seconds);
        return ivra::ivraText(" \u00B7 ~" + count + "s left", " \u00B7 ~" + count + " sn kald\u0131", std::nullopt,
                              language);
    }
    // 3725 seconds give 62 minutes and a rest of 5, shown as "~62m 5s left".
    const std::string minutes = std::to_string(seconds / 60);
    const std::string rest = std::to_string(seconds % 60);
    return ivra::ivraText(" \u00B7 ~" + minutes + "m " + rest + "s left",
                          " \u00B7 ~" + minutes + " dk " + rest + " sn kald\u0131", std::nullopt, language);
}

// Both counts are clamped before formatting. Without an estimate the suffix is empty and the line
// simply ends after the rate, because the suffix brings its own separator.
std::string cloneProgressLine(const ForensicCloneProgress& progress, ivra::IvraLanguage language) {
    return ivra::IvraByteFormatter::format(clampedBytes(progress.rescuedBytes)) + " / " +
           ivra::IvraByteFormatter::format(clampedBytes(progress.totalBytes)) + " \u00B7 " +
           ivra::IvraByteFormatter::formatRate(progress.throughputBytesPerSec) +
           cloneETASuffix(progress.estimatedRemainingSeconds(), language);
}

std::string cloneResultLine(const ForensicImageMap& map) {
    // Not printf: under a desktop locale that writes a decimal comma the line would change.
    return "Rescued: " + ivra::numberformat::fixed(map.rescuePercentage(), 2) + "% \u00B7 Bad Sectors: " +
           std::to_string(map.badRanges.size());
}

// canResume decides two things that must agree: whether the message explains resuming, and whether
// the resume caption has text. An empty resume caption means there is no such choice.
CloneDestinationQuestion cloneDestinationQuestion(const std::string& destination, bool canResume,
                                                  ivra::IvraLanguage language) {
    const auto text = [language](const std::string& en, const std::string& tr) {
        return ivra::ivraText(en, tr, std::nullopt, language);
    };
    // The values fill the struct by position: title, message, replace, resume, cancel. All five
    // are strings, so swapping two would still compile and put a caption on the wrong button.
    return {
        text("Replace Existing Image?", "Mevcut İmaj Değiştirilsin mi?"),
        canResume ? text(destination +
                             " already holds an image and its .lumbra.map.json bad-block map. Replacing overwrites "
                             "both; Resume from Map retries only the bad blocks the map lists.",
                         destination +
                             " konumunda zaten bir imaj ve .lumbra.map.json bozuk blok haritası var. Değiştirmek "
                             "ikisinin de üzerine yazar; Haritadan Devam Et yalnızca haritadaki bozuk blokları yeniden "
                             "dener.")
                  : text(destination + " already exists. Replacing overwrites it and its .lumbra.map.json map.",
                         destination + " zaten var. Değiştirmek onun ve .lumbra.map.json haritasının üzerine yazar."),
        text("Replace Image", "İmajı Değiştir"),
        canResume ? text("Resume from Map", "Haritadan Devam Et") : std::string(),
        text("Cancel", "İptal"),
    };
}

}  // namespace lumbra::app
