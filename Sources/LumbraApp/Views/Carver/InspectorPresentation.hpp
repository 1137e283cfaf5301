#pragma once
// The carver's inspector column and recovery bar as plain functions of the
// view model's state: what the preview area shows, the hex panel's text, the
// metadata rows, which actions exist and the recovery button. The widgets only
// lay out what these decide.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadata.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

/// What stands in the preview area; the first rule that holds decides.
enum class InspectorPreviewContent { skeleton, hex, picture, text, none };
InspectorPreviewContent inspectorPreviewContent(bool isLoadingPreview, bool showHex, bool hasPreviewImage,
                                                bool hasPreviewText);

/// The hex panel's text: the dump laid out as `hexdump -C` lays out the same
/// bytes (repeated lines folded into "*", the end offset on a line of its
/// own), with upper-case digits; "No raw bytes readable." when there is no dump.
std::string inspectorHexPanelText(const std::optional<std::string>& hexDump, ivra::IvraLanguage language);

struct InspectorMetaRow {
    std::string label;
    std::string value;
    friend bool operator==(const InspectorMetaRow&, const InspectorMetaRow&) = default;
};
using InspectorDateFormatter = std::function<std::string(const Date&)>;
/// The date in the user's locale, abbreviated date and short time.
std::string inspectorLocalDate(const Date& date);
/// Size, Offset, Original Path, Modified, Integrity, Fragmented Runs, EXIF / Info and SHA-256, each when its
/// condition holds, in that order.
std::vector<InspectorMetaRow> inspectorMetadataRows(const RecoverableFileItem& item,
                                                    const std::optional<CarvedFileMetadata>& metadata,
                                                    ivra::IvraLanguage language,
                                                    const InspectorDateFormatter& formatDate = inspectorLocalDate);

struct InspectorActions {
    bool copySHA = false;     ///< a non-empty digest
    bool copyHex = false;     ///< a non-empty dump
    bool repairInLab = false; ///< a partial picture or video that is a file of its own (not raw-carved)
    friend bool operator==(const InspectorActions&, const InspectorActions&) = default;
};
InspectorActions inspectorActions(const RecoverableFileItem& item, const std::optional<std::string>& hexDump);

struct InspectorRecoveryButton {
    std::string title;
    bool enabled = false;
    bool spinning = false;
    friend bool operator==(const InspectorRecoveryButton&, const InspectorRecoveryButton&) = default;
};
/// "Recover Selected (n)": n counts every selected id, hidden ones too.
InspectorRecoveryButton inspectorRecoveryButton(std::size_t selectedCount, bool isRecovering,
                                                ivra::IvraLanguage language);

/// The integrity grade's word: Turkish in Turkish, the English raw value in every other language.
std::string inspectorIntegrityLabel(RescueIntegrity integrity, ivra::IvraLanguage language);

}  // namespace lumbra::app
