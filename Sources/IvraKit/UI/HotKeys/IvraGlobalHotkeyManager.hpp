#pragma once
// System-wide key combinations that fire while another program is in front:
// an X11 key grab on the root window, read from Qt's native event stream.
// Under Wayland (or without a display) a client cannot grab keys, and every
// registration reports that global keys are unavailable.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "IvraKit/UI/HotKeys/IvraHotkeyDescriptor.hpp"

namespace ivra::ui {

class IvraGlobalHotkeyManager : public QObject {
public:
    /// The X11 grab when Qt runs on X11 (the xcb platform); otherwise none.
    explicit IvraGlobalHotkeyManager(QObject* parent = nullptr);
    /// With another backend (tests).
    IvraGlobalHotkeyManager(std::unique_ptr<IvraHotkeyBackend> backend, QObject* parent = nullptr);
    ~IvraGlobalHotkeyManager() override;

    /// The new id, or none when the combination was refused or global keys are
    /// unavailable (`lastError` says which). The action runs on the main
    /// thread, in its own turn of the event loop, after the press.
    std::optional<std::uint32_t> registerHotkey(const IvraHotkeyDescriptor& descriptor, std::function<void()> action);
    void unregister(std::uint32_t id);
    void unregisterAll();

    bool isAvailable() const;
    const std::string& lastError() const { return lastError_; }

    /// Hands a press of `id` to its action on the next turn of the event loop.
    void postPress(std::uint32_t id);

private:
    std::unique_ptr<IvraHotkeyBackend> backend_;
    IvraHotkeyRegistry registry_;
    std::string lastError_;
};

/// The message of a registration made where global keys cannot be had.
std::string ivraGlobalHotkeysUnavailableMessage(const std::string& platformName);

}  // namespace ivra::ui
