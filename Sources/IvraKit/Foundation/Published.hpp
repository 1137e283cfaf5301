#pragma once
// Observable state for stores and view models without a UI toolkit: a
// `Published<T>` tells its subscribers (and the owner's `ChangeSignal`) that
// it is about to change, then stores the new value. Observers that need the
// new value read it on their next turn of the main queue, as a view does when
// it redraws. Fields are used from the main thread only; background work hands
// its results over through `ivra::MainQueue`.

#include <functional>
#include <utility>

#include "IvraKit/Foundation/Subscription.hpp"

namespace ivra {

/// "Something in this object is about to change", sent once per field change.
class ChangeSignal {
public:
    Subscription subscribe(std::function<void()> onWillChange) { return subscribers_.add(std::move(onWillChange)); }
    void send() const { subscribers_.notify(); }

private:
    detail::SubscriberList<> subscribers_;
};

template <typename T>
class Published {
public:
    Published() : value_() {}
    explicit Published(T initial) : value_(std::move(initial)) {}
    /// A field of an object whose `ChangeSignal` fires before each of its changes.
    Published(ChangeSignal& owner, T initial) : owner_(&owner), value_(std::move(initial)) {}

    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    operator const T&() const { return value_; }  // NOLINT: reads like the plain field it stands for

    /// Announces the change (owner first, then the field's subscribers, which
    /// receive the value about to be stored), then stores it. Every assignment
    /// announces, also one that stores an equal value.
    void set(T value) {
        if (owner_) owner_->send();
        subscribers_.notify(value);
        value_ = std::move(value);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    /// Changes the stored value in place, announcing it first.
    template <typename Mutation>
    void mutate(Mutation&& mutation) {
        T next = value_;
        std::forward<Mutation>(mutation)(next);
        set(std::move(next));
    }

    /// `onWillChange` gets the incoming value while `get()` still returns the old one.
    Subscription subscribe(std::function<void(const T& newValue)> onWillChange) {
        return subscribers_.add(std::move(onWillChange));
    }

private:
    ChangeSignal* owner_ = nullptr;
    T value_;
    detail::SubscriberList<const T&> subscribers_;
};

}  // namespace ivra
