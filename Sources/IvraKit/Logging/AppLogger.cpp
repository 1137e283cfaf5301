/*
 * Writes log entries as one encoded line each to a file per program and mirrors them to syslog. An
 * entry is cleaned and redacted first, then sent to syslog, and then appended under the logger's
 * mutex after a size check that may rotate the files. Reading goes backwards through the current
 * file and returns the newest entries first, which the plain text export turns round again. Write
 * failures are reported on standard error, so a failing log does not log about itself.
 */
#include "IvraKit/Logging/AppLogger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Foundation/Uuid.hpp"

namespace ivra {

namespace {

std::string slugOf(const std::string& appName) {
    std::string slug = unicode::lowercased(appName);
    for (char& character : slug) {
        // Only spaces are replaced, so "My App" becomes "my-app" and the file is named
        // "my-app.log".
        if (character == ' ') character = '-';
    }
    return slug;
}

/// syslog keeps the identifier's pointer, so each one lives for the whole process.
const char* permanentSyslogIdentifier(const std::string& identifier) {
    static std::mutex lock;
    static auto* identifiers = new std::set<std::string>();
    std::lock_guard guard(lock);
    // Set nodes do not move when others are inserted, so earlier pointers stay valid, and a
    // repeated identifier returns the pointer already stored. The set is never destroyed, which
    // keeps the pointers usable during process exit.
    return identifiers->insert(identifier).first->c_str();
}

/// openlog and syslog act on process-wide state; one logger's pair must not
/// interleave with another's.
std::mutex& syslogLock() {
    static std::mutex lock;
    return lock;
}

std::string errnoText(int error) { return std::strerror(error); }

/// Appends `bytes` to an existing file; false with errno set when it cannot.
bool appendToFile(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            // A signal may interrupt the call before anything is written; that is a retry, not a
            // failure. Short writes continue from the bytes already written.
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

/// True when the file is non-empty and its last byte is not a line feed: a
/// crash cut its last line, and a new line must not be glued onto the piece.
bool endsInsideALine(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size == 0) return false;
    char last = '\n';
    return pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

}  // namespace

std::shared_ptr<IvraAppLogger> IvraAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
    static std::mutex registryLock;
    // Loggers in the registry live until the process ends.
    static auto* registry = new std::map<std::string, std::shared_ptr<IvraAppLogger>>();
    std::lock_guard guard(registryLock);
    // The first call for a name decides the version provider; a later call gets the existing
    // logger and its own provider is ignored.
    if (auto found = registry->find(appName); found != registry->end()) return found->second;
    auto logger = std::make_shared<IvraAppLogger>(appName, std::nullopt, defaultMaxFileBytes, defaultMaxRotatedFiles,
                                                  std::move(versionProvider));
    registry->emplace(appName, logger);
    return logger;
}

// The limits are raised to at least 4096 bytes and one rotated file, so rotation always has a slot
// to move the current file into. A missing version provider or file manager is replaced by the
// default one.
IvraAppLogger::IvraAppLogger(std::string appName, std::optional<std::filesystem::path> directory,
                             std::uint64_t maxFileBytes, std::int64_t maxRotatedFiles, VersionProvider versionProvider,
                             std::shared_ptr<platform::FileManagerReveal> fileManager)
    : appName_(std::move(appName)),
      maxFileBytes_(std::max<std::uint64_t>(maxFileBytes, 4096)),
      maxRotatedFiles_(std::max<std::int64_t>(maxRotatedFiles, 1)),
      versionProvider_(versionProvider ? std::move(versionProvider) : VersionProvider([] { return IvraAppVersion::current(); })),
      fileManager_(fileManager ? std::move(fileManager) : platform::FileManagerReveal::system()) {
    logDirectoryURL_ = directory ? *directory : paths::applicationSupportDirectory("Velloro") / appName_ / "logs";
    const std::string slug = slugOf(appName_);
    currentLogFileURL_ = logDirectoryURL_ / (slug + ".log");
    syslogIdentifier_ = permanentSyslogIdentifier("com.velloro." + slug);
}

// Number 1 is the most recently rotated file, and higher numbers are older.
std::filesystem::path IvraAppLogger::rotatedFile(std::int64_t number) const {
    return std::filesystem::path(currentLogFileURL_.string() + "." + std::to_string(number));
}

void IvraAppLogger::log(IvraLogLevel level, std::string_view category, std::string_view message) {
    try {
        const IvraAppVersion version = versionProvider_();
        // The message is made valid UTF-8 before redaction, and both outputs below use this entry,
        // so syslog and the file receive the same redacted message.
        IvraLogEntry entry{Uuid::random().string(),
                           formatIsoDateMilliseconds(std::chrono::system_clock::now()),
                           level,
                           sanitizeUtf8(category),
                           redactSecrets(sanitizeUtf8(message)),
                           version.shortVersion,
                           version.buildNumber};
        // Comes before the file work, so the entry is handed to syslog even when the folder or the
        // file cannot be written.
        mirrorToSyslog(level, entry.category, entry.message);
        const std::string line = encodeLogLine(entry) + "\n";

        std::lock_guard guard(lock_);
        std::error_code error;
        std::filesystem::create_directories(logDirectoryURL_, error);
        if (error) return reportWriteFailure(error.message());
        // Has to run before open(): a descriptor opened earlier would follow the renamed file, and
        // the line would land in the rotated one.
        rotateIfNeeded();

        // Without O_CREAT a missing file fails with ENOENT and is created below with mode 0600.
        // Read access is needed because endsInsideALine reads the last byte, and O_NOFOLLOW makes
        // a symbolic link an error.
        const int fd = open(currentLogFileURL_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT) return reportWriteFailure(errnoText(errno));
            const std::string failure = writeFileAtomically(currentLogFileURL_, line, 0600);
            if (!failure.empty()) reportWriteFailure(failure);
            return;
        }
        // The extra line feed closes a broken last line, so only that piece is lost to the reader
        // and the new entry decodes normally.
        const bool written = appendToFile(fd, endsInsideALine(fd) ? "\n" + line : line);
        // close() may change errno, so the value from the failed write is kept first.
        const int savedErrno = errno;
        close(fd);
        if (!written) reportWriteFailure(errnoText(savedErrno));
    } catch (const std::exception& failure) {
        reportWriteFailure(failure.what());
    } catch (...) {
        reportWriteFailure("unknown error");
    }
}

