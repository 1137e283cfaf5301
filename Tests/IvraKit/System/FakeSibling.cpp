// A stand-in sibling app for the session-bus tests. The test binary becomes
// it when started with IVRA_TEST_FAKE_SIBLING=<raw value>: it owns
// com.velloro.<app> on the session bus, answers org.freedesktop.Application.
// Activate, listens for its suite commands, and appends what happens to the
// file named by IVRA_TEST_FAKE_SIBLING_LOG ("activate", "command <kind> <payload>", "pid <n>").

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraSuiteCommandBus.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace {

std::string logPath;

void record(const std::string& line) { std::ofstream(logPath, std::ios::app) << line << "\n" << std::flush; }

int onActivate(sd_bus_message* message, void*, sd_bus_error*) {
    record("activate");
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable applicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "a{sv}", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

[[noreturn]] void runFakeSibling(const char* rawName) {
    const char* log = std::getenv("IVRA_TEST_FAKE_SIBLING_LOG");
    const auto app = ivra::suiteapp::fromRawValue(rawName);
    if (log == nullptr || !app) _exit(2);
    logPath = log;
    auto queue = std::make_shared<ivra::ManualMainQueue>();
    ivra::MainQueue::install(queue);

    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) _exit(3);
    const std::string busName = ivra::suiteapp::bundleIdentifier(*app);
    const std::string path = platform::SessionBus::applicationObjectPath(busName);
    if (sd_bus_add_object_vtable(bus, nullptr, path.c_str(), "org.freedesktop.Application", applicationVtable, nullptr) < 0)
        _exit(4);
    // Listen before owning the name: whoever sees the name may post at once.
    auto listening = ivra::IvraSuiteCommandBus::shared().startListening(*app, [](const ivra::IvraSuiteCommandEnvelope& envelope) {
        record("command " + std::string(ivra::suitecommand::rawValue(envelope.kind)) + " " + envelope.payload.value_or(""));
    });
    if (sd_bus_request_name(bus, busName.c_str(), 0) < 0) _exit(5);
    record("started");
    record("pid " + std::to_string(getpid()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int result;
        while ((result = sd_bus_process(bus, nullptr)) > 0) {
        }
        // The bus went away (the test's dbus-run-session ended): so do we.
        if (result < 0 || sd_bus_wait(bus, 20000) < 0) break;
        queue->drain();
    }
    _exit(0);
}

const bool fakeSiblingMode = [] {
    if (const char* name = std::getenv("IVRA_TEST_FAKE_SIBLING")) runFakeSibling(name);
    return false;
}();

}  // namespace
