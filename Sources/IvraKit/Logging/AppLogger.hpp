#pragma once
// The runtime log of an app: one logger per app name, shared by the process.
// Each entry is masked for secrets, mirrored to syslog and appended as one JSON
// line to "<slug>.log" in the app's logs folder, which is rotated by size into
// "<slug>.log.1" (newest) … "<slug>.log.<maxRotatedFiles>" (oldest).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Logging/LogEntry.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "Platform/FileManagerReveal.hpp"

namespace ivra {

class IvraAppLogger {
public:
    /// Called once per entry, from any thread.
    using VersionProvider = std::function<IvraAppVersion()>;

    static constexpr std::uint64_t defaultMaxFileBytes = 2 * 1024 * 1024;
    static constexpr std::int64_t defaultMaxRotatedFiles = 5;

    /// The process-wide logger of `appName` (compared exactly), created on first
    /// request with the default folder, 2 MiB files and five rotated files. A
    /// later request returns the same logger and ignores its provider. Without
    /// a provider every entry carries `IvraAppVersion::current()`.
    static std::shared_ptr<IvraAppLogger> shared(const std::string& appName, VersionProvider versionProvider = nullptr);

    /// A logger outside the registry. `directory` defaults to
    /// "<Application Support>/Velloro/<appName>/logs"; `maxFileBytes` is at
    /// least 4096 and `maxRotatedFiles` at least 1. Nothing is created on disk.
    explicit IvraAppLogger(std::string appName, std::optional<std::filesystem::path> directory = std::nullopt,
                           std::uint64_t maxFileBytes = defaultMaxFileBytes,
                           std::int64_t maxRotatedFiles = defaultMaxRotatedFiles,
                           VersionProvider versionProvider = nullptr,
                           std::shared_ptr<platform::FileManagerReveal> fileManager = nullptr);

    IvraAppLogger(const IvraAppLogger&) = delete;
    IvraAppLogger& operator=(const IvraAppLogger&) = delete;

    /// Writes one entry. Never throws: a failed write is reported on standard
    /// error and the entry is lost.
    void log(IvraLogLevel level, std::string_view category, std::string_view message);
    void debug(std::string_view message, std::string_view category) { log(IvraLogLevel::debug, category, message); }
    void info(std::string_view message, std::string_view category) { log(IvraLogLevel::info, category, message); }
    void warn(std::string_view message, std::string_view category) { log(IvraLogLevel::warn, category, message); }
    void error(std::string_view message, std::string_view category) { log(IvraLogLevel::error, category, message); }

    /// The text with bearer tokens, vendor API keys, keyword assignments (plain
    /// or quoted, as in JSON), basic credentials and cookie values masked.
    static std::string redactSecrets(std::string_view text);

    /// Entries of the current file at `minimumLevel` or above, newest first, at
    /// most `limit` (none for a limit of 0 or less). Each line is read on its
    /// own: a damaged line is skipped and the others are kept.
    std::vector<IvraLogEntry> recentEntries(int limit, IvraLogLevel minimumLevel) const;

    /// The same entries as plain-text lines, oldest first, joined by line feeds
    /// with none after the last.
    std::string exportPlainText(int limit, IvraLogLevel minimumLevel) const;

    /// Deletes the current file and every rotated file.
    void clear();

    /// Shows the current file in the file manager, or opens the folder when
    /// there is no file yet.
    void revealInFinder();

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& logDirectoryURL() const { return logDirectoryURL_; }
    const std::filesystem::path& currentLogFileURL() const { return currentLogFileURL_; }
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    std::int64_t maxRotatedFiles() const { return maxRotatedFiles_; }

private:
    std::filesystem::path rotatedFile(std::int64_t number) const;
    void rotateIfNeeded();
    void mirrorToSyslog(IvraLogLevel level, std::string_view category, const std::string& message) const;
    void reportWriteFailure(const std::string& reason) const;

    std::string appName_;
    std::filesystem::path logDirectoryURL_;
    std::filesystem::path currentLogFileURL_;
    std::uint64_t maxFileBytes_;
    std::int64_t maxRotatedFiles_;
    mutable std::mutex lock_;
    const char* syslogIdentifier_;  ///< "com.velloro.<slug>", kept for the life of the process
    VersionProvider versionProvider_;
    std::shared_ptr<platform::FileManagerReveal> fileManager_;
};

}  // namespace ivra
