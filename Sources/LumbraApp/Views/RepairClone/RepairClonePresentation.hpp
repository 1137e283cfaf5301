#pragma once
// The repair lab's and the forensic cloner's rules as plain functions of the
// view model's state: which repair buttons may be pressed, what a report row
// says and where its hand-off goes, which clone actions are offered, and the
// cloner's progress and result lines. The widgets only lay out what these decide.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/System/IvraSuiteCommand.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Models/ForensicRecords.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

namespace lumbra::app {

// MARK: media repair lab

/// One of the seven repair buttons; no mode is the batch button.
struct RepairButtonSpec {
    std::optional<MediaRepairKind> mode;
    std::string_view symbol;  ///< empty: a caption only
    std::string_view captionEN;
    std::string_view captionTR;
    bool primary = false;
};
/// The batch button, then the six single-file buttons, in display order.
const std::vector<RepairButtonSpec>& repairButtons();

/// A repair button takes clicks unless a repair runs; the moov rebuild also
/// needs both a damaged file and a reference clip. The other single-file
/// buttons stay enabled without a path: the view model refuses with a toast.
bool repairButtonEnabled(std::optional<MediaRepairKind> mode, bool isRepairing, const std::string& repairInputPath,
                         const std::string& repairReferencePath);

/// Where a successful report's button hands its output: the suite's video
/// app for a rebuilt or remuxed clip, the photo app for every other kind.
struct RepairHandOff {
    ivra::IvraSuiteApp app = ivra::IvraSuiteApp::lumbra;
    ivra::IvraSuiteCommandKind kind = ivra::IvraSuiteCommandKind::lumbraOpenRepair;
    std::string caption;  ///< the app's display name, the same in every language
    friend bool operator==(const RepairHandOff&, const RepairHandOff&) = default;
};

struct RepairReportRow {
    std::string symbol;        ///< "checkmark.seal.fill" or "exclamationmark.triangle.fill"
    bool succeeded = false;    ///< success colour for the symbol, else danger
    std::string summary;       ///< in the interface language
    std::vector<std::string> diagnosticLines;  ///< "• " + each engine line, verbatim
    std::optional<RepairHandOff> handOff;      ///< none for a failed report
    friend bool operator==(const RepairReportRow&, const RepairReportRow&) = default;
};
RepairReportRow repairReportRow(const MediaRepairReport& report, ivra::IvraLanguage language);

// MARK: forensic cloner

struct CloneActionRow {
    bool start = false;
    bool resume = false;
    bool cancel = false;
    friend bool operator==(const CloneActionRow&, const CloneActionRow&) = default;
};
/// Cancel alone while a clone runs or its device waits for authorization;
/// otherwise Start and Resume.
CloneActionRow cloneActionRow(bool isCloning, bool isUnlockingRawDevice);

/// " · ~Ns left" / " · ~Mm Ns left" (Turkish " · ~N sn kaldı" / " · ~M dk N sn kaldı");
/// empty without an estimate or below one second. Minutes never roll into hours.
std::string cloneETASuffix(std::optional<double> estimatedRemainingSeconds, ivra::IvraLanguage language);

/// Rescued / total · rate, then the remaining-time suffix.
std::string cloneProgressLine(const ForensicCloneProgress& progress, ivra::IvraLanguage language);

/// "Rescued: 99.80% · Bad Sectors: 2", the same in every language.
std::string cloneResultLine(const ForensicImageMap& map);

/// The question a Start asks when its destination already exists.
struct CloneDestinationQuestion {
    std::string title;
    std::string message;
    std::string replace;
    std::string resume;  ///< offered only when the map lies beside the image
    std::string cancel;
    friend bool operator==(const CloneDestinationQuestion&, const CloneDestinationQuestion&) = default;
};
CloneDestinationQuestion cloneDestinationQuestion(const std::string& destination, bool canResume,
                                                  ivra::IvraLanguage language);

}  // namespace lumbra::app
