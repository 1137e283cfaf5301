#pragma once
// The maker's product catalogue: one identity per product, named by its slug.
// Kit code shared by all suite apps uses it to tell which app it runs in and
// to draw that app's emblem. The declaration order groups the catalogue by
// emblem family: productivity, media, then system and network.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Identity/IvraBundleInfo.hpp"

namespace ivra {

class IvraAppIdentity {
public:
    enum Case : std::uint8_t {
        // Productivity family (1st to 27th).
        ostrel, sarkon, elvanti, quillane, notavio, brevika, calendro, tallomir, scribelle, vantora, mirolux, plennik,
        dorvessa, kestrova, faelbrook, gridwell, inkavar, tessaline, pondrix, chartova, memolune, ridgepad, cardello,
        fluvanta, sheafly, wordhaven, orvinta,
        // Media family (28th to 43rd).
        fennick, tavelo, prismora, camvello, sondrel, viddara, pixolen, reelvane, harmonet, glintora, framoss, echovale,
        chromell, podwyn, strobeck, mosaiva,
        // System and network family (44th to 76th).
        tessul, pellix, dravin, zantro, netharo, portavel, cachemir, fanwick, voltessa, packrill, shieldra, keymora,
        routhel, bytenest, cleanvar, thermova, pingrove, vaultane, syncora, logmera, diskalon, wifarro, ampervale,
        procyra, tunnelix, guardell, snapvik, clustrin, lumbra, dockmere, firewell, bootrana, uplinka,
    };
    static constexpr std::size_t caseCount = 76;
    static constexpr std::size_t productivityCount = 27;
    static constexpr std::size_t mediaCount = 16;
    static constexpr std::size_t systemNetCount = 33;

    /// The task-and-dock app's second name (its former slug is an alias of `resolve`).
    static constexpr Case sarkDock = sarkon;

    constexpr IvraAppIdentity(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }
    /// Position in the declaration order, from 0.
    constexpr std::size_t index() const { return value_; }
    friend constexpr bool operator==(IvraAppIdentity, IvraAppIdentity) = default;

    static const std::array<IvraAppIdentity, caseCount>& allCases();
    /// Exact, case-sensitive match with a slug: no trimming, no aliases.
    static std::optional<IvraAppIdentity> fromRawValue(std::string_view slug);
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }

    /// Any text (bundle identifier, display name, process or file name): its
    /// last dot-separated component, lower-cased, letters, marks and digits
    /// only, matched against the former slugs and then the slugs.
    static std::optional<IvraAppIdentity> resolve(std::string_view name);
    /// The first of bundle identifier, display name and bundle name that is
    /// present decides; otherwise the process name does.
    static std::optional<IvraAppIdentity> resolveCurrent(const IvraBundleInfo& info);
    /// The running process, from its name alone (a toolkit adds what it knows
    /// about the bundle). Computed afresh at each call.
    static std::optional<IvraAppIdentity> current();

    json::Value toJson() const { return json::Value(std::string(rawValue())); }
    /// Throws json::JsonError for anything but an exact slug.
    static IvraAppIdentity fromJson(const json::Value& value);

private:
    Case value_;
};

}  // namespace ivra

template <>
struct std::hash<ivra::IvraAppIdentity> {
    std::size_t operator()(ivra::IvraAppIdentity identity) const noexcept {
        return std::hash<std::string_view>{}(identity.rawValue());
    }
};
