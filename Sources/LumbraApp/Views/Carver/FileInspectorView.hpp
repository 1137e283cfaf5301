#pragma once
// The deep carver's right-hand column: the item last clicked in the result
// list (its preview, hex dump, metadata and actions) and, below, the switch
// that keeps the folder tree and the button that recovers the selection. It
// draws the view model's published state only; the preview data arrives from
// the view model's background read.

#include <QWidget>

#include <optional>
#include <vector>

#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ivra::ui {
class IvraLabelButton;
}

namespace lumbra::app {

class RescueStudioViewModel;
class RescueSkeletonBlock;
class FullPreviewWindow;
enum class InspectorPreviewContent;

/// A picture fitted into its frame with its aspect kept, on rounded corners.
class InspectorPictureView : public QWidget {
public:
    explicit InspectorPictureView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class FileInspectorView : public QWidget {
public:
    static constexpr int columnWidth = 300;

    explicit FileInspectorView(RescueStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~FileInspectorView() override;

    QWidget* hintSection() const { return hint_; }
    QLabel* hintText() const { return hintText_; }
    QWidget* itemSection() const { return item_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* previewSegment() const { return previewSegment_; }
    QPushButton* hexSegment() const { return hexSegment_; }
    InspectorPreviewContent previewContent() const { return content_; }
    RescueSkeletonBlock* skeleton() const { return skeleton_; }
    QPlainTextEdit* hexPanel() const { return hexPanel_; }
    InspectorPictureView* picture() const { return picture_; }
    QPlainTextEdit* textPanel() const { return textPanel_; }
    /// The metadata rows as shown: label and value.
    std::vector<std::pair<QString, QString>> metadataRows() const;
    ivra::ui::IvraLabelButton* quickLookButton() const { return quickLook_; }
    ivra::ui::IvraLabelButton* copySHAButton() const { return copySHA_; }
    ivra::ui::IvraLabelButton* copyHexButton() const { return copyHex_; }
    ivra::ui::IvraLabelButton* repairButton() const { return repair_; }
    QCheckBox* preserveTreeToggle() const { return preserveTree_; }
    ivra::ui::IvraLabelButton* recoverButton() const { return recover_; }
    /// The in-app full preview, while the view model publishes one.
    FullPreviewWindow* fullPreviewWindow() const { return fullPreview_; }

private:
    void build();
    void reread();
    void rereadFullPreview();

    RescueStudioViewModel& viewModel_;
    QWidget* hint_ = nullptr;
    QLabel* hintText_ = nullptr;
    QWidget* item_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* previewSegment_ = nullptr;
    QPushButton* hexSegment_ = nullptr;
    QStackedWidget* preview_ = nullptr;
    RescueSkeletonBlock* skeleton_ = nullptr;
    QPlainTextEdit* hexPanel_ = nullptr;
    InspectorPictureView* picture_ = nullptr;
    QPlainTextEdit* textPanel_ = nullptr;
    QWidget* metaRows_ = nullptr;
    QVBoxLayout* metaLayout_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> metaLabels_;
    ivra::ui::IvraLabelButton* quickLook_ = nullptr;
    QWidget* copyRow_ = nullptr;
    ivra::ui::IvraLabelButton* copySHA_ = nullptr;
    ivra::ui::IvraLabelButton* copyHex_ = nullptr;
    ivra::ui::IvraLabelButton* repair_ = nullptr;
    QCheckBox* preserveTree_ = nullptr;
    ivra::ui::IvraLabelButton* recover_ = nullptr;
    bool recoverFocusWaits_ = false;  ///< the focus waits here for the recover button
    FullPreviewWindow* fullPreview_ = nullptr;
    InspectorPreviewContent content_;
    /// The thumbnail's bytes as last decoded, so a re-read does not decode it again.
    std::optional<std::vector<std::uint8_t>> shownImageBytes_;
    struct PreviewKey {
        ivra::Uuid id;
        std::size_t bytesRead = 0;
        std::size_t pages = 0;
        std::size_t hexLength = 0;
        int language = -1;
        friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
    };
    std::optional<PreviewKey> shownPreview_;
    ivra::ui::ViewBinding binding_;
};

}  // namespace lumbra::app
