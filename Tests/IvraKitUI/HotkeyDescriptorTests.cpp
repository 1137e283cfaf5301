// Global hot keys: the descriptor's JSON, the X11 translation with its
// CapsLock and NumLock variants, and the registry's ids and dispatch.

#include <gtest/gtest.h>

#include <set>

#include "IvraKit/UI/HotKeys/IvraHotkeyDescriptor.hpp"

namespace ivra::ui {
namespace {

// Three layers are checked in turn: the descriptor's trip to JSON and back, the free functions
// that turn key codes and modifier bits into X11 terms, and the registry on top of a backend. The
// registry talks to FakeBackend, which records grabbed ids in a set and refuses chosen key codes,
// so a test can see what was asked of it. The registry test is one sequence: its later steps rely
// on the ids and grabs that earlier ones left behind.
TEST(IvraHotkeyDescriptor, Json) {
    const IvraHotkeyDescriptor descriptor{15, 0x1A00};
    EXPECT_EQ(json::write(descriptor.toJson()), "{\n  \"carbonModifiers\" : 6656,\n  \"keyCode\" : 15\n}");
    EXPECT_EQ(IvraHotkeyDescriptor::fromJson(json::parse(R"({"keyCode": 15, "carbonModifiers": 6656})")), descriptor);
    // 4294967296 is one past the largest 32-bit unsigned value; wrapped, it would become 0, which
    // is a real key ('a' below).
    for (const char* bad : {R"({"keyCode": 15})", R"({"carbonModifiers": 6656})", R"({"keyCode": -1, "carbonModifiers": 0})",
                            R"({"keyCode": 1.5, "carbonModifiers": 0})", R"({"keyCode": 4294967296, "carbonModifiers": 0})",
                            R"({"keyCode": "15", "carbonModifiers": 0})", "[15, 6656]"}) {
        EXPECT_THROW(IvraHotkeyDescriptor::fromJson(json::parse(bad)), json::JsonError) << bad;
    }
    EXPECT_EQ(IvraHotkeyDescriptor::cmdShiftFlag, 0x300u);
    EXPECT_EQ(IvraHotkeyDescriptor::cmdOptionFlag, 0x900u);
}

TEST(IvraHotkeyDescriptor, X11Translation) {
    EXPECT_EQ(ivraKeysymForKeyCode(15), std::uint32_t('r'));
    EXPECT_EQ(ivraKeysymForKeyCode(0), std::uint32_t('a'));
    EXPECT_EQ(ivraKeysymForKeyCode(49), std::uint32_t(' '));
    EXPECT_EQ(ivraKeysymForKeyCode(122), 0xFFBEu);  // F1
    EXPECT_EQ(ivraKeysymForKeyCode(125), 0xFF54u);  // Down
    EXPECT_EQ(ivraKeysymForKeyCode(10), std::nullopt);
    EXPECT_EQ(ivraKeysymForKeyCode(500), std::nullopt);

    // Shift 1, Control 4, Alt (Mod1) 8; command is Ctrl here.
    EXPECT_EQ(ivraX11Modifiers(0x1A00), 1 | 4 | 8);
    // 0x300 and 0x900 share 0x100, command, which lands on 4, as control (0x1000) does in 0x1A00.
    // After translation the two cannot be told apart.
    EXPECT_EQ(ivraX11Modifiers(IvraHotkeyDescriptor::cmdShiftFlag), 1 | 4);
    EXPECT_EQ(ivraX11Modifiers(IvraHotkeyDescriptor::cmdOptionFlag), 4 | 8);
    EXPECT_EQ(ivraX11Modifiers(0), 0);

    // An X11 grab matches the exact modifier state, so 13 alone would miss presses made with a
    // lock on. The four states are 13, 15, 29 and 31.
    const auto variants = ivraX11ModifierVariants(1 | 4 | 8, 0x10);
    EXPECT_EQ(std::set<std::uint16_t>(variants.begin(), variants.end()),
              (std::set<std::uint16_t>{13, 13 | 2, 13 | 0x10, 13 | 2 | 0x10}));
    EXPECT_EQ(ivraX11ModifierVariants(4, 0).size(), 2u);  // no NumLock key in the keymap
    EXPECT_EQ(ivraX11CleanModifiers(13 | 2 | 0x10 | 0x100, 0x10), 13);
}

class FakeBackend : public IvraHotkeyBackend {
public:
    std::set<std::uint32_t> refusedKeys;
    std::set<std::uint32_t> grabbed;
    bool isAvailable() const override { return true; }
    bool grab(std::uint32_t id, const IvraHotkeyDescriptor& descriptor) override {
        if (refusedKeys.contains(descriptor.keyCode)) return false;
        grabbed.insert(id);
        return true;
    }
    void ungrab(std::uint32_t id) override { grabbed.erase(id); }
};

TEST(IvraHotkeyRegistry, IdsRefusalsAndDispatch) {
    FakeBackend backend;
    backend.refusedKeys = {3};
    // Declared after the backend it refers to, so it is destroyed first.
    IvraHotkeyRegistry registry(backend);
    int fired = 0;
    EXPECT_EQ(registry.registerHotkey({15, 0x1A00}, [&] { ++fired; }), 1u);
    EXPECT_EQ(registry.registerHotkey({3, 0x300}, [&] { fired += 100; }), std::nullopt);  // refused, id 2 used up
    EXPECT_EQ(registry.registerHotkey({1, 0x300}, [&] { fired += 10; }), 3u);
    EXPECT_EQ(backend.grabbed, (std::set<std::uint32_t>{1, 3}));

    EXPECT_TRUE(registry.fire(1));
    EXPECT_FALSE(registry.fire(2));
    EXPECT_EQ(fired, 1);

    registry.unregister(42);  // never handed out
    EXPECT_EQ(backend.grabbed.size(), 2u);
    registry.unregister(1);
    EXPECT_FALSE(registry.fire(1));  // a press after unregistering runs nothing
    EXPECT_EQ(fired, 1);

    registry.unregisterAll();
    EXPECT_TRUE(backend.grabbed.empty());
    // Numbering goes on after unregisterAll: ids 1 to 3 are spent, so a late press for an old id
    // cannot run a new action.
    EXPECT_EQ(registry.registerHotkey({15, 0x1A00}, [] {}), 4u);
}

}  // namespace
}  // namespace ivra::ui