// The caller must hold lock_. The size is checked before a line is added, so a file can exceed the
// limit by its last line.
void IvraAppLogger::rotateIfNeeded() {
    struct stat info {};
    if (stat(currentLogFileURL_.c_str(), &info) != 0) return;
    if (static_cast<std::uint64_t>(info.st_size) < maxFileBytes_) return;
    std::error_code ignored;
    std::filesystem::remove(rotatedFile(maxRotatedFiles_), ignored);
    // Runs from the oldest number down, so no file is overwritten before it has moved. With three
    // rotated files, ".3" is deleted, ".2" becomes ".3", ".1" becomes ".2", and the current file
    // becomes ".1".
    for (std::int64_t number = maxRotatedFiles_ - 1; number >= 1; --number) {
        if (std::filesystem::exists(rotatedFile(number), ignored)) {
            std::filesystem::rename(rotatedFile(number), rotatedFile(number + 1), ignored);
        }
    }
    std::filesystem::rename(currentLogFileURL_, rotatedFile(1), ignored);
}

void IvraAppLogger::mirrorToSyslog(IvraLogLevel level, std::string_view category, const std::string& message) const {
    int priority = LOG_INFO;
    switch (level) {
        case IvraLogLevel::debug: priority = LOG_DEBUG; break;
        case IvraLogLevel::info: priority = LOG_INFO; break;
        case IvraLogLevel::warn:
        case IvraLogLevel::error: priority = LOG_ERR; break;
    }
    const std::string categoryText(category);
    std::lock_guard guard(syslogLock());
    // Called for each message because the identifier is process-wide and another logger may have
    // set its own in between.
    openlog(syslogIdentifier_, LOG_PID, LOG_USER);
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    syslog(priority, "[%s] %s", categoryText.c_str(), message.c_str());
}

