/*
 * Connects the process to the user's session bus through sd-bus and runs a thread that delivers
 * incoming signals to observers. Callers work on the connection from their own threads under one
 * mutex, while the dispatcher takes the same mutex to process messages and lets go of it to sleep
 * in poll. An eventfd ends that sleep when a caller has changed something or the object is being
 * destroyed. The process-wide bus has its own mutex and falls back to an in-process bus when no
 * connection can be made.
 */
#include "Platform/Bus/SessionBus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

namespace platform {

namespace {

/// One sd-bus connection and the thread that dispatches it. sd-bus objects are
/// not thread-safe, so every use goes through `mutex_`; a caller on another
/// thread wakes the dispatcher afterwards, because what it queued (an outgoing
/// message, a new match) changes what the dispatcher must wait for.
class SdSessionBus final : public SessionBus {
public:
    static std::shared_ptr<SdSessionBus> open() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) return nullptr;
        const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            sd_bus_flush_close_unref(bus);
            return nullptr;
        }
        auto result = std::shared_ptr<SdSessionBus>(new SdSessionBus(bus, wakeFd));
        // The thread starts once the object is fully built, and holds a raw pointer: a shared_ptr
        // here would keep the object alive for as long as the loop runs, so the destructor that
        // stops the loop would never be reached.
        result->dispatcher_ = std::thread([raw = result.get()] { raw->dispatchLoop(); });
        return result;
    }

    ~SdSessionBus() override {
        // The flag is set before the wake, so the dispatcher finds it when its poll returns.
        // Without the wake, a poll with no timeout could keep the join waiting for the next bus
        // message.
        stopping_ = true;
        wake();
        if (dispatcher_.joinable()) {
            if (dispatcher_.get_id() == std::this_thread::get_id()) dispatcher_.detach();
            else dispatcher_.join();
        }
        std::lock_guard lock(mutex_);
        // A slot holds a raw pointer to its Match, so the slots go first, then the matches, then
        // the connection.
        for (auto& [token, match] : matches_) sd_bus_slot_unref(match.slot);
        matches_.clear();
        sd_bus_flush_close_unref(bus_);
        close(wakeFd_);
    }

    bool post(std::string_view name, std::string_view object) override {
        // A string_view need not end in a null byte, which the C strings sd-bus takes must have.
        const std::string nameText(name);
        const std::string objectText(object);
        int result;
        {
            std::lock_guard lock(mutex_);
            result = sd_bus_emit_signal(bus_, std::string(signalPath).c_str(), std::string(signalInterface).c_str(),
                                        std::string(signalMember).c_str(), "ss", nameText.c_str(), objectText.c_str());
            // Flushing writes the signal out on the calling thread instead of leaving it queued
            // for the dispatcher. The returned result is that of the emit alone.
            if (result >= 0) sd_bus_flush(bus_);
        }
        wake();
        return result >= 0;
    }

    Token observe(std::string_view name, Observer observer) override {
        // A match rule quotes its values with apostrophes and has no escape for
        // them inside; the suite's names never hold one.
        if (name.find('\'') != std::string_view::npos || name.find('\\') != std::string_view::npos) return 0;
        const std::string rule = "type='signal',path='" + std::string(signalPath) + "',interface='" +
                                 std::string(signalInterface) + "',member='" + std::string(signalMember) +
                                 "',arg0='" + std::string(name) + "'";
        std::lock_guard lock(mutex_);
        const Token token = nextToken_++;
        // sd-bus keeps the plain pointer given as userdata, so the Match lives on the heap: moving
        // its unique_ptr into the map leaves its address unchanged.
        auto match = std::make_unique<Match>();
        match->owner = this;
        match->name = std::string(name);
        match->observer = std::make_shared<Observer>(std::move(observer));
        // Tokens start at 1, so 0 is free to mean failure. A failed match still uses up its
        // number.
        if (sd_bus_add_match(bus_, &match->slot, rule.c_str(), &SdSessionBus::onSignal, match.get()) < 0) return 0;
        // Braced initializers run left to right, so the slot is read before `match` is moved from.
        matches_.emplace(token, MatchHolder{match->slot, std::move(match)});
        wake();
        return token;
    }

    void removeObserver(Token token) override {
        std::lock_guard lock(mutex_);
        const auto found = matches_.find(token);
        if (found == matches_.end()) return;
        // Dropping the slot takes the match off the bus before erase frees the Match it points to.
        // Unknown tokens, 0 included, have already returned above.
        sd_bus_slot_unref(found->second.slot);
        matches_.erase(found);
    }

    bool isNameOwned(std::string_view busName) override {
        const std::string name(busName);
        std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // sd-bus reads a "b" into an int, so a bool here would be overwritten past its end. A
        // failed call leaves 0, and the answer is then "not owned".
        int owned = 0;
        const int result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                              name.c_str());
        if (result >= 0) sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result >= 0 && owned != 0;
    }

    bool activate(std::string_view busName) override {
        const std::string name(busName);
        const std::string path = applicationObjectPath(busName);
        std::lock_guard lock(mutex_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // Activate takes the platform data dictionary; the suite passes none.
        const int result = sd_bus_call_method(bus_, name.c_str(), path.c_str(), "org.freedesktop.Application",
                                              "Activate", &error, &reply, "a{sv}", 0);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result >= 0;
    }

private:
    struct Match {
        SdSessionBus* owner = nullptr;
        std::string name;
        std::shared_ptr<Observer> observer;
        sd_bus_slot* slot = nullptr;
    };
    struct MatchHolder {
        sd_bus_slot* slot;
        std::unique_ptr<Match> match;
    };

    SdSessionBus(sd_bus* bus, int wakeFd) : bus_(bus), wakeFd_(wakeFd) {}

    // Adds one to the eventfd's counter, which makes it readable. Several wakes before the
    // dispatcher reads merge into one, and a write refused because the counter is full loses
    // nothing, as the descriptor is readable already.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = write(wakeFd_, &one, sizeof one);
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* match = static_cast<Match*>(userdata);
        const char* name = nullptr;
        const char* object = nullptr;
        // A post with other argument types is skipped. Returning 0 also lets sd-bus offer the same
        // message to further matches.
        if (sd_bus_message_read(message, "ss", &name, &object) < 0 || name == nullptr) return 0;
        if (match->name != name) return 0;
        // Called inside sd_bus_process with the lock held; the observer only
        // hands the post on, and the lock is recursive should it post itself.
        (*match->observer)(name, object == nullptr ? "" : object);
        return 0;
    }

    void dispatchLoop() {
        while (!stopping_) {
            int fd;
            short events;
            int timeoutMilliseconds = -1;
            {
                std::lock_guard lock(mutex_);
                int result;
                // Runs until sd-bus has nothing left to do: messages it has already read into its
                // queue would not make the descriptor readable again, and poll would sleep over
                // them.
                while ((result = sd_bus_process(bus_, nullptr)) > 0) {
                }
                if (result < 0) return;  // the connection is gone
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
                std::uint64_t deadline = 0;
                // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX
                // means none, which leaves poll's -1 (wait without end). The remainder is rounded
                // up, so that poll does not return early and spin: 1500 microseconds left give
                // (1500 + 999) / 1000 = 2 ms.
                if (sd_bus_get_timeout(bus_, &deadline) >= 0 && deadline != UINT64_MAX) {
                    timespec now {};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    const std::uint64_t nowMicroseconds =
                        static_cast<std::uint64_t>(now.tv_sec) * 1000000ULL + static_cast<std::uint64_t>(now.tv_nsec) / 1000ULL;
                    timeoutMilliseconds =
                        deadline <= nowMicroseconds ? 0 : static_cast<int>((deadline - nowMicroseconds + 999) / 1000);
                }
            }
            // Polled without the mutex, so callers can use the bus meanwhile. A wake that comes
            // between the unlock and this poll is not lost: the eventfd stays readable until it is
            // read below.
            pollfd polled[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
            if (poll(polled, 2, timeoutMilliseconds) < 0 && errno != EINTR) return;
            if (polled[1].revents != 0) {
                std::uint64_t count;
                [[maybe_unused]] const auto ignored = read(wakeFd_, &count, sizeof count);
            }
        }
    }

    std::recursive_mutex mutex_;
    sd_bus* bus_;
    int wakeFd_;
    std::atomic<bool> stopping_{false};
    std::thread dispatcher_;
    Token nextToken_ = 1;
    std::map<Token, MatchHolder> matches_;
};

std::mutex sharedMutex;
std::shared_ptr<SessionBus> sharedBus;

}  // namespace

std::shared_ptr<SessionBus> SessionBus::connect() { return SdSessionBus::open(); }

std::shared_ptr<SessionBus> SessionBus::shared() {
    // Held across the connect, so that two first callers get the same bus. The in-process fallback
    // is kept as well: later calls do not try to connect again.
    std::lock_guard lock(sharedMutex);
    if (!sharedBus) {
        sharedBus = connect();
        if (!sharedBus) sharedBus = std::make_shared<FakeSessionBus>();
    }
    return sharedBus;
}

void SessionBus::install(std::shared_ptr<SessionBus> bus) {
    std::lock_guard lock(sharedMutex);
    // Installing null empties the slot, and the next shared() connects anew.
    sharedBus = std::move(bus);
}

std::string SessionBus::applicationObjectPath(std::string_view busName) {
    std::string path = "/";
    for (const char character : busName) {
        // D-Bus object paths allow letters, digits and underscores between slashes, hence the
        // change of '-': "org.my-app.Tool" gives "/org/my_app/Tool".
        if (character == '.') path += '/';
        else if (character == '-') path += '_';
        else path += character;
    }
    return path;
}

}  // namespace platform
