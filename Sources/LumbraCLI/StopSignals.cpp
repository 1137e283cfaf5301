#include "LumbraCLI/StopSignals.hpp"

namespace lumbra::cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void noteStopSignal(int signal) { stopSignal = signal; }

}  // namespace

StopSignals::StopSignals() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // A read under way goes on to its end: the stop is seen between reads.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t k = 0; k < signals_.size(); ++k) {
        sigaction(signals_[k], nullptr, &previous_[k]);
        if (previous_[k].sa_handler != SIG_IGN) sigaction(signals_[k], &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (std::size_t k = 0; k < signals_.size(); ++k) sigaction(signals_[k], &previous_[k], nullptr);
}

bool StopSignals::received() { return stopSignal != 0; }

int StopSignals::exitStatus() { return 128 + static_cast<int>(stopSignal); }

}  // namespace lumbra::cli
