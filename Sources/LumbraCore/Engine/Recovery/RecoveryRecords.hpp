#pragma once
// The records a recovery leaves in its destination folder, kept whole when
// runs overlap or end early: every change to them is made under an flock on
// the destination folder, the manifest gets each copy's line as soon as the
// copy has its final name, and the report gets the run's section at its end.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

/// An exclusive flock on the destination folder for the life of the object.
/// Runs in other processes, and other runs of this one (each opens the folder
/// itself), wait for it. A folder whose file system keeps no locks is not held.
class DestinationLock {
public:
    explicit DestinationLock(int folderFD);
    ~DestinationLock();
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

private:
    int folderFD_;
    bool held_ = false;
};

/// One run's lines of "Lumbra-Manifest.csv". The file is the first of
/// "Lumbra-Manifest.csv", "Lumbra-Manifest-1.csv" ... that is missing or
/// begins with the manifest's header (another run's, so this run adds to it);
/// it is created with the header alone. Lines are appended under the
/// destination lock; lines that could not be appended (a full or read-only
/// volume) stay pending and are tried again with the next ones.
class ManifestWriter {
public:
    ManifestWriter(int folderFD, std::filesystem::path folder);

    /// Adds a line; the caller holds the destination lock.
    void add(std::string line);
    /// Appends what is pending; the caller holds the destination lock. False
    /// when something is still pending.
    bool flush();

    /// The file the lines go to once chosen (else the preferred name).
    std::filesystem::path path() const;
    /// Whether every line reached the file (and the file exists).
    bool isComplete() const { return chosen_.has_value() && appended_ == lines_.size(); }
    /// Why the last append failed: the file and the errno.
    std::optional<std::pair<std::filesystem::path, int>> failure() const { return failure_; }
    /// Every line of this run, appended or not.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    bool choose();
    bool append(const std::string& text);

    int folderFD_;
    std::filesystem::path folder_;
    std::optional<std::string> chosen_;  // the file's name in the folder
    std::vector<std::string> lines_;
    std::size_t appended_ = 0;
    std::optional<std::pair<std::filesystem::path, int>> failure_;
};

/// Removes what killed runs left in the destination: incomplete copies in the
/// folder and in the category and "OriginalTree" folders this writer makes,
/// and the report's temporary files. The caller holds the destination lock.
void removeWhatKilledRunsLeft(int folderFD, const std::vector<std::string>& copyFolders);

}  // namespace lumbra
