#pragma once
// Shared by the suite-channel tests: a fake session bus installed for one
// test, a process of another user's, and a clock-independent "now".

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace ivra::testing {

/// Installs a fresh FakeSessionBus for the scope and puts the previous bus back.
class ScopedFakeSessionBus {
public:
    ScopedFakeSessionBus() : previous_(platform::SessionBus::shared()) { platform::SessionBus::install(bus_); }
    ~ScopedFakeSessionBus() { platform::SessionBus::install(previous_); }
    platform::FakeSessionBus& operator*() const { return *bus_; }
    platform::FakeSessionBus* operator->() const { return bus_.get(); }

private:
    std::shared_ptr<platform::FakeSessionBus> bus_ = std::make_shared<platform::FakeSessionBus>();
    std::shared_ptr<platform::SessionBus> previous_;
};

/// Runs `check` in a child that, when we are root, first drops to uid and gid
/// 65534, so that PID 1 belongs to another user there. Returns the check's
/// answer, or nullopt when the child could not run it.
inline std::optional<bool> answerAsAnotherUser(const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

inline Date wholeNow() { return wholeSeconds(std::chrono::system_clock::now()); }

}  // namespace ivra::testing
