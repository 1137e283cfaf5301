#pragma once
// One studio per user session. The first program to start owns the bus name
// "com.velloro.lumbra" on the session bus and answers the desktop's
// org.freedesktop.Application calls there (what sibling apps also use to
// raise it); a second start hands its arguments over with Open (or just
// Activate) and ends.
//
// A start that finds the name owned by a process that is ending (its main
// thread gone, another still waiting in the kernel on a device) takes the name
// over instead of waiting for an answer that will not come.
//
// The sender of a call is not checked beyond the session bus's own rules (the
// user's session): an opened argument only fills fields and switches tabs,
// never starts a scan, clone or repair.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sd_bus;
struct sd_bus_slot;
class QSocketNotifier;

namespace lumbra::app {

class StudioInstanceService {
public:
    static constexpr std::string_view busName = "com.velloro.lumbra";
    static constexpr std::string_view objectPath = "/com/velloro/lumbra";

    enum class Outcome {
        primary,     ///< this process owns the name and answers calls
        handedOver,  ///< another instance took the arguments: end now, successfully
        noBus,       ///< no session bus: run alone
        failed,      ///< another instance owns the name but did not answer
    };

    /// Before the QApplication exists: claim the name, or hand `arguments`
    /// (already normalised: absolute paths and URLs) to the owner.
    static std::unique_ptr<StudioInstanceService> claim(const std::vector<std::string>& arguments, Outcome& outcome,
                                                        std::string& failure);
    ~StudioInstanceService();

    /// Starts answering calls in the Qt event loop (after the QApplication exists).
    void attachToEventLoop();

    /// Gives the name back and closes the connection at once (for a quit
    /// that ends the process without tearing down what a waiting thread
    /// may return into): the next start owns the name at once.
    void giveUpName();

    std::function<void()> onActivate;
    std::function<void(const std::vector<std::string>& arguments)> onOpen;

private:
    StudioInstanceService() = default;
    void process();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    friend struct StudioInstanceCalls;
};

}  // namespace lumbra::app
