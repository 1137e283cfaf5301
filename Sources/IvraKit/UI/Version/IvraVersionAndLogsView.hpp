#pragma once
// The "Version & Logs" page: the app's version, its release history from the
// shipped release log, and the newest entries of its runtime log with a level
// filter, refresh, copy, reveal and clear. Log text is always shown as plain
// text: a message is data, never markup.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "IvraKit/Versioning/IvraReleaseLog.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ivra::ui {

class IvraGlassSymbolButton;

struct IvraLogLevelFilterOption {
    std::string_view en;
    std::string_view tr;
    IvraLogLevel minimumLevel;
};
/// "All" / "Tümü", "INFO+", "WARN+", "ERROR".
std::span<const IvraLogLevelFilterOption> ivraLogLevelFilterOptions();
std::string ivraLogLevelFilterLabel(const IvraLogLevelFilterOption& option, IvraLanguage language);
IvraColor ivraLogLevelColor(IvraLogLevel level);
/// The clock time of an ISO-8601 time stamp: at most 8 characters after the
/// first "T"; without a "T", the first 8 characters.
std::string ivraLogRowTime(std::string_view timestamp);
/// "Build 12 · minor/Added".
std::string ivraReleaseBuildLine(const IvraReleaseLogRecord& record);

inline constexpr int ivraLogListLimit = 120;
inline constexpr int ivraLogCopyLimit = 250;

struct IvraVersionAndLogsOptions {
    std::string appName;
    IvraAppVersion version;
    std::shared_ptr<IvraAppLogger> logger;
    IvraProductPalette palette = IvraProductPalette::deepCrimson;
    IvraLanguage language = IvraLanguage::en;
    std::vector<IvraReleaseLogRecord> fallbackReleases;
    /// Present when the page is a sheet: adds the header row and the ground.
    std::function<void()> onClose;
    /// What the feedback pill does.
    std::function<void()> onOpenFeedback;
    /// Where "release-log.jsonl" is read from; the program's resources by default.
    std::optional<std::filesystem::path> resourceDirectory = IvraReleaseLogReader::defaultResourceDirectory();
};

class IvraVersionAndLogsView : public QWidget {
public:
    explicit IvraVersionAndLogsView(IvraVersionAndLogsOptions options, QWidget* parent = nullptr);

    /// Releases (bundle, else the fallback) and the newest entries; runs each time the page is shown.
    void reloadAll();
    void selectMinimumLevel(IvraLogLevel level);
    void refreshEntries();
    /// The plain-text export onto the clipboard; the button then reads "Copied".
    void copyLog();
    void revealLog();
    void clearLog();

    IvraLogLevel selectedMinLevel() const { return selectedMinLevel_; }
    const std::vector<IvraLogEntry>& entries() const { return entries_; }
    const std::vector<IvraReleaseLogRecord>& releases() const { return releases_; }
    bool copiedToast() const { return copiedToast_; }

    QAbstractButton* copyButton() const;
    QAbstractButton* levelButton(IvraLogLevel level) const;
    QAbstractButton* clearButton() const;
    QAbstractButton* folderButton() const;
    QAbstractButton* refreshButton() const;
    QAbstractButton* closeButton() const { return closeButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string text(std::string_view en, std::string_view tr) const;
    QWidget* buildVersionCard();
    QWidget* buildReleaseCard();
    QWidget* buildLogCard();
    void showReleases();
    void showEntries();

    IvraVersionAndLogsOptions options_;
    IvraLogLevel selectedMinLevel_ = IvraLogLevel::debug;
    std::vector<IvraLogEntry> entries_;
    std::vector<IvraReleaseLogRecord> releases_;
    bool copiedToast_ = false;

    QVBoxLayout* releaseList_ = nullptr;
    QVBoxLayout* logList_ = nullptr;
    std::vector<QAbstractButton*> levelButtons_;
    IvraGlassSymbolButton* refreshButton_ = nullptr;
    IvraGlassSymbolButton* copyButton_ = nullptr;
    IvraGlassSymbolButton* folderButton_ = nullptr;
    IvraGlassSymbolButton* clearButton_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
};

}  // namespace ivra::ui
