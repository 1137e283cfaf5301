#pragma once
// What a suite listener hands back: while it lives, notifications reach the
// handler; destroying it (or `cancel`) removes the bus match and any pending
// start-up check.

#include <memory>
#include <utility>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/Subscription.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace ivra {

class SuiteObservation {
public:
    SuiteObservation() = default;
    SuiteObservation(std::shared_ptr<platform::SessionBus> bus, platform::SessionBus::Token token, Timer timer = {})
        : timer_(std::move(timer)) {
        if (bus && token != 0) {
            match_ = Subscription([bus = std::move(bus), token] { bus->removeObserver(token); });
        }
    }

    /// Whether the bus accepted the match.
    bool isObserving() const { return match_.isActive(); }

    void cancel() {
        timer_.cancel();
        match_.cancel();
    }

private:
    Subscription match_;
    Timer timer_;  // destroyed first: no start-up check runs once the match is going
};

}  // namespace ivra
