// Questions asked of the catalog. Lower-casing uses the root locale (a Turkish
// user still finds "IMAGE" under "image"), caseless comparison uses case
// folding, and texts compare as Unicode text (NFC), never byte by byte.

#include <cmath>

#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

// Both sides of a comparison have to pass through this helper. Normalising comes last because
// lower-casing can leave text that is not in NFC.
std::string lowercasedText(std::string_view text) { return unicode::nfc(unicode::lowercased(text)); }

// The first normalisation makes composed and decomposed spellings fold alike; the second is needed
// because folding does not preserve the normal form.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return unicode::nfc(unicode::caseFolded(unicode::nfc(a))) == unicode::nfc(unicode::caseFolded(unicode::nfc(b)));
}

// Equal bytes have equal normal forms, so the cheap test first spares the usual case two
// conversions.
bool equalText(std::string_view a, std::string_view b) { return a == b || unicode::nfc(a) == unicode::nfc(b); }

bool isLocalDeployment(std::string_view deployment) { return lowercasedText(deployment) == "local"; }

}  // namespace

std::string IvraAILocalizedText::resolved(IvraLanguage language) const {
    // If both languages are empty the result is empty; callers get no other sign of a missing
    // text.
    if (language.value() == IvraLanguage::tr) return tr.empty() ? en : tr;
    return en.empty() ? tr : en;
}

std::vector<std::string> IvraAILocalizedList::resolved(IvraLanguage language) const {
    if (language.value() == IvraLanguage::tr) return tr.empty() ? en : tr;
    return en.empty() ? tr : en;
}

bool IvraAIProviderSpec::isLocal() const { return isLocalDeployment(deployment); }
bool IvraAIModelSpec::isLocal() const { return isLocalDeployment(deployment); }

bool IvraAIModelPricing::isFree() const {
    // A missing price counts as 0: no input price and an output price of 0 is free, while 0 and
    // 0.4 is not.
    return (!inputPer1M || *inputPer1M == 0) && (!outputPer1M || *outputPer1M == 0);
}

std::string_view rawValue(IvraAIRamFit fit) {
    switch (fit) {
        case IvraAIRamFit::comfortable:
            return "comfortable";
        case IvraAIRamFit::tight:
            return "tight";
        case IvraAIRamFit::exceeds:
            return "exceeds";
        case IvraAIRamFit::cloud:
            return "cloud";
    }
    // Reached only by a value outside the enumerators, for example from a cast; without it the
    // function would end without a result.
    return "cloud";
}

IvraAIRamFit IvraAIModelSpec::ramFit(double hostRamGB) const {
    if (!isLocal() || !localSpecs) return IvraAIRamFit::cloud;
    const double minimum = localSpecs->minRamGb.value_or(8.0);
    // With no figures the limits are 8 and 12, so a host with 16 is comfortable, one with 10 tight
    // and one with 6 exceeds.
    const double recommended = localSpecs->recommendedRamGb.value_or(1.5 * minimum);
    // The larger limit is tested first; the other way round, a comfortable host would be reported
    // as tight.
    if (hostRamGB >= recommended) return IvraAIRamFit::comfortable;
    if (hostRamGB >= minimum) return IvraAIRamFit::tight;
    return IvraAIRamFit::exceeds;  // a NaN fails both tests
}

std::optional<IvraAIProviderSpec> IvraAIModelCatalogDocument::provider(std::string_view id) const {
    for (const auto& candidate : providers) {
        // The argument is not trimmed here, unlike in `model()`.
        if (equalIgnoringCase(candidate.id, id)) return candidate;
    }
    return std::nullopt;
}

std::optional<IvraAIModelSpec> IvraAIModelCatalogDocument::model(std::string_view idOrAlias) const {
    const std::string key = lowercasedText(trimmedText(idOrAlias));
    // A blank argument has to stop here, or it would match an entry that holds an empty id or
    // alias.
    if (key.empty()) return std::nullopt;
    for (const auto& candidate : models) {
        if (lowercasedText(candidate.id) == key || lowercasedText(candidate.apiModelId) == key) return candidate;
        for (const auto& alias : candidate.aliases) {
            if (lowercasedText(alias) == key) return candidate;
        }
    }
    return std::nullopt;
}

std::vector<IvraAIModelSpec> IvraAIModelCatalogDocument::filteredModels(
    const std::optional<std::string>& providerId, const std::optional<std::string>& deployment,
    const std::optional<std::string>& recommendedFor, bool requiringToolCalling, bool requiringVision) const {
    std::vector<IvraAIModelSpec> result;
    for (const auto& candidate : models) {
        // An absent filter and an empty one both mean no restriction, so a cleared text field can
        // be passed as it is.
        if (providerId && !providerId->empty() && !equalIgnoringCase(candidate.providerId, *providerId)) continue;
        if (deployment && !deployment->empty() && !equalIgnoringCase(candidate.deployment, *deployment)) continue;
        if (recommendedFor && !recommendedFor->empty()) {
            bool listed = false;
            // One matching label is enough; once found, the remaining comparisons are
            // short-circuited.
            for (const auto& label : candidate.recommendedFor) listed = listed || equalText(label, *recommendedFor);
            if (!listed) continue;
        }
        if (requiringToolCalling && !candidate.capabilities.toolCalling) continue;
        if (requiringVision && !candidate.capabilities.vision) continue;
        result.push_back(candidate);
    }
    return result;
}

}  // namespace ivra
