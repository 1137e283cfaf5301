#pragma once
// What a suite listener hands back: while it lives, notifications reach the
// handler; destroying it (or `cancel`) removes the bus match and any pending
// start-up check.

#include <memory>
#include <utility>

#include "IvraKit/Foundation/Clock.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace ivra {

class SuiteObservation {
public:
    SuiteObservation() = default;
    SuiteObservation(std::shared_ptr<platform::SessionBus> bus, platform::SessionBus::Token token, Timer timer = {})
        : bus_(std::move(bus)), token_(token), timer_(std::move(timer)) {}
    SuiteObservation(SuiteObservation&& other) noexcept { *this = std::move(other); }
    SuiteObservation& operator=(SuiteObservation&& other) noexcept {
        if (this != &other) {
            cancel();
            bus_ = std::move(other.bus_);
            token_ = std::exchange(other.token_, 0);
            timer_ = std::move(other.timer_);
        }
        return *this;
    }
    SuiteObservation(const SuiteObservation&) = delete;
    SuiteObservation& operator=(const SuiteObservation&) = delete;
    ~SuiteObservation() { cancel(); }

    /// Whether the bus accepted the match.
    bool isObserving() const { return bus_ && token_ != 0; }

    void cancel() {
        timer_.cancel();
        if (bus_ && token_ != 0) bus_->removeObserver(token_);
        token_ = 0;
        bus_.reset();
    }

private:
    std::shared_ptr<platform::SessionBus> bus_;
    platform::SessionBus::Token token_ = 0;
    Timer timer_;
};

}  // namespace ivra
