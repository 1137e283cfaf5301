#pragma once
// The presentation state of the AI and credits views that follow the app's
// interface language: it counts language changes so those views redraw, and
// resolves their English/Turkish texts for the view's language.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::ui {

class IvraLanguageAwareUIState {
public:
    IvraLanguageAwareUIState();
    virtual ~IvraLanguageAwareUIState();
    IvraLanguageAwareUIState(const IvraLanguageAwareUIState&) = delete;
    IvraLanguageAwareUIState& operator=(const IvraLanguageAwareUIState&) = delete;

    /// Fires before any published field of this object (or a derived one) changes.
    ChangeSignal objectWillChange;
    /// Language changes seen so far. The increment runs in a later turn of the
    /// main queue, never inside the notification's delivery.
    Published<int> languageRevision{objectWillChange, 0};

    /// The language a view with this state shows: `languageOverride`, else the
    /// current interface language, read anew on every call.
    IvraLanguage effectiveLanguage(const std::optional<IvraLanguage>& languageOverride) const;
    /// The views' text lookup for that language.
    std::string t(std::string_view en, std::string_view tr, const std::optional<IvraLanguage>& languageOverride) const;

private:
    // Posted increments hold this weakly, so a state destroyed before its turn is left alone.
    std::shared_ptr<IvraLanguageAwareUIState*> self_;
    std::optional<NotificationCenter::Token> observer_;
};

}  // namespace ivra::ui
