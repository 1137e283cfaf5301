/*
 * Turns language-change notifications into steps of a revision counter and looks up texts for the
 * language in force. The observer registered at construction only posts work; the queued step
 * changes the counter, and the destructor ends the registration.
 */
#include "IvraKit/UI/AI/IvraLanguageAwareUIState.hpp"

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::ui {

// This object holds the lasting strong reference to the pointer cell, so a queued step that runs
// after destruction fails to lock and does nothing.
IvraLanguageAwareUIState::IvraLanguageAwareUIState() : self_(std::make_shared<IvraLanguageAwareUIState*>(this)) {
    std::weak_ptr<IvraLanguageAwareUIState*> weakSelf = self_;
    observer_ = NotificationCenter::defaultCenter().addObserver(
        ivraLanguageDidChangeNotification, [weakSelf](const std::any&) {
            MainQueue::shared()->post([weakSelf] {
                if (auto self = weakSelf.lock()) (*self)->languageRevision.set((*self)->languageRevision.get() + 1);
            });
        });
}

IvraLanguageAwareUIState::~IvraLanguageAwareUIState() {
    // Removal stops further posts; steps already queued are covered by the weak pointer.
    if (observer_) NotificationCenter::defaultCenter().removeObserver(*observer_);
}

IvraLanguage IvraLanguageAwareUIState::effectiveLanguage(const std::optional<IvraLanguage>& languageOverride) const {
    (void)languageRevision.get();
    return languageOverride ? *languageOverride : IvraLanguage::current();
}

std::string IvraLanguageAwareUIState::t(std::string_view en, std::string_view tr,
                                        const std::optional<IvraLanguage>& languageOverride) const {
    return ivraText(en, tr, std::nullopt, effectiveLanguage(languageOverride));
}

}  // namespace ivra::ui
