#pragma once
// The process's default notification center: named notifications posted
// synchronously, on the posting thread, to every observer of that name.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ivra {

class NotificationCenter {
public:
    using Observer = std::function<void(const std::any& object)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    /// Registers `observer` for notifications named `name`; the token removes it again.
    Token addObserver(std::string_view name, Observer observer);
    void removeObserver(Token token);
    /// Calls every observer of `name` in the order they were added. Observers may
    /// add or remove observers; those changes apply to the next post.
    void post(std::string_view name, const std::any& object = {});

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ivra
