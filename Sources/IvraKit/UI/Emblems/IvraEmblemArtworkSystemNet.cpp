/*
 * Draws the system and network emblems, the last family in the catalogue. As in the other
 * families, draw checks the identity's family, subtracts the counts of the families before it and
 * runs the function in that slot of a table built once. The functions paint in fixed coordinates
 * around (50, 50) on a painter that the caller has already scaled. They depend on call order
 * throughout: later shapes hide the loose ends of earlier ones or sit on them as detail. Three of
 * them start from a shared split shield and two from a shared display frame.
 */
#include <QPainter>

#include <array>
#include <cmath>
#include <functional>

#include "IvraKit/UI/Emblems/IvraEmblemArtwork.hpp"
#include "IvraKit/UI/Emblems/IvraFlatDraw.hpp"

namespace ivra::ui {

namespace {

using D = IvraFlatDraw;
using T = IvraEmblemTone;

// This app: a ring buoy. A thick ring, four bands across it at the compass
// points (slightly wider than the ring so they read as wrapped round it) and
// a grab line hanging between the bands.
void ringBuoy(QPainter& g, const T& t) {
    // The ring covers radii 18 to 28. The bands are one unit wider and so stand out by half a unit
    // on both sides, while the grab line at 31.5 stays clear of the ring.
    constexpr qreal ringRadius = 23;
    constexpr qreal ringWidth = 10;
    constexpr qreal bandHalfSweep = 14;
    // The 2-unit grab line only blurs the ring when a unit is under half a
    // pixel (the menu-bar sizes), so it is left out there.
    const bool showGrabLine = std::abs(g.worldTransform().m11()) >= 0.5;
    for (int quarter = 0; showGrabLine && quarter < 4; ++quarter) {
        // Each piece sweeps from 24 to 66 degrees within its quarter. The bands end at 14 and
        // begin again at 76, which leaves 10 degrees free at both ends.
        D::stroke(g, D::arc(50, 50, 31.5, quarter * 90 + 24, 42), t.stroke(), 2);
    }
    D::stroke(g, D::circle(50, 50, ringRadius), t.primary(), ringWidth);
    // In white glass the bands remove 62 % of the ring beneath them.
    const IvraFlatPaint band = t.isWhiteGlass ? IvraFlatPaint::cutoutShare(0.62) : t.accent();
    for (int quarter = 0; quarter < 4; ++quarter) {
        // The bands must follow the ring, because a cutout can only remove what has already been
        // painted. Starting half a sweep early centres each band on its compass point.
        D::stroke(g, D::arc(50, 50, ringRadius, quarter * 90 - bandHalfSweep, bandHalfSweep * 2), band, ringWidth + 1);
    }
}

void drive(QPainter& g, const T& t) {
    D::fill(g, D::roundedRect(18, 32, 64, 36, 8), t.primary());
    D::stroke(g, D::line(28, 50, 54, 50), t.cutout(0.7), 3);
    D::fill(g, D::circle(70, 50, 4), t.onPrimaryAccent());
}

void chip(QPainter& g, const T& t, int variant) {
    for (int pin = 0; pin < 4; ++pin) {
        const qreal offset = 36 + pin * 9.3;
        // The pins reach 2 units under the body, whose edge is at 28, and the body drawn after the
        // loop hides their inner ends. Variant 1 adds pins on the other two sides by swapping the
        // coordinates.
        D::stroke(g, D::line(offset, 22, offset, 30), t.primary(), 3);
        D::stroke(g, D::line(offset, 70, offset, 78), t.primary(), 3);
        if (variant == 1) {
            D::stroke(g, D::line(22, offset, 30, offset), t.mid(), 3);
            D::stroke(g, D::line(70, offset, 78, offset), t.mid(), 3);
        }
    }
    D::fill(g, D::roundedRect(28, 28, 44, 44, 7), t.primary());
    D::fill(g, D::roundedRect(39, 39, 22, 22, 4), variant == 0 ? t.cutout(0.6) : t.onPrimaryAccent());
}

void pulse(QPainter& g, const T& t) {
    D::fill(g, D::roundedRect(18, 24, 64, 52, 10), t.primary());
    QPainterPath trace;
    // The trace begins and ends at y 52, with one peak up to 36 and one dip down to 64 between the
    // flat stretches.
    trace.moveTo(26, 52);
    trace.lineTo(38, 52);
    trace.lineTo(44, 36);
    trace.lineTo(52, 64);
    trace.lineTo(58, 46);
    trace.lineTo(62, 52);
    trace.lineTo(74, 52);
    D::stroke(g, trace, t.cutout(0.85), 4);
}

void octagonCross(QPainter& g, const T& t) {
    // Each corner of a 60-unit square is cut back by 18 units, leaving straight sides of 24 and
    // slanted ones of about 25.5, so the octagon looks regular.
    D::fill(g, D::polygon({{38, 20}, {62, 20}, {80, 38}, {80, 62}, {62, 80}, {38, 80}, {20, 62}, {20, 38}}), t.primary());
    D::stroke(g, D::line(40, 40, 60, 60), t.onPrimaryAccent(), 6);
    D::stroke(g, D::line(60, 40, 40, 60), t.onPrimaryAccent(), 6);
}

void network(QPainter& g, const T& t) {
    constexpr std::array<QPointF, 4> nodes{{{26, 28}, {74, 28}, {26, 72}, {74, 72}}};
    // The links need their own pass before the nodes. They run from centre to centre, and the
    // discs drawn afterwards cover both ends.
    for (const QPointF& node : nodes) D::stroke(g, D::line(50, 50, node.x(), node.y()), t.stroke(), 3);
    for (const QPointF& node : nodes) D::fill(g, D::circle(node.x(), node.y(), 7), t.primary());
    D::fill(g, D::circle(50, 50, 10), t.accent());
}

void screenCast(QPainter& g, const T& t) {
    D::displayFrame(g, t);
    D::fill(g, D::polygon({{45, 36}, {58, 44}, {45, 52}}), t.accent());
}

void screenDock(QPainter& g, const T& t) {
    D::displayFrame(g, t);
    // The dock bar spans y 53 to 59, so the three dots at y 56 lie on its middle line.
    D::fill(g, D::roundedRect(32, 53, 36, 6, 3), t.primary());
    for (int slot = 0; slot < 3; ++slot) D::fill(g, D::circle(40 + slot * 10, 56, 1.8), t.onPrimaryAccent());
}

void cylinder(QPainter& g, const T& t, int variant) {
    // Variant 0 has two layers of 26 units and variant 1 three of about 17.3, so the stack keeps
    // the same total height.
    const int layers = 2 + variant;
    const qreal height = 52.0 / layers;
    // Layers are drawn from the bottom up. Each body reaches 4 units below the top of the next
    // lid, so an upper layer has to come later to overlap the one beneath it.
    for (int layer = layers - 1; layer >= 0; --layer) {
        const qreal top = 24 + layer * height;
        QPainterPath body = D::roundedRect(24, top + 6, 52, height - 2, 4);
        body.addPath(D::ellipse(24, top + height - 8, 52, 12));
        D::fill(g, body, layer == 0 ? t.primary() : t.mid());
        D::fill(g, D::ellipse(24, top, 52, 12), t.primary());
        D::stroke(g, D::ellipse(24, top, 52, 12), t.cutout(0.5), 2);
    }
    // The light sits 2 units above the lower edge of the top layer and moves with the layer
    // height: y 52 for two layers, about 43.3 for three.
    D::fill(g, D::circle(66, 24 + height + 2, 2.5), t.accent());
}

void fan(QPainter& g, const T& t) {
    D::stroke(g, D::circle(50, 50, 29), t.stroke(), 3);
    D::fill(g, D::ellipse(41, 20, 18, 28), t.primary());
    D::fill(g, D::ellipse(22, 50, 28, 18), t.mid());
    D::fill(g, D::ellipse(50, 50, 28, 18), t.primary());
    // The hub goes last to cover the place where the three blades meet.
    D::fill(g, D::circle(50, 50, 6), t.accent());
}

void bolt(QPainter& g, const T& t) {
    D::fill(g, D::polygon({{56, 16}, {28, 54}, {47, 54}, {42, 84}, {72, 42}, {53, 42}}), t.primary());
    D::fill(g, D::circle(72, 24, 4), t.accent());
}

void box(QPainter& g, const T& t) {
    D::fill(g, D::polygon({{50, 20}, {78, 33}, {50, 46}, {22, 33}}), t.mid());
    D::fill(g, D::polygon({{22, 37}, {48, 49}, {48, 80}, {22, 67}}), t.primary());
    // The right face uses a weaker primary than the left, which sets the two sides apart as if lit
    // from one direction. Gaps of 4 units between the faces stand in for edges.
    D::fill(g, D::polygon({{52, 49}, {78, 37}, {78, 67}, {52, 80}}), t.primaryAlpha(0.72));
    // The tape joins the midpoints of two opposite sides of the lid, (36, 26.5) and (64, 39.5), so
    // it has to move whenever the lid's corners do.
    D::stroke(g, D::line(36, 26.5, 64, 39.5), t.accent(), 3);
}

void shieldCheck(QPainter& g, const T& t) {
    D::splitShield(g, t);
    QPainterPath mark;
    mark.moveTo(39, 50);
    mark.lineTo(47, 58);
    mark.lineTo(62, 40);
    D::stroke(g, mark, t.onPrimaryAccent(), 5);
}

void shieldLock(QPainter& g, const T& t) {
    D::splitShield(g, t);
    // The shackle is centred on y 46, the top edge of the lock body, so its two ends land on the
    // body at x 43 and 57.
    D::stroke(g, D::arc(50, 46, 7, 0, 180), t.onPrimaryAccent(), 3.5);
    D::fill(g, D::roundedRect(40, 46, 20, 16, 3), t.onPrimaryAccent());
}

void shieldKeyhole(QPainter& g, const T& t) {
    D::splitShield(g, t);
    D::fill(g, D::circle(50, 44, 6), t.onPrimaryAccent());
    // The wedge starts inside the circle, which reaches down to y 50, so the two shapes join
    // without a gap. It widens from 6 to 10 units.
    D::fill(g, D::polygon({{47, 46}, {53, 46}, {55, 62}, {45, 62}}), t.onPrimaryAccent());
}

void key(QPainter& g, const T& t) {
    g.save();
    g.translate(50, 50);
    // The key is laid out flat along the x axis and then turned, which puts its bow at the lower
    // left and its teeth towards the upper right. The save and restore keep this turn from
    // reaching whatever is painted next.
    g.rotate(-45);
    D::fill(g, D::circle(-16, 0, 14), t.primary());
    D::fill(g, D::circle(-20, 0, 5), t.cutout(0.85));
    D::fill(g, D::roundedRect(-4, -4.5, 34, 9, 3), t.primary());
    D::fill(g, D::roundedRect(16, 4, 5, 8, 1.5), t.primary());
    D::fill(g, D::roundedRect(24, 4, 5, 6, 1.5), t.accent());
    g.restore();
}

void route(QPainter& g, const T& t) {
    QPainterPath path;
    path.moveTo(24, 72);
    path.cubicTo(24, 50, 50, 60, 50, 42);
    // The control points on both sides of (50, 42) share its x, so the two curves meet in a
    // vertical line without a kink.
    path.cubicTo(50, 26, 76, 36, 76, 24);
    D::stroke(g, path, t.primary(), 6);
    D::fill(g, D::circle(24, 72, 7), t.primary());
    D::fill(g, D::circle(50, 44, 5), t.mid());
    D::fill(g, D::circle(76, 24, 7), t.accent());
}

void sparkles(QPainter& g, const T& t) {
    const auto star = [](qreal cx, qreal cy, qreal r) {
        // The points alternate between the full radius and an inner waist at 0.22 of it on both
        // axes, which gives straight-edged spikes. For r = 20 the waist lies 4.4 units from the
        // centre each way.
        return D::polygon({{cx, cy - r}, {cx + r * 0.22, cy - r * 0.22}, {cx + r, cy}, {cx + r * 0.22, cy + r * 0.22},
                           {cx, cy + r}, {cx - r * 0.22, cy + r * 0.22}, {cx - r, cy}, {cx - r * 0.22, cy - r * 0.22}});
    };
    D::fill(g, D::circle(50, 50, 30), t.soft());
    D::fill(g, star(44, 54, 20), t.primary());
    D::fill(g, star(67, 33, 10), t.accent());
    D::fill(g, star(68, 68, 6), t.mid());
}

void thermometer(QPainter& g, const T& t) {
    D::stroke(g, D::roundedRect(43, 18, 14, 48, 7), t.primary(), 4);
    D::fill(g, D::circle(50, 70, 12), t.primary());
    // The column runs down to y 70, the centre of the bulb, so the two read as one body of liquid.
    // It leaves 2 units free on both sides inside the tube's outline.
    D::fill(g, D::roundedRect(47, 40, 6, 30, 3), t.primary());
    D::fill(g, D::circle(50, 70, 5), t.onPrimaryAccent());
    for (int tick = 0; tick < 3; ++tick) D::stroke(g, D::line(62, 26 + tick * 10, 68, 26 + tick * 10), t.stroke(), 2.5);
}

void waves(QPainter& g, const T& t, int variant) {
    // Variant 0 fans out from (50, 72) with arcs of 45 to 135 degrees, centred on 90. Variant 1
    // fans out from (30, 50) with arcs of -40 to 40, centred on 0. In both, rings 6 wide at a
    // pitch of 12 leave equal gaps.
    const qreal cy = variant == 0 ? 72 : 50;
    const qreal start = variant == 0 ? 45 : -40;
    const qreal sweep = variant == 0 ? 90 : 80;
    for (int ring = 0; ring < 3; ++ring) {
        D::stroke(g, D::arc(variant == 0 ? 50 : 30, cy, 14 + ring * 12, start, sweep), ring == 2 ? t.mid() : t.primary(), 6);
    }
    D::fill(g, D::circle(variant == 0 ? 50 : 30, cy, 5), t.accent());
}

void circleArrows(QPainter& g, const T& t, int variant) {
    if (variant == 0) {
        // A single sweep of 280 degrees leaves an 80-degree opening, and the arrowhead sits at one
        // edge of it.
        D::stroke(g, D::arc(50, 50, 24, 40, 280), t.primary(), 7);
        D::fill(g, D::polygon({{62, 22}, {78, 34}, {60, 40}}), t.primary());
    } else {
        // Two sweeps of 140 degrees leave a 40-degree opening on each side for the arrowheads. The
        // second half is the first turned by 180 degrees: the point (20, 40) answers to (80, 60).
        D::stroke(g, D::arc(50, 50, 24, 20, 140), t.primary(), 7);
        D::stroke(g, D::arc(50, 50, 24, 200, 140), t.mid(), 7);
        D::fill(g, D::polygon({{20, 40}, {34, 46}, {22, 58}}), t.mid());
        D::fill(g, D::polygon({{80, 60}, {66, 54}, {78, 42}}), t.primary());
    }
    D::fill(g, D::circle(50, 50, 5), t.accent());
}

void logs(QPainter& g, const T& t) {
    D::fill(g, D::roundedRect(24, 18, 52, 64, 8), t.primary());
    for (int line = 0; line < 4; ++line) {
        // The second entry is the highlighted one. The dots and text bars share the pitch of 11,
        // so they have to change together to stay level.
        D::fill(g, D::circle(33, 32 + line * 11, 2.5), line == 1 ? t.onPrimaryAccent() : t.cutout(0.7));
        D::fill(g, D::roundedRect(40, 30 + line * 11, line % 2 == 0 ? 28 : 20, 4.5, 2.25), t.cutout(0.6));
    }
}

void battery(QPainter& g, const T& t) {
    D::stroke(g, D::roundedRect(18, 34, 58, 32, 7), t.primary(), 5);
    // The terminal starts at x 79, half a unit beyond the outer edge of the case's stroke at 78.5,
    // so it stays a separate piece.
    D::fill(g, D::roundedRect(79, 44, 5, 12, 2), t.primary());
    D::fill(g, D::roundedRect(25, 41, 30, 18, 3), t.primary());
    D::fill(g, D::polygon({{46, 40}, {36, 52}, {43, 52}, {40, 61}, {50, 48}, {43, 48}}), t.onPrimaryAccent());
}

void gauge(QPainter& g, const T& t) {
    D::stroke(g, D::arc(50, 56, 28, 210, -240), t.stroke(), 8);
    // The reading lies over the full scale and starts from the same angle: 150 of 240 degrees is a
    // level of 62.5 %. The negative sweeps run opposite to the positive ones used for the other
    // arcs.
    D::stroke(g, D::arc(50, 56, 28, 210, -150), t.primary(), 8);
    D::stroke(g, D::line(50, 56, 64, 40), t.primary(), 4.5);
    D::fill(g, D::circle(50, 56, 6), t.accent());
}

void tunnel(QPainter& g, const T& t) {
    D::stroke(g, D::arc(50, 72, 30, 0, 180), t.primary(), 7);
    D::stroke(g, D::arc(50, 72, 19, 0, 180), t.mid(), 6);
    D::stroke(g, D::line(16, 75, 84, 75), t.stroke(), 3);
    D::fill(g, D::circle(50, 64, 5), t.accent());
}

void clock(QPainter& g, const T& t) {
    D::fill(g, D::roundedRect(26, 20, 46, 40, 8), t.soft());
    D::fill(g, D::circle(50, 54, 24), t.primary());
    // The hands start from the dial's own centre at y 54, not from the middle of the drawing, and
    // the pin drawn last covers their joint.
    D::stroke(g, D::line(50, 54, 50, 40), t.cutout(0.8), 4);
    D::stroke(g, D::line(50, 54, 60, 60), t.cutout(0.8), 4);
    D::fill(g, D::circle(50, 54, 3), t.onPrimaryAccent());
}

void cluster(QPainter& g, const T& t) {
    for (int node = 0; node < 9; ++node) {
        const qreal x = 28 + (node % 3) * 22;
        const qreal y = 28 + (node / 3) * 22;
        // Node 4 is the centre of the 3 by 3 grid and gets the accent and a larger disc. Of the
        // rest, the even nodes are the corners and the odd ones the middles of the sides, so the
        // two tones alternate round the edge.
        D::fill(g, D::circle(x, y, node == 4 ? 8 : 6.5), node == 4 ? t.accent() : (node % 2 == 0 ? t.primary() : t.mid()));
    }
}

void flame(QPainter& g, const T& t) {
    // A wall of bricks with the flame rising from it.
    D::fill(g, D::roundedRect(20, 70, 18, 9, 2), t.mid());
    D::fill(g, D::roundedRect(41, 70, 18, 9, 2), t.mid());
    D::fill(g, D::roundedRect(62, 70, 18, 9, 2), t.mid());
    QPainterPath outer;
    outer.moveTo(50, 18);
    outer.cubicTo(64, 32, 70, 44, 66, 56);
    // This curve forms the base of the flame. Its control points are at y 66 but the curve itself
    // dips only to 63.5, which keeps it clear of the bricks at y 70.
    outer.cubicTo(62, 66, 38, 66, 34, 56);
    outer.cubicTo(30, 46, 40, 40, 42, 30);
    outer.cubicTo(46, 36, 48, 30, 50, 18);
    outer.closeSubpath();
    D::fill(g, outer, t.primary());
    QPainterPath inner;
    inner.moveTo(50, 38);
    inner.cubicTo(58, 46, 58, 56, 50, 60);
    inner.cubicTo(42, 56, 44, 48, 50, 38);
    inner.closeSubpath();
    D::fill(g, inner, t.onPrimaryAccent());
}

void power(QPainter& g, const T& t) {
    // Sweeping -300 degrees from 60 ends at 120, so the opening is 60 degrees wide and centred on
    // 90, where the vertical bar passes through.
    D::stroke(g, D::arc(50, 52, 25, 60, -300), t.primary(), 7);
    D::stroke(g, D::line(50, 20, 50, 48), t.accent(), 7);
}

void upload(QPainter& g, const T& t) {
    D::fill(g, D::circle(50, 50, 29), t.primary());
    QPainterPath arrow;
    arrow.moveTo(50, 64);
    arrow.lineTo(50, 36);
    // A second moveTo starts the arrowhead as its own subpath, so shaft and head go through one
    // stroke call with the same width and paint.
    arrow.moveTo(38, 47);
    arrow.lineTo(50, 35);
    arrow.lineTo(62, 47);
    D::stroke(g, arrow, t.onPrimaryAccent(), 6);
}

using Drawing = std::function<void(QPainter&, const T&)>;

const std::array<Drawing, IvraAppIdentity::systemNetCount>& drawings() {
    // Entries follow the catalogue order of this family, and the array's size ties their number to
    // systemNetCount: one too many does not compile. Both arguments are passed by reference, so a
    // drawing works directly on the caller's painter.
    static const std::array<Drawing, IvraAppIdentity::systemNetCount> table{{
        [](QPainter& g, const T& t) { drive(g, t); },            // tessul
        [](QPainter& g, const T& t) { chip(g, t, 0); },          // pellix
        [](QPainter& g, const T& t) { pulse(g, t); },            // dravin
        [](QPainter& g, const T& t) { octagonCross(g, t); },     // zantro
        [](QPainter& g, const T& t) { network(g, t); },          // netharo
        [](QPainter& g, const T& t) { screenCast(g, t); },       // portavel
        [](QPainter& g, const T& t) { cylinder(g, t, 1); },      // cachemir
        [](QPainter& g, const T& t) { fan(g, t); },              // fanwick
        [](QPainter& g, const T& t) { bolt(g, t); },             // voltessa
        [](QPainter& g, const T& t) { box(g, t); },              // packrill
        [](QPainter& g, const T& t) { shieldCheck(g, t); },      // shieldra
        [](QPainter& g, const T& t) { key(g, t); },              // keymora
        [](QPainter& g, const T& t) { route(g, t); },            // routhel
        [](QPainter& g, const T& t) { chip(g, t, 1); },          // bytenest
        [](QPainter& g, const T& t) { sparkles(g, t); },         // cleanvar
        [](QPainter& g, const T& t) { thermometer(g, t); },      // thermova
        [](QPainter& g, const T& t) { waves(g, t, 1); },         // pingrove
        [](QPainter& g, const T& t) { shieldKeyhole(g, t); },    // vaultane
        [](QPainter& g, const T& t) { circleArrows(g, t, 1); },  // syncora
        [](QPainter& g, const T& t) { logs(g, t); },             // logmera
        [](QPainter& g, const T& t) { cylinder(g, t, 0); },      // diskalon
        [](QPainter& g, const T& t) { waves(g, t, 0); },         // wifarro
        [](QPainter& g, const T& t) { battery(g, t); },          // ampervale
        [](QPainter& g, const T& t) { gauge(g, t); },            // procyra
        [](QPainter& g, const T& t) { tunnel(g, t); },           // tunnelix
        [](QPainter& g, const T& t) { shieldLock(g, t); },       // guardell
        [](QPainter& g, const T& t) { clock(g, t); },            // snapvik
        [](QPainter& g, const T& t) { cluster(g, t); },          // clustrin
        [](QPainter& g, const T& t) { ringBuoy(g, t); },         // lumbra
        [](QPainter& g, const T& t) { screenDock(g, t); },       // dockmere
        [](QPainter& g, const T& t) { flame(g, t); },            // firewell
        [](QPainter& g, const T& t) { power(g, t); },            // bootrana
        [](QPainter& g, const T& t) { upload(g, t); },           // uplinka
    }};
    return table;
}

}  // namespace

bool IvraEmblemArtworkSystemNet::draw(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone) {
    if (ivraEmblemFamily(identity) != IvraEmblemFamily::systemNet) return false;
    // Both earlier families are subtracted, so the first identity after the media range gets slot
    // 0, the drive. The array access is unchecked and relies on the index lying within the
    // catalogue.
    drawings()[identity.index() - IvraAppIdentity::productivityCount - IvraAppIdentity::mediaCount](painter, tone);
    return true;
}

}  // namespace ivra::ui
