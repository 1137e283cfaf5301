#pragma once
// The records a recovery leaves in its destination folder, kept whole when
// runs overlap or end early: every change to them is made under an flock on
// the destination folder, the manifest gets each copy's line as soon as the
// copy has its final name (noted before it, for a run killed in between), and
// the report gets the run's section at its end.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {

/// The audit report's preferred name in the destination.
inline constexpr std::string_view reportFileName = "Lumbra-Report.html";

/// An exclusive flock on the destination folder for the life of the object.
/// Runs in other processes, and other runs of this one (each opens the folder
/// itself), wait for it. A folder whose file system keeps no locks is not held.
class DestinationLock {
public:
    /// Waits for the lock. With `stop`, the wait is a poll that ends without
    /// the lock once `stop` answers true (see stopped()).
    explicit DestinationLock(int folderFD, const std::function<bool()>& stop = {});
    ~DestinationLock();
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

    /// Whether the wait was ended by `stop`: the caller must not touch the records.
    bool stopped() const { return stopped_; }

private:
    int folderFD_;
    bool held_ = false;
    bool stopped_ = false;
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
    /// Whether this run wrote to the file: made it, or added a line to it.
    bool wroteToFile() const { return created_ || appended_ > 0; }

    /// The file the lines go to once chosen (else the preferred name).
    std::filesystem::path path() const;
    /// Its name in the folder, once chosen.
    const std::optional<std::string>& chosenName() const { return chosen_; }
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
    bool created_ = false;
    std::optional<std::pair<std::filesystem::path, int>> failure_;
};

/// Removes what killed runs left where this run writes, and nowhere else: a
/// user's folders below the destination are never read, and nothing on
/// another file system (a share mounted below it) is reached.
class LeftoverSweep {
public:
    /// Sweeps the destination folder itself (open as `destinationFD`, named
    /// `destination` in the manifest's lines): incomplete files (the manifest
    /// is made as one too) and the temporary files of the report under any of
    /// the names a run writes it under. The caller holds the destination lock.
    LeftoverSweep(int destinationFD, std::filesystem::path destination);

    /// Sweeps the incomplete copies of `folderFD`, a folder a copy of this run
    /// is about to go into, the first time it is called for that folder, when
    /// the folder lies on the destination's file system. The caller holds the
    /// destination lock.
    void beforeFirstCopyInto(int folderFD);

    /// The manifest lines of files a killed run of this user gave their final
    /// names but did not list in the manifest this run writes (see
    /// PendingRow), for this run to add.
    const std::vector<std::string>& unlistedRows() const { return unlistedRows_; }

    /// The names of files of this run's user in the destination that are
    /// named like a row's note but do not read as one a run could have left:
    /// they list nothing and are left as they are.
    const std::vector<std::string>& unreadableNotes() const { return unreadableNotes_; }

private:
    void completeRowsOfKilledRuns(int destinationFD);

    std::filesystem::path destination_;
    std::optional<dev_t> device_;
    std::set<std::pair<dev_t, ino_t>> swept_;
    std::vector<std::string> unlistedRows_;
    std::vector<std::string> unreadableNotes_;
};

/// A copy's manifest line noted in the destination (".lumbra-row-" and 16
/// hexadecimal digits) while the copy takes its final name and the line is
/// appended, all under the destination lock: a run killed between the two
/// leaves the note, and the next run of the same user lists the file it
/// finds. The note is written whole under an incomplete file's name and then
/// named, so a kill leaves either a whole note or a leftover the next sweep
/// removes; its writer holds an flock on it, as on an incomplete copy. The
/// next run reads only the note's fields, checks each, and makes the line
/// again; the destination column is the folder the copy is found in. A note of
/// the same user that a killed writer left unfinished is removed.
class PendingRow {
public:
    /// Notes the line of the copy open as `copyFD` (the incomplete file
    /// `copyName`, whose note takes its digits), whose folder is reached
    /// from the destination through `folders` (names on disk); `lineStart`
    /// is the line before its destination column, as
    /// RecoveryManifest::lineStart() makes it, and `manifestName` the
    /// manifest it goes to. The caller holds the destination lock. A note
    /// that cannot be written is left out (the copy is still made).
    PendingRow(int destinationFD, int copyFD, const std::string& copyName, const std::string& manifestName,
               const std::vector<std::string>& folders, const std::string& lineStart);
    /// Leaves the note in place: the line could not be appended, so the next
    /// run adds it (the copy has its final name).
    void keep();
    /// Removes the note: the line was appended, or the copy has no final name.
    ~PendingRow();
    PendingRow(const PendingRow&) = delete;
    PendingRow& operator=(const PendingRow&) = delete;

private:
    int destinationFD_;
    int fd_ = -1;
    std::string name_;
};

}  // namespace lumbra
