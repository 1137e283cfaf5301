#pragma once
// How often the engines report progress: at most once per 0.08 s, plus the
// reports a caller forces (the end of a pass, for one).

#include <chrono>
#include <optional>

namespace lumbra {

class ProgressThrottle {
public:
    static constexpr double intervalSeconds = 0.08;

    /// True when a report is due now: forced, the first, or 0.08 s after the
    /// last one; the report is then counted as made.
    bool due(bool force) {
        const auto now = Clock::now();
        if (!force && last_ && std::chrono::duration<double>(now - *last_).count() < intervalSeconds) return false;
        last_ = now;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> last_;
};

}  // namespace lumbra
