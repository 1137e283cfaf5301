#pragma once
// The user's session bus, as the suite's apps use it: broadcast notifications
// that wake a sibling, and two questions about a sibling's well-known name
// (is it owned, and please activate). A post is the signal
// com.velloro.suite.Notification.Posted on /com/velloro/suite with the
// notification's name and an object text ("" for none); observers match on
// the name (arg0), so they are woken only by what they asked for.
//
// Observers are called on the bus's own dispatch thread; callers move the work
// to where it belongs (the kit hands it to its main queue).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SessionBus {
public:
    using Observer = std::function<void(const std::string& name, const std::string& object)>;
    using Token = std::uint64_t;

    static constexpr std::string_view signalPath = "/com/velloro/suite";
    static constexpr std::string_view signalInterface = "com.velloro.suite.Notification";
    static constexpr std::string_view signalMember = "Posted";

    virtual ~SessionBus() = default;

    /// Broadcasts `name` with `object`; false when it could not be sent.
    virtual bool post(std::string_view name, std::string_view object = {}) = 0;
    /// Calls `observer` for each post of `name` (this process's own included).
    /// Token 0 means the match could not be added.
    virtual Token observe(std::string_view name, Observer observer) = 0;
    virtual void removeObserver(Token token) = 0;
    /// Whether some connection owns the well-known name `busName`.
    virtual bool isNameOwned(std::string_view busName) = 0;
    /// Calls org.freedesktop.Application.Activate on `busName`; false when the call fails.
    virtual bool activate(std::string_view busName) = 0;

    /// The process's bus: the one installed, else a connection to the session
    /// bus made on first use, else (no session bus) a bus that reaches only
    /// this process.
    static std::shared_ptr<SessionBus> shared();
    static void install(std::shared_ptr<SessionBus> bus);

    /// A new connection to the session bus with its dispatch thread; null when
    /// there is no session bus.
    static std::shared_ptr<SessionBus> connect();

    /// The object path that org.freedesktop.Application expects of `busName`
    /// ("com.velloro.tessul" gives "/com/velloro/tessul").
    static std::string applicationObjectPath(std::string_view busName);
};

/// A bus inside one process, for tests and for machines without a session bus:
/// posts reach this process's observers at once, on the posting thread.
class FakeSessionBus final : public SessionBus {
public:
    struct Post {
        std::string name;
        std::string object;
    };

    bool post(std::string_view name, std::string_view object = {}) override;
    Token observe(std::string_view name, Observer observer) override;
    void removeObserver(Token token) override;
    bool isNameOwned(std::string_view busName) override;
    bool activate(std::string_view busName) override;

    void setNameOwned(std::string_view busName, bool owned);
    std::vector<Post> posts() const;
    std::vector<std::string> activations() const;

private:
    struct Entry {
        Token token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    mutable std::mutex mutex_;
    Token nextToken_ = 1;
    std::vector<Entry> observers_;
    std::vector<std::string> ownedNames_;
    std::vector<Post> posts_;
    std::vector<std::string> activations_;
};

}  // namespace platform
