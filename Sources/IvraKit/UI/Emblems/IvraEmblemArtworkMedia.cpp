/*
 * Draws the media emblems as flat layered shapes in fixed coordinates around (50, 50). The drawing
 * functions never scale anything themselves, so the painter must already map that space onto its
 * target. A call to draw checks the family, turns the identity's index into a slot of the table in
 * drawings(), and runs the function stored there. Inside a function the call order is the stacking
 * order, with later shapes lying on earlier ones. Some functions take a variant number, which lets
 * two identities share one motif.
 */
#include <QPainter>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "IvraKit/UI/Emblems/IvraEmblemArtwork.hpp"
#include "IvraKit/UI/Emblems/IvraFlatDraw.hpp"

namespace ivra::ui {

namespace {

using D = IvraFlatDraw;
using T = IvraEmblemTone;

void play(QPainter& g, const T& t, int variant) {
    D::fill(g, variant == 0 ? D::roundedRect(20, 20, 60, 60, 15) : D::circle(50, 50, 30), t.primary());
    D::fill(g, D::polygon({{43, 36}, {65, 50}, {43, 64}}), t.onPrimaryAccent());
}

void camera(QPainter& g, const T& t) {
    // The hump runs from y 24 to 38 and the body starts at y 32, so they overlap by 6 units and
    // read as one silhouette.
    D::fill(g, D::roundedRect(36, 24, 24, 14, 4), t.primary());
    D::fill(g, D::roundedRect(18, 32, 64, 44, 9), t.primary());
    D::fill(g, D::circle(50, 54, 14), t.cutout(0.72));
    D::fill(g, D::circle(50, 54, 7), t.mid());
    D::fill(g, D::circle(71, 41, 3.2), t.onPrimaryAccent());
}

void film(QPainter& g, const T& t) {
    D::fill(g, D::roundedRect(26, 18, 48, 64, 6), t.primary());
    for (int hole = 0; hole < 5; ++hole) {
        // Five holes at a pitch of 12 put their tops at 22, 34, 46, 58 and 70. Both columns sit
        // 3.5 units in from the strip's edges at x 26 and 74.
        D::fill(g, D::roundedRect(29.5, 22 + hole * 12, 5, 6, 1.5), t.cutout(0.8));
        D::fill(g, D::roundedRect(65.5, 22 + hole * 12, 5, 6, 1.5), t.cutout(0.8));
    }
    D::fill(g, D::roundedRect(39, 24, 22, 23, 3), t.cutout(0.5));
    D::fill(g, D::roundedRect(39, 53, 22, 23, 3), t.onPrimaryAccent());
}

void notes(QPainter& g, const T& t) {
    D::stroke(g, D::line(42, 30, 42, 66), t.primary(), 5);
    D::stroke(g, D::line(68, 24, 68, 60), t.primary(), 5);
    // The beam's sides at x 39.5 and 70.5 are the outer edges of the two stems, which are 5 wide
    // and centred on 42 and 68. Moving a stem or changing its width means moving these corners
    // too.
    D::fill(g, D::polygon({{39.5, 26}, {70.5, 19}, {70.5, 30}, {39.5, 37}}), t.primary());
    D::fill(g, D::ellipse(27, 59, 17, 13), t.primary());
    D::fill(g, D::ellipse(53, 53, 17, 13), t.primary());
    D::fill(g, D::circle(30, 30, 4), t.accent());
}

void waveform(QPainter& g, const T& t, int variant) {
    static constexpr std::array<qreal, 7> heights{14, 30, 44, 26, 38, 20, 10};
    for (int bar = 0; bar < 7; ++bar) {
        // The variant rotates the height list by two places instead of needing a second list:
        // variant 1 reads 44, 26, 38, 20, 10, 14, 30. The accent stays on the middle bar, whose
        // height is then 20 instead of 26.
        const qreal h = heights[static_cast<std::size_t>((bar + variant * 2) % 7)];
        const qreal x = 23 + bar * 9;
        D::stroke(g, D::line(x, 50 - h / 2, x, 50 + h / 2), bar == 3 ? t.accent() : t.primary(), 5.5);
    }
}

void aperture(QPainter& g, const T& t) {
    D::fill(g, D::circle(50, 50, 29), t.primary());
    // Six blade edges, each a chord from one point of the rim towards the next but one.
    for (int blade = 0; blade < 6; ++blade) {
        const qreal from = blade * 60.0 * std::numbers::pi / 180.0;
        const qreal to = from + 100.0 * std::numbers::pi / 180.0;
        // The inner end lies at radius 11, turned 100 degrees on from the outer end. Blade 0 runs
        // from (78, 50) to about (48.1, 60.8) and passes some 9.5 units from the centre, so the
        // six edges seem to twist round the hub of radius 9 that is drawn last.
        D::stroke(g, D::line(50 + 28 * std::cos(from), 50 + 28 * std::sin(from), 50 + 11 * std::cos(to), 50 + 11 * std::sin(to)),
                  t.cutout(0.7), 2.5);
    }
    D::fill(g, D::circle(50, 50, 9), t.cutout(0.85));
}

void microphone(QPainter& g, const T& t, int variant) {
    D::fill(g, D::roundedRect(40, 18, 20, 38, 10), t.primary());
    // The cradle's radius of 19 about y 42 puts its lowest point at y 61, which is where the stem
    // below begins.
    D::stroke(g, D::arc(50, 42, 19, 200, 140), t.primary(), 4);
    D::stroke(g, D::line(50, 61, 50, 74), t.primary(), 4);
    D::stroke(g, D::line(40, 78, 60, 78), t.primary(), 4);
    D::stroke(g, D::line(46, 30, 54, 30), variant == 0 ? t.onPrimaryAccent() : t.cutout(0.6), 2.5);
    D::stroke(g, D::line(46, 38, 54, 38), t.cutout(0.6), 2.5);
}

void headphones(QPainter& g, const T& t) {
    // The band ends at x 25 and 75. The ear cups come afterwards because they cover those ends.
    D::stroke(g, D::arc(50, 54, 25, 0, 180), t.primary(), 6);
    D::fill(g, D::roundedRect(20, 50, 15, 26, 6), t.primary());
    D::fill(g, D::roundedRect(65, 50, 15, 26, 6), t.primary());
    D::fill(g, D::circle(27.5, 63, 3), t.onPrimaryAccent());
    D::fill(g, D::circle(72.5, 63, 3), t.onPrimaryAccent());
}

void picture(QPainter& g, const T& t, int variant) {
    // The second picture must go first to lie behind. It shows 10 units above the front one and 4
    // units to its right.
    if (variant == 1) D::fill(g, D::roundedRect(26, 16, 58, 48, 8), t.soft());
    D::fill(g, D::roundedRect(18, 26, 62, 50, 8), t.primary());
    D::fill(g, D::polygon({{25, 69}, {42, 48}, {53, 60}, {61, 52}, {74, 69}}), t.cutout(0.7));
    D::fill(g, D::circle(64, 40, 5.5), t.onPrimaryAccent());
}

void mixer(QPainter& g, const T& t) {
    static constexpr std::array<qreal, 3> knobs{34, 58, 42};
    for (int track = 0; track < 3; ++track) {
        const qreal x = 32 + track * 18;
        D::stroke(g, D::line(x, 22, x, 78), t.stroke(), 3);
        // The values in knobs are top edges, not centres; x - 7 centres the 14-wide knob on its
        // track.
        D::fill(g, D::roundedRect(x - 7, knobs[static_cast<std::size_t>(track)], 14, 10, 3), track == 1 ? t.accent() : t.primary());
    }
}

void noteList(QPainter& g, const T& t) {
    D::stroke(g, D::line(22, 30, 52, 30), t.primary(), 5);
    D::stroke(g, D::line(22, 44, 52, 44), t.primary(), 5);
    D::stroke(g, D::line(22, 58, 42, 58), t.mid(), 5);
    D::stroke(g, D::line(72, 26, 72, 62), t.primary(), 5);
    D::fill(g, D::ellipse(57, 56, 17, 13), t.primary());
    D::fill(g, D::polygon({{69.5, 23}, {82, 30}, {82, 38}, {74.5, 33}}), t.accent());
}

void prism(QPainter& g, const T& t) {
    // The incoming ray ends at x 40, about 4 units inside the prism's left side, and the triangle
    // drawn next hides that end. The two outgoing rays start just outside the right side.
    D::stroke(g, D::line(14, 56, 40, 50), t.stroke(), 3);
    D::fill(g, D::polygon({{50, 22}, {74, 70}, {26, 70}}), t.primary());
    D::fill(g, D::polygon({{50, 36}, {63, 62}, {37, 62}}), t.cutout(0.45));
    D::stroke(g, D::line(66, 50, 86, 44), t.accent(), 3);
    D::stroke(g, D::line(67, 55, 86, 56), t.mid(), 3);
}

using Drawing = std::function<void(QPainter&, const T&)>;

const std::array<Drawing, IvraAppIdentity::mediaCount>& drawings() {
    // Slot order is catalogue order within the family, so a new identity needs its entry at the
    // matching place. An extra entry fails to compile, while a short list would leave empty
    // functions at the end that throw when called. The table is built on the first call and is
    // constant afterwards.
    static const std::array<Drawing, IvraAppIdentity::mediaCount> table{{
        [](QPainter& g, const T& t) { mixer(g, t); },          // fennick
        [](QPainter& g, const T& t) { noteList(g, t); },       // tavelo
        [](QPainter& g, const T& t) { prism(g, t); },          // prismora
        [](QPainter& g, const T& t) { camera(g, t); },         // camvello
        [](QPainter& g, const T& t) { notes(g, t); },          // sondrel
        [](QPainter& g, const T& t) { play(g, t, 0); },        // viddara
        [](QPainter& g, const T& t) { picture(g, t, 0); },     // pixolen
        [](QPainter& g, const T& t) { film(g, t); },           // reelvane
        [](QPainter& g, const T& t) { waveform(g, t, 0); },    // harmonet
        [](QPainter& g, const T& t) { aperture(g, t); },       // glintora
        [](QPainter& g, const T& t) { picture(g, t, 1); },     // framoss
        [](QPainter& g, const T& t) { microphone(g, t, 0); },  // echovale
        [](QPainter& g, const T& t) { headphones(g, t); },     // chromell
        [](QPainter& g, const T& t) { microphone(g, t, 1); },  // podwyn
        [](QPainter& g, const T& t) { play(g, t, 1); },        // strobeck
        [](QPainter& g, const T& t) { waveform(g, t, 1); },    // mosaiva
    }};
    return table;
}

}  // namespace

bool IvraEmblemArtworkMedia::draw(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone) {
    if (ivraEmblemFamily(identity) != IvraEmblemFamily::media) return false;
    // The family check above has to come first, since only a media index lands inside the table
    // after this subtraction. The first media identity gets slot 0, the mixer.
    drawings()[identity.index() - IvraAppIdentity::productivityCount](painter, tone);
    return true;
}

}  // namespace ivra::ui
