#pragma once
// Ctrl-C (SIGINT), termination requests (SIGTERM) and a hang-up (SIGHUP: the
// terminal was closed, the ssh connection dropped) as a stop of the command
// under way, for the commands that can stop cleanly: a recovery run stops at
// the copy under way and completes its records, a clone at the read under way
// and writes its map. The command then ends with 128 + the signal's number
// (129, 130, 143). A second signal, of any of the three, ends the process at
// once. A signal the command was started ignoring (a run under nohup) stays
// ignored.

#include <array>
#include <csignal>

namespace lumbra::cli {

/// Catches the three signals while it lives; the handlers before it come back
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
    std::array<int, 3> signals_{SIGHUP, SIGINT, SIGTERM};
    std::array<struct sigaction, 3> previous_{};
};

}  // namespace lumbra::cli
