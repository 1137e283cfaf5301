/*
 * Keeps a cancelled flag and at most one child process id under one mutex, so when cancel() and
 * attach() race, whichever takes the lock second sees the other's change and sends SIGTERM.
 */
#include "IvraKit/System/ProcessCancellation.hpp"

#include <signal.h>

namespace ivra {

bool IvraProcessCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void IvraProcessCancellation::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (process_) kill(*process_, SIGTERM);
}

void IvraProcessCancellation::attach(pid_t processId) {
    std::lock_guard guard(lock_);
    process_ = processId;
    if (cancelled_) kill(processId, SIGTERM);
}

void IvraProcessCancellation::detach(pid_t processId) {
    std::lock_guard guard(lock_);
    if (process_ == processId) process_.reset();
}

}  // namespace ivra
