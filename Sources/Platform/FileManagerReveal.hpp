#pragma once
// Showing a file or folder in the desktop's file manager.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class FileManagerReveal {
public:
    virtual ~FileManagerReveal() = default;
    /// Opens the file's folder with the file selected. Never throws.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    /// Opens the folder itself. Never throws.
    virtual void openFolder(const std::filesystem::path& folder) = 0;

    /// The desktop's file manager (shared, stateless).
    static std::shared_ptr<FileManagerReveal> system();
};

/// "file://" followed by the absolute path with every byte outside the
/// unreserved set and "/" percent-encoded, so the text is safe inside a D-Bus
/// argument of any tool.
std::string fileUri(const std::filesystem::path& path);

/// Runs a program from an argument vector (looked up on PATH, no shell), with
/// no standard streams and no inherited descriptors. With `wait` it returns the
/// exit status (127 when it could not start); otherwise 0 once started, and the
/// child is reaped in the background.
using CommandLauncher = std::function<int(const std::vector<std::string>& argv, bool wait)>;
int launchCommand(const std::vector<std::string>& argv, bool wait);

/// The freedesktop route: org.freedesktop.FileManager1.ShowItems on the session
/// bus (through gdbus, else dbus-send); when no file manager answers, the
/// folder is opened with xdg-open.
class DesktopFileManagerReveal : public FileManagerReveal {
public:
    explicit DesktopFileManagerReveal(CommandLauncher launcher = launchCommand) : launcher_(std::move(launcher)) {}
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;

private:
    CommandLauncher launcher_;
};

/// Records the requests, for tests.
class FakeFileManagerReveal : public FileManagerReveal {
public:
    void revealFile(const std::filesystem::path& file) override { revealedFiles.push_back(file); }
    void openFolder(const std::filesystem::path& folder) override { openedFolders.push_back(folder); }

    std::vector<std::filesystem::path> revealedFiles;
    std::vector<std::filesystem::path> openedFolders;
};

}  // namespace platform
