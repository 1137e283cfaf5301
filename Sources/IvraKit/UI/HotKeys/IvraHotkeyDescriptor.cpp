/*
 * Translates hot keys between their stored form and X11 terms, and keeps the registered actions. A
 * descriptor is two 32-bit numbers in JSON; its key code becomes a keysym by table and its
 * modifier flags an X mask. That mask is widened with the lock bits for grabbing, and the same
 * bits are stripped from a press before comparing. The registry keeps handlers and backend grabs
 * in step by id, storing a handler only after its grab succeeded.
 */
#include "IvraKit/UI/HotKeys/IvraHotkeyDescriptor.hpp"

#include <limits>
#include <utility>

namespace ivra::ui {

json::Value IvraHotkeyDescriptor::toJson() const {
    json::Value object = json::Value::object();
    object["keyCode"] = keyCode;
    object["carbonModifiers"] = carbonModifiers;
    return object;
}

IvraHotkeyDescriptor IvraHotkeyDescriptor::fromJson(const json::Value& value) {
    const json::Value& object = json::requireObject(value, "hot key");
    const auto field = [&](std::string_view key) {
        const std::uint64_t number = json::requireUInt64(object, key);
        // Refused rather than cut down: 4294967296 would otherwise turn into 0, which is the valid
        // key code of 'a'.
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            throw json::JsonError("\"" + std::string(key) + "\" does not fit in 32 bits");
        }
        return static_cast<std::uint32_t>(number);
    };
    return {field("keyCode"), field("carbonModifiers")};
}

namespace {

// Keysyms of the keys by position on a US keyboard; Latin keysyms equal their ASCII code.
constexpr std::pair<std::uint32_t, std::uint32_t> keyTable[] = {
    {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},  {8, 'c'},
    {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'},
    {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'}, {26, '7'}, {27, '-'},
    {28, '8'}, {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['}, {34, 'i'}, {35, 'p'}, {36, 0xFF0D},
    {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'},
    {46, 'm'}, {47, '.'}, {48, 0xFF09}, {49, ' '}, {50, '`'}, {51, 0xFF08}, {53, 0xFF1B},
    {122, 0xFFBE}, {120, 0xFFBF}, {99, 0xFFC0}, {118, 0xFFC1}, {96, 0xFFC2}, {97, 0xFFC3}, {98, 0xFFC4},
    {100, 0xFFC5}, {101, 0xFFC6}, {109, 0xFFC7}, {103, 0xFFC8}, {111, 0xFFC9}, {123, 0xFF51}, {126, 0xFF52},
    {124, 0xFF53}, {125, 0xFF54},
};

// Bits of the modifier state in X key events.
constexpr std::uint16_t shiftMask = 1, lockMask = 2, controlMask = 4, mod1Mask = 8;

}  // namespace

// Codes without an entry, such as 10 or 52, give none, and the X11 backend then refuses the grab.
std::optional<std::uint32_t> ivraKeysymForKeyCode(std::uint32_t keyCode) {
    for (const auto& [code, keysym] : keyTable) {
        if (code == keyCode) return keysym;
    }
    return std::nullopt;
}

// Control and command both become X Control, so command+shift and control+shift give the same
// mask, 4 | 1 = 5. Flags not tested here are dropped.
std::uint16_t ivraX11Modifiers(std::uint32_t carbonModifiers) {
    std::uint16_t mask = 0;
    if (carbonModifiers & IvraHotkeyDescriptor::shiftModifier) mask |= shiftMask;
    if (carbonModifiers & (IvraHotkeyDescriptor::controlModifier | IvraHotkeyDescriptor::commandModifier)) {
        mask |= controlMask;
    }
    if (carbonModifiers & IvraHotkeyDescriptor::optionModifier) mask |= mod1Mask;
    return mask;
}

// For modifiers 5 and a NumLock mask of 16 the result is 5, 7, 21 and 23. Without a NumLock bit,
// or when it equals the CapsLock bit, two variants are enough and more would be duplicates.
std::vector<std::uint16_t> ivraX11ModifierVariants(std::uint16_t modifiers, std::uint16_t numLockMask) {
    std::vector<std::uint16_t> variants{modifiers, static_cast<std::uint16_t>(modifiers | lockMask)};
    if (numLockMask != 0 && numLockMask != lockMask) {
        variants.push_back(static_cast<std::uint16_t>(modifiers | numLockMask));
        variants.push_back(static_cast<std::uint16_t>(modifiers | numLockMask | lockMask));
    }
    return variants;
}

// Must strip just the bits the variants add. With NumLock at 16, a state of 0x116 (button 1,
// NumLock, CapsLock, Control) becomes 0x16 and then 4.
std::uint16_t ivraX11CleanModifiers(std::uint16_t state, std::uint16_t numLockMask) {
    // The low eight bits are the modifiers; above them X reports the mouse buttons.
    return static_cast<std::uint16_t>(state & 0xFF & ~(lockMask | numLockMask));
}

std::optional<std::uint32_t> IvraHotkeyRegistry::registerHotkey(const IvraHotkeyDescriptor& descriptor,
                                                                std::function<void()> action) {
    // The id is used up even when the grab is refused, so a failed attempt leaves a gap in the
    // numbering.
    const std::uint32_t id = nextID_++;
    if (!backend_.grab(id, descriptor)) return std::nullopt;
    handlers_[id] = std::move(action);
    return id;
}

void IvraHotkeyRegistry::unregister(std::uint32_t id) {
    // Erasing first shows whether the id was held, so an unknown or repeated id never reaches the
    // backend.
    if (handlers_.erase(id) > 0) backend_.ungrab(id);
}

void IvraHotkeyRegistry::unregisterAll() {
    for (const auto& [id, handler] : handlers_) backend_.ungrab(id);
    handlers_.clear();
}

bool IvraHotkeyRegistry::fire(std::uint32_t id) const {
    const auto found = handlers_.find(id);
    // A queued press can arrive after its id was unregistered; that and an empty action both give
    // false.
    if (found == handlers_.end() || !found->second) return false;
    // A copy: the action may unregister itself.
    const std::function<void()> action = found->second;
    action();
    return true;
}

}  // namespace ivra::ui
