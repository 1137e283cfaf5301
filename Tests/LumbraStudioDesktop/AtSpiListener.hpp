#pragma once
// A screen reader's ear on the accessibility bus, for the desktop tests. It
// asks the session bus for the AT-SPI bus (which starts it), says a screen
// reader runs (applications started afterwards then join the bus), tells the
// AT-SPI registry that it listens to object events, so that applications send them,
// and keeps every object event it hears. It also reads an object's properties
// as a screen reader would. Qt-free: it talks D-Bus through GIO.

#include <memory>
#include <string>
#include <vector>

namespace lumbra::app::testing {

class AtSpiListener {
public:
    /// One object event: "StateChanged" with its state ("expanded"), or
    /// "PropertyChange" with the property ("accessible-description").
    struct Event {
        std::string sender;  ///< the application's unique bus name
        std::string path;    ///< the object's path in that application
        std::string member;
        std::string kind;
        int detail = 0;      ///< for a state: 1 set, 0 cleared
    };

    AtSpiListener();
    ~AtSpiListener();
    AtSpiListener(const AtSpiListener&) = delete;
    AtSpiListener& operator=(const AtSpiListener&) = delete;

    /// Starts the bus and listens; false with `failure()` saying why.
    bool start();
    const std::string& failure() const { return failure_; }

    /// Every event heard so far, in order.
    std::vector<Event> events() const;
    /// A text property ("Name", "Description") of the object at `path` of the application `sender`.
    std::string textProperty(const std::string& sender, const std::string& path, const std::string& property) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string failure_;
};

}  // namespace lumbra::app::testing
