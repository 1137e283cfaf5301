#pragma once
// An app's own menu content as plain values: items, dividers and submenus
// whose titles, states and actions are closures, evaluated again each time a
// menu is shown, so menus follow the interface language without a rebuild.
// Nothing here touches Qt.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::ui {

/// Shortcut modifier masks with the values the menu descriptions use. The
/// command modifier becomes Ctrl at the Qt boundary.
struct IvraKeyModifiers {
    IvraKeyModifiers() = delete;
    static constexpr std::uint32_t shift = 0x20000;
    static constexpr std::uint32_t control = 0x40000;
    static constexpr std::uint32_t option = 0x80000;
    static constexpr std::uint32_t command = 0x100000;
};

using IvraTitleClosure = std::function<std::string()>;
using IvraPredicate = std::function<bool()>;
using IvraAction = std::function<void()>;

struct IvraMenuElement;
using IvraMenuItemsClosure = std::function<std::vector<IvraMenuElement>()>;

struct IvraMenuItem {
    IvraTitleClosure title;
    std::string keyEquivalent;  ///< one character, empty for none
    std::uint32_t modifiers = IvraKeyModifiers::command;  ///< applied only with a key
    IvraPredicate isEnabled;    ///< empty: always enabled
    IvraPredicate isHidden;     ///< empty: never hidden
    bool skipWhenEditingText = false;
    IvraAction action;
};

struct IvraMenuDivider {
    IvraPredicate isHidden;  ///< empty: always shown
};

struct IvraSubmenu {
    IvraTitleClosure title;
    IvraMenuItemsClosure items;  ///< run at build time and every time the submenu opens
};

struct IvraMenuElement {
    std::variant<IvraMenuItem, IvraMenuDivider, IvraSubmenu> value;

    static IvraMenuElement item(IvraTitleClosure title, std::string keyEquivalent, std::uint32_t modifiers,
                                IvraPredicate isEnabled, IvraPredicate isHidden, bool skipWhenEditingText,
                                IvraAction action);
    static IvraMenuElement divider(IvraPredicate isHidden = nullptr);
    static IvraMenuElement submenu(IvraTitleClosure title, IvraMenuItemsClosure items);

    /// The "Language" submenu: the follow-the-system entry, a divider and every
    /// language by English name, the current one (or the system entry while
    /// following the system) marked "✓ ".
    static IvraMenuElement languageSubmenu(std::function<IvraLanguage()> current,
                                           std::function<void(IvraLanguage)> onSelect);

    const IvraMenuItem* asItem() const { return std::get_if<IvraMenuItem>(&value); }
    const IvraMenuDivider* asDivider() const { return std::get_if<IvraMenuDivider>(&value); }
    const IvraSubmenu* asSubmenu() const { return std::get_if<IvraSubmenu>(&value); }
};

struct IvraCustomMenu {
    IvraTitleClosure title;
    std::vector<IvraMenuElement> elements;

    IvraCustomMenu(IvraTitleClosure title, std::vector<IvraMenuElement> elements)
        : title(std::move(title)), elements(std::move(elements)) {}
    /// A fixed title, the same in every language.
    IvraCustomMenu(std::string title, std::vector<IvraMenuElement> elements)
        : title([fixed = std::move(title)] { return fixed; }), elements(std::move(elements)) {}
    IvraCustomMenu(const char* title, std::vector<IvraMenuElement> elements)
        : IvraCustomMenu(std::string(title), std::move(elements)) {}
};

/// Replacements for the Edit menu's commands; a present field replaces the
/// standard command of that name, and `duplicate` adds the Duplicate item.
struct IvraEditMenuOverrides {
    IvraAction undo;
    IvraPredicate canUndo;
    IvraAction redo;
    IvraPredicate canRedo;
    IvraAction cut;
    IvraAction copy;
    IvraAction paste;
    IvraAction duplicate;
    IvraAction selectAll;
};

/// "✓ " (U+2713 and a space): the check-mark prefix of the language entries.
inline constexpr std::string_view ivraMenuCheckPrefix = "\u2713 ";

/// The follow-the-system entry's text: "System Language (Deutsch)" in the
/// control's language, with the resolved system language's native name.
std::string ivraSystemLanguageEntryTitle(IvraLanguage language);

}  // namespace ivra::ui
