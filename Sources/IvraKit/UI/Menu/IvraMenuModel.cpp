/*
 * Builds menu entries as plain values and assembles the language submenu from them. The small
 * factories move closures into the variant; the submenu's title and entries both ask the caller's
 * getter for the language whenever they are run, so they follow it. Picking an entry changes the
 * language setting first and then tells the caller.
 */
#include "IvraKit/UI/Menu/IvraMenuModel.hpp"

#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::ui {

IvraMenuElement IvraMenuElement::item(IvraTitleClosure title, std::string keyEquivalent, std::uint32_t modifiers,
                                      IvraPredicate isEnabled, IvraPredicate isHidden, bool skipWhenEditingText,
                                      IvraAction action) {
    return {IvraMenuItem{std::move(title), std::move(keyEquivalent), modifiers, std::move(isEnabled),
                         std::move(isHidden), skipWhenEditingText, std::move(action)}};
}

IvraMenuElement IvraMenuElement::divider(IvraPredicate isHidden) { return {IvraMenuDivider{std::move(isHidden)}}; }

IvraMenuElement IvraMenuElement::submenu(IvraTitleClosure title, IvraMenuItemsClosure items) {
    return {IvraSubmenu{std::move(title), std::move(items)}};
}

std::string ivraSystemLanguageEntryTitle(IvraLanguage language) {
    return ivraText("System Language", "Sistem Dili", std::nullopt, language) + " (" +
           std::string(IvraLanguage::systemResolved().nativeName()) + ")";
}

IvraMenuElement IvraMenuElement::languageSubmenu(std::function<IvraLanguage()> current,
                                                 std::function<void(IvraLanguage)> onSelect) {
    // Both closures copy `current` because they outlive this call. It must hold a callable, since
    // it is called without a check; `onSelect` may be empty.
    auto title = [current] { return ivraText("Language", "Dil", std::nullopt, current()); };
    auto items = [current, onSelect] {
        // Read once per rebuild: the titles made here keep these values.
        const IvraLanguage language = current();
        // This flag decides which entry gets the mark. While following the system only the system
        // entry has it, even if a language below equals the resolved one; otherwise the entry
        // equal to `language` has it.
        const bool following = IvraLanguage::isFollowingSystem();
        std::vector<IvraMenuElement> elements;
        const std::string systemTitle =
            (following ? std::string(ivraMenuCheckPrefix) : std::string()) + ivraSystemLanguageEntryTitle(language);
        elements.push_back(item([systemTitle] { return systemTitle; }, "", IvraKeyModifiers::command, nullptr, nullptr,
                                false, [onSelect] {
                                    IvraLanguage::applyFollowSystem([&] {
                                        // The caller receives the concrete language the system
                                        // resolves to, not a sign that the system is being
                                        // followed.
                                        if (onSelect) onSelect(IvraLanguage::systemResolved());
                                    });
                                }));
        elements.push_back(divider());
        for (const IvraLanguage entry : IvraLanguage::sortedCases()) {
            const std::string entryTitle =
                (!following && entry == language ? std::string(ivraMenuCheckPrefix) : std::string()) +
                entry.displayName();
            elements.push_back(item([entryTitle] { return entryTitle; }, "", IvraKeyModifiers::command, nullptr,
                                    nullptr, false, [entry, onSelect] {
                                        IvraLanguage::setCurrent(entry);
                                        if (onSelect) onSelect(entry);
                                    }));
        }
        return elements;
    };
    return submenu(std::move(title), std::move(items));
}

}  // namespace ivra::ui
