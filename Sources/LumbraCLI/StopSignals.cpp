#include "LumbraCLI/StopSignals.hpp"

namespace lumbra::cli {

namespace {

constexpr std::array<int, 3> stopSignals{SIGHUP, SIGINT, SIGTERM};

volatile std::sig_atomic_t stopSignal = 0;
/// Which of `stopSignals` this process catches (the others it was started ignoring).
volatile std::sig_atomic_t caught[stopSignals.size()] = {};

void noteStopSignal(int signal) {
    stopSignal = signal;
    // The first stop has been asked: whichever comes next ends the process at
    // once, as the system ends it. The others are blocked while this runs, so
    // one that came with this one finds its default in place when it is
    // delivered, even from within a read the kernel finishes first.
    struct sigaction asDefault {};
    asDefault.sa_handler = SIG_DFL;
    sigemptyset(&asDefault.sa_mask);
    for (std::size_t k = 0; k < stopSignals.size(); ++k)
        if (caught[k]) sigaction(stopSignals[k], &asDefault, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals_) sigaddset(&action.sa_mask, signal);
    // A read under way goes on to its end: the stop is seen between reads.
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < signals_.size(); ++k) {
        sigaction(signals_[k], nullptr, &previous_[k]);
        caught[k] = previous_[k].sa_handler != SIG_IGN;
        if (caught[k]) sigaction(signals_[k], &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (std::size_t k = 0; k < signals_.size(); ++k) sigaction(signals_[k], &previous_[k], nullptr);
}

bool StopSignals::received() { return stopSignal != 0; }

int StopSignals::exitStatus() { return 128 + static_cast<int>(stopSignal); }

}  // namespace lumbra::cli
