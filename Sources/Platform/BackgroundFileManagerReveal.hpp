#pragma once
// A file manager reveal that never makes its caller wait: the desktop's tools
// (gdbus, dbus-send, xdg-open) may each take seconds to answer or time out, and
// the caller is often the UI thread. FileManagerReveal::system() is one of these.

#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/FileManagerReveal.hpp"

namespace platform {

/// Hands each request to another reveal on a thread of its own. Requests run
/// one after another, in the order they were made; the thread ends when none
/// is left, and it keeps the other reveal alive until then.
class BackgroundFileManagerReveal : public FileManagerReveal {
public:
    explicit BackgroundFileManagerReveal(std::shared_ptr<FileManagerReveal> inner);
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;

private:
    struct Queue;
    void enqueue(std::function<void()> request);

    std::shared_ptr<Queue> queue_;
};

}  // namespace platform
