#pragma once
// The emblem drawings of the three artwork families. Each family draws only
// its own identities and answers false, drawing nothing, for any other.

#include "IvraKit/Identity/IvraAppIdentity.hpp"
#include "IvraKit/UI/Emblems/IvraEmblemTone.hpp"

class QPainter;

namespace ivra::ui {

enum class IvraEmblemFamily { productivity, media, systemNet };

/// The family that the identity's position in the catalogue puts it in.
IvraEmblemFamily ivraEmblemFamily(IvraAppIdentity identity);

struct IvraEmblemArtworkProductivity {
    IvraEmblemArtworkProductivity() = delete;
    static bool draw(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone);
};

struct IvraEmblemArtworkMedia {
    IvraEmblemArtworkMedia() = delete;
    static bool draw(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone);
};

struct IvraEmblemArtworkSystemNet {
    IvraEmblemArtworkSystemNet() = delete;
    static bool draw(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone);
};

}  // namespace ivra::ui
