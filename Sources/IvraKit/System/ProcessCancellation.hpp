#pragma once
#include <sys/types.h>

#include <mutex>
#include <optional>

namespace ivra {

/// A cancellation token shared between a tool run and whoever may stop it;
/// safe to use from any thread. Once cancelled it stays cancelled.
///
/// The runner attaches each child it starts and detaches it before reaping it,
/// so `cancel()` only ever signals a process that is still ours (a child that
/// has exited but is not yet reaped keeps its process id reserved).
class IvraProcessCancellation {
public:
    IvraProcessCancellation() = default;
    IvraProcessCancellation(const IvraProcessCancellation&) = delete;
    IvraProcessCancellation& operator=(const IvraProcessCancellation&) = delete;

    bool isCancelled() const;

    /// Sets the flag and sends SIGTERM to the attached child, if any.
    void cancel();

    /// Attaches a running, unreaped child (replacing any earlier one); when the
    /// token is already cancelled the child gets SIGTERM at once.
    void attach(pid_t processId);

    /// Forgets `processId` if it is the attached child. Call before reaping it.
    void detach(pid_t processId);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::optional<pid_t> process_;
};

}  // namespace ivra
