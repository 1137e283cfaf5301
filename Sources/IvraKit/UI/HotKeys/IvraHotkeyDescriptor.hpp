#pragma once
// A global key combination as the suite stores it: a virtual key code of the
// keyboard (15 is R) and a modifier mask (command 0x100, shift 0x200, option
// 0x800, control 0x1000), and how it becomes an X11 key grab.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra::ui {

struct IvraHotkeyDescriptor {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    static constexpr std::uint32_t commandModifier = 0x100;
    static constexpr std::uint32_t shiftModifier = 0x200;
    static constexpr std::uint32_t optionModifier = 0x800;
    static constexpr std::uint32_t controlModifier = 0x1000;
    static constexpr std::uint32_t cmdShiftFlag = 768;
    static constexpr std::uint32_t cmdOptionFlag = 2304;

    /// {"carbonModifiers" : m, "keyCode" : k} (the kit's writer sorts keys).
    json::Value toJson() const;
    /// Both keys required, unsigned 32-bit; throws json::JsonError otherwise.
    static IvraHotkeyDescriptor fromJson(const json::Value& value);

    friend bool operator==(const IvraHotkeyDescriptor&, const IvraHotkeyDescriptor&) = default;
};

/// The X keysym of a virtual key code (US layout positions: letters, digits,
/// punctuation, Return, Tab, Space, Escape, F1 to F12, arrows); none otherwise.
std::optional<std::uint32_t> ivraKeysymForKeyCode(std::uint32_t keyCode);

/// X11 modifier bits (ShiftMask 1, LockMask 2, ControlMask 4, Mod1Mask 8 for Alt).
/// Command becomes Ctrl, as every command shortcut does here; option is Alt.
std::uint16_t ivraX11Modifiers(std::uint32_t carbonModifiers);

/// The grabs one combination needs: X11 reports CapsLock and NumLock as
/// modifiers too, so the combination is grabbed with each of them on and off.
std::vector<std::uint16_t> ivraX11ModifierVariants(std::uint16_t modifiers, std::uint16_t numLockMask);

/// A key press's modifier state without CapsLock, NumLock and the pointer buttons.
std::uint16_t ivraX11CleanModifiers(std::uint16_t state, std::uint16_t numLockMask);

/// Where the grabs are made: X11 in the app, a fake in tests.
class IvraHotkeyBackend {
public:
    virtual ~IvraHotkeyBackend() = default;
    /// Whether global keys can be had at all (not under Wayland).
    virtual bool isAvailable() const = 0;
    /// Grabs the combination under `id`; false when the server refused it.
    virtual bool grab(std::uint32_t id, const IvraHotkeyDescriptor& descriptor) = 0;
    virtual void ungrab(std::uint32_t id) = 0;
};

/// Registered combinations and their actions. Ids count up from 1 and are
/// never handed out twice, refused registrations included.
class IvraHotkeyRegistry {
public:
    explicit IvraHotkeyRegistry(IvraHotkeyBackend& backend) : backend_(backend) {}

    std::optional<std::uint32_t> registerHotkey(const IvraHotkeyDescriptor& descriptor, std::function<void()> action);
    void unregister(std::uint32_t id);
    void unregisterAll();

    /// Runs the action of `id` now, when it is still registered.
    bool fire(std::uint32_t id) const;
    bool isRegistered(std::uint32_t id) const { return handlers_.contains(id); }
    std::uint32_t nextID() const { return nextID_; }

private:
    IvraHotkeyBackend& backend_;
    std::uint32_t nextID_ = 1;
    std::map<std::uint32_t, std::function<void()>> handlers_;
};

}  // namespace ivra::ui
