/*
 * Keeps observers in one mutex-guarded map keyed by a growing token. Adding and removing edit that
 * map, while posting copies the matching callbacks under the lock and calls them on the posting
 * thread after releasing it. Because of the copy, an observer that is removed while a post is
 * running can still be called by that post, so whatever it captures must outlive the call.
 */
#include "IvraKit/Foundation/NotificationCenter.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace ivra {

struct NotificationCenter::State {
    struct Registration {
        std::string name;
        Observer observer;
    };
    std::mutex lock;
    Token nextToken = 1;
    std::map<Token, Registration> registrations;  // ordered by token: the order of adding
};

NotificationCenter::NotificationCenter() : state_(std::make_unique<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name, Observer observer) {
    std::lock_guard guard(state_->lock);
    const Token token = state_->nextToken++;
    state_->registrations.emplace(token, State::Registration{std::string(name), std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard guard(state_->lock);
    // A token that is unknown or already removed erases nothing.
    state_->registrations.erase(token);
}

void NotificationCenter::post(std::string_view name, const std::any& object) {
    std::vector<Observer> observers;
    {
        // Observers run outside the lock so that they may post or (un)register.
        std::lock_guard guard(state_->lock);
        for (const auto& [token, registration] : state_->registrations)
            if (registration.name == name) observers.push_back(registration.observer);
    }
    for (const auto& observer : observers) observer(object);
}

}  // namespace ivra