void IvraAppLogger::reportWriteFailure(const std::string& reason) const {
    const std::string line = "[IvraAppLogger:" + appName_ + "] write failed: " + reason + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

std::vector<IvraLogEntry> IvraAppLogger::recentEntries(int limit, IvraLogLevel minimumLevel) const {
    std::vector<IvraLogEntry> entries;
    // Also protects the cast to std::size_t below, which would turn a negative limit into a huge
    // one.
    if (limit <= 0) return entries;
    std::string contents;
    {
        std::lock_guard guard(lock_);
        // The file rotates at maxFileBytes_; the last line written may pass it.
        constexpr std::uint64_t lastLine = 16ULL * 1024 * 1024;
        // The sum stops at UINT64_MAX, since wrapping round would give a tiny limit for a very
        // large maxFileBytes_.
        const std::uint64_t limit = maxFileBytes_ > UINT64_MAX - lastLine ? UINT64_MAX : maxFileBytes_ + lastLine;
        if (!readWholeFile(currentLogFileURL_, limit, contents)) return entries;
    }
    // Each line stands alone: a line cut by a crash, or one with bytes that are
    // not UTF-8, is skipped and hides nothing else.
    std::size_t end = contents.size();
    // Walks back one line at a time. For "a\nb\n" the first step sees the empty piece after the
    // final line feed and skips it, then come "b" and "a", and end reaches 0.
    while (end > 0 && entries.size() < static_cast<std::size_t>(limit)) {
        const std::size_t lineFeed = contents.rfind('\n', end - 1);
        const std::size_t start = lineFeed == std::string::npos ? 0 : lineFeed + 1;
        const std::string_view line(contents.data() + start, end - start);
        end = lineFeed == std::string::npos ? 0 : lineFeed;
        if (line.empty()) continue;
        std::optional<IvraLogEntry> entry = decodeLogLine(line);
        // Compares the numeric values of the levels, so the order of the enumerators decides what
        // is filtered out. Filtered lines do not count towards the limit.
        if (!entry || static_cast<int>(entry->level) < static_cast<int>(minimumLevel)) continue;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::string IvraAppLogger::exportPlainText(int limit, IvraLogLevel minimumLevel) const {
    const std::vector<IvraLogEntry> entries = recentEntries(limit, minimumLevel);
    std::string text;
    // Reverse iteration puts the oldest entry on top. The limit still selects the newest ones.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!text.empty()) text.push_back('\n');
        text += plainTextLine(*entry);
    }
    return text;
}

void IvraAppLogger::clear() {
    // Shares the lock with log(), so no entry is written while the files are being removed. A
    // missing file is no error here.
    std::lock_guard guard(lock_);
    std::error_code ignored;
    std::filesystem::remove(currentLogFileURL_, ignored);
    for (std::int64_t number = 1; number <= maxRotatedFiles_; ++number) {
        std::filesystem::remove(rotatedFile(number), ignored);
    }
}

void IvraAppLogger::revealInFinder() {
    std::error_code ignored;
    // The folder may not exist before the first entry is written, and openFolder needs something
    // to open.
    std::filesystem::create_directories(logDirectoryURL_, ignored);
    if (std::filesystem::exists(currentLogFileURL_, ignored)) {
        fileManager_->revealFile(currentLogFileURL_);
    } else {
        fileManager_->openFolder(logDirectoryURL_);
    }
}

}  // namespace ivra
