#pragma once
// Ctrl-C (SIGINT) and termination requests (SIGTERM) as a stop of the command
// under way, for the commands that can stop cleanly: a recovery run stops at
// the copy under way and completes its records, a clone at the read under way
// and writes its map. The command then ends with 128 + the signal's number
// (130, 143). A second signal ends the process at once. A signal the command
// was started ignoring stays ignored.

#include <array>
#include <csignal>

namespace lumbra::cli {

/// Catches the two signals while it lives; the handlers before it come back
/// when it ends. One at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Whether a stop was asked for; safe to ask from any thread, and used as
    /// the engines' cancellation query.
    static bool received();
    /// 128 + the number of the signal that asked for the stop.
    static int exitStatus();

private:
    std::array<int, 2> signals_{SIGINT, SIGTERM};
    std::array<struct sigaction, 2> previous_{};
};

}  // namespace lumbra::cli
