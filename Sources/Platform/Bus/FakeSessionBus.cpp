/*
 * An in-memory session bus that records posts and activations and calls its observers directly.
 * One mutex guards the state; post() delivers on the calling thread before it returns, and only to
 * observers whose name matches exactly.
 */
#include <algorithm>

#include "Platform/Bus/SessionBus.hpp"

namespace platform {

bool FakeSessionBus::post(std::string_view name, std::string_view object) {
    // Shared pointers keep the matched observers alive for delivery even if one is removed
    // meanwhile, so a removed observer may still get this post.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        posts_.push_back({std::string(name), std::string(object)});
        for (const auto& entry : observers_) {
            if (entry.name == name) matching.push_back(entry.observer);
        }
    }
    // Called without the lock, so an observer may itself post, observe or remove an observer
    // without deadlock.
    for (const auto& observer : matching) (*observer)(std::string(name), std::string(object));
    return true;
}

SessionBus::Token FakeSessionBus::observe(std::string_view name, Observer observer) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    observers_.push_back({token, std::string(name), std::make_shared<Observer>(std::move(observer))});
    return token;
}

void FakeSessionBus::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Entry& entry) { return entry.token == token; });
}

bool FakeSessionBus::isNameOwned(std::string_view busName) {
    std::lock_guard lock(mutex_);
    return std::find(ownedNames_.begin(), ownedNames_.end(), busName) != ownedNames_.end();
}

bool FakeSessionBus::activate(std::string_view busName) {
    std::lock_guard lock(mutex_);
    // Only a name set as owned can be activated; a refused request is not recorded.
    if (std::find(ownedNames_.begin(), ownedNames_.end(), busName) == ownedNames_.end()) return false;
    activations_.emplace_back(busName);
    return true;
}

void FakeSessionBus::setNameOwned(std::string_view busName, bool owned) {
    std::lock_guard lock(mutex_);
    // Erased first, so a name set as owned twice is held once.
    std::erase(ownedNames_, std::string(busName));
    if (owned) ownedNames_.emplace_back(busName);
}

std::vector<FakeSessionBus::Post> FakeSessionBus::posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
}

std::vector<std::string> FakeSessionBus::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

}  // namespace platform
