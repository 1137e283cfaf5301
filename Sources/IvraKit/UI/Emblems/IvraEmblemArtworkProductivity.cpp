/*
 * Sorts identities into the three artwork families and draws those of the productivity family. All
 * three families' draw methods rely on ivraEmblemFamily to decide whether an identity is theirs,
 * so its ranges and the sizes of their tables must agree. Here draw uses the index directly as a
 * table slot, and the function found there paints layered shapes from back to front in fixed
 * coordinates around (50, 50). Variant numbers rearrange heights, highlights or details so that
 * two or three identities can share a motif.
 */
#include <QPainter>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "IvraKit/UI/Emblems/IvraEmblemArtwork.hpp"
#include "IvraKit/UI/Emblems/IvraFlatDraw.hpp"

namespace ivra::ui {

// The catalogue is cut into consecutive ranges by index, each starting where the one before it
// ends. An index equal to productivityCount is therefore the first media identity, and whatever
// lies past the media range counts as systemNet.
IvraEmblemFamily ivraEmblemFamily(IvraAppIdentity identity) {
    if (identity.index() < IvraAppIdentity::productivityCount) return IvraEmblemFamily::productivity;
    if (identity.index() < IvraAppIdentity::productivityCount + IvraAppIdentity::mediaCount) return IvraEmblemFamily::media;
    return IvraEmblemFamily::systemNet;
}

namespace {

using D = IvraFlatDraw;
using T = IvraEmblemTone;

void checklist(QPainter& g, const T& t, int variant) {
    D::fill(g, D::roundedRect(24, 18, 52, 64, 9), t.primary());
    // Variants 0, 1 and 2 give 2, 3 and 4 rows, which share a height of 44 units. Four is the
    // tightest case: the step is 11, so the 9-unit boxes are 2 units apart.
    const int rows = 2 + variant % 3;
    const qreal step = 44.0 / rows;
    for (int row = 0; row < rows; ++row) {
        // Places the box near the middle of its row. With two rows the step is 22 and the boxes
        // start at y 35 and 57.
        const qreal y = 28 + step * row + step / 2 - 4;
        D::fill(g, D::roundedRect(31, y, 9, 9, 2.5), row == 0 ? t.onPrimaryAccent() : t.cutout(0.5));
        D::fill(g, D::roundedRect(45, y + 2, row % 2 == 0 ? 24 : 17, 5, 2.5), t.cutout(0.7));
    }
}

void calendar(QPainter& g, const T& t, int variant) {
    D::fill(g, D::roundedRect(22, 24, 56, 54, 9), t.primary());
    D::stroke(g, D::line(22, 38, 78, 38), t.cutout(0.6), 2);
    D::stroke(g, D::line(36, 18, 36, 28), t.primary(), 5);
    D::stroke(g, D::line(64, 18, 64, 28), t.primary(), 5);
    for (int cell = 0; cell < 8; ++cell) {
        const qreal x = 29 + (cell % 4) * 11.5;
        const qreal y = 45 + (cell / 4) * 14;
        // One day is highlighted: cell 5, the second in the lower row, for variant 0, and (3 + 5)
        // % 8 = 0, the very first, for variant 1.
        D::fill(g, D::roundedRect(x, y, 8, 8, 2), cell == (variant * 3 + 5) % 8 ? t.onPrimaryAccent() : t.cutout(0.5));
    }
}

void bubble(QPainter& g, const T& t, int variant) {
    QPainterPath shape = D::roundedRect(20, 24, 60, 42, 14);
    shape.addPath(D::polygon({{32, 60}, {28, 80}, {48, 64}}));
    D::fill(g, shape, t.primary());
    if (variant % 2 == 0) {
        // Even variants show three typing dots at x 38, 50 and 62; odd ones show two lines of
        // text.
        for (int dot = 0; dot < 3; ++dot) D::fill(g, D::circle(38 + 12 * dot, 45, 4), t.cutout(0.75));
    } else {
        D::fill(g, D::roundedRect(31, 36, 38, 5, 2.5), t.cutout(0.7));
        D::fill(g, D::roundedRect(31, 48, 26, 5, 2.5), t.onPrimaryAccent());
    }
}

void pencil(QPainter& g, const T& t) {
    g.save();
    g.translate(50, 50);
    // The pencil is laid out along the x axis about the origin and then turned, so its point at
    // (30, 0) ends up at the upper right, near (71, 29).
    g.rotate(-45);
    D::fill(g, D::roundedRect(-24, -8, 38, 16, 3), t.primary());
    D::fill(g, D::polygon({{14, -8}, {30, 0}, {14, 8}}), t.mid());
    // The lead matches the taper exactly: the cone narrows from 8 to 0 over 16 units, so 5 units
    // before the point its half-height is 2.5.
    D::fill(g, D::polygon({{25, -2.5}, {30, 0}, {25, 2.5}}), t.primary());
    D::fill(g, D::roundedRect(-32, -8, 9, 16, 3), t.accent());
    D::stroke(g, D::line(-20, 0, 10, 0), t.cutout(0.5), 2);
    // Restoring first brings back the upright coordinates that the ruled line below is given in.
    g.restore();
    D::stroke(g, D::line(26, 80, 52, 80), t.stroke(), 3);
}

void sheet(QPainter& g, const T& t) {
    D::foldedSheet(g, t);
    for (int line = 0; line < 3; ++line) D::fill(g, D::roundedRect(36, 46 + line * 10, line == 2 ? 18 : 28, 4.5, 2.25), t.cutout(0.7));
}

void focus(QPainter& g, const T& t, int variant) {
    D::fill(g, D::circle(50, 50, 20), t.soft());
    D::stroke(g, D::circle(50, 50, 27), t.primary(), 7);
    D::stroke(g, D::line(50, 50, 50, 34), t.primary(), 4.5);
    // The second hand swings to the other side of the centre, from x 61 to x 39, and its height
    // stays the same.
    D::stroke(g, D::line(50, 50, variant == 0 ? 61 : 39, variant == 0 ? 56 : 56), t.mid(), 4.5);
    D::fill(g, D::circle(50, 50, 4.5), t.accent());
}

void stack(QPainter& g, const T& t, int variant) {
    // The three cards go from back to front, each covering the lower part of the one before, so
    // only the front card has room for the dot.
    D::fill(g, D::roundedRect(32, 18, 40, 30, 7), t.soft());
    D::fill(g, D::roundedRect(27, 28, 46, 34, 8), t.mid());
    D::fill(g, D::roundedRect(22, 40, 52, 40, 9), t.primary());
    D::fill(g, D::circle(variant == 0 ? 36 : 62, 54, 5), t.onPrimaryAccent());
}

void kanban(QPainter& g, const T& t, int variant) {
    static constexpr std::array<std::array<qreal, 3>, 2> heights{{{{30, 18, 24}}, {{16, 28, 20}}}};
    for (int column = 0; column < 3; ++column) {
        const qreal x = 22 + column * 19;
        D::fill(g, D::roundedRect(x, 22, 16, 56, 5), t.soft());
        // The soft column behind has a fixed height of 56 and the filled part hangs from the same
        // top edge. The accent column is the shortest in variant 0 (18) and the tallest in variant
        // 1 (28).
        D::fill(g, D::roundedRect(x, 22, 16, heights[variant % 2][column], 5), column == 1 ? t.accent() : t.primary());
    }
}

void sparkle(QPainter& g, const T& t, int variant) {
    const auto star = [](qreal cx, qreal cy, qreal r) {
        QPainterPath path;
        const qreal k = r * 0.18;
        path.moveTo(cx, cy - r);
        // Both control points are the same point near the centre, which pulls each side inwards
        // into a concave curve. For r = 26, k is 4.68. A larger factor than 0.18 would make the
        // star fatter.
        path.cubicTo(cx + k, cy - k, cx + k, cy - k, cx + r, cy);
        path.cubicTo(cx + k, cy + k, cx + k, cy + k, cx, cy + r);
        path.cubicTo(cx - k, cy + k, cx - k, cy + k, cx - r, cy);
        path.cubicTo(cx - k, cy - k, cx - k, cy - k, cx, cy - r);
        path.closeSubpath();
        return path;
    };
    D::fill(g, star(44, 56, 26), t.primary());
    D::fill(g, star(70, 28, variant == 0 ? 11 : 8), t.accent());
    if (variant != 0) D::fill(g, star(72, 72, 7), t.mid());
}

void barChart(QPainter& g, const T& t, int variant) {
    static constexpr std::array<qreal, 4> heights{22, 36, 28, 46};
    D::stroke(g, D::line(22, 78, 78, 78), t.stroke(), 3);
    for (int bar = 0; bar < 4; ++bar) {
        const qreal h = heights[static_cast<std::size_t>((bar + variant) % 4)];
        // Subtracting h from 72 keeps every bar's foot at y 72 whatever its height. The variant
        // shifts the heights by one place, so the accent bar is the tallest (46) in variant 0 and
        // the shortest (22) in variant 1.
        D::fill(g, D::roundedRect(24 + bar * 14, 72 - h, 10, h, 3), bar == 3 ? t.accent() : (bar % 2 == 0 ? t.primary() : t.mid()));
    }
}

void book(QPainter& g, const T& t, int variant) {
    D::fill(g, D::polygon({{20, 28}, {48, 32}, {48, 78}, {20, 72}}), t.primary());
    // This page mirrors the left one about x 50, and the 4-unit gap between them serves as the
    // spine.
    D::fill(g, D::polygon({{52, 32}, {80, 28}, {80, 72}, {52, 78}}), t.mid());
    D::fill(g, D::polygon({{66, 30}, {74, 29}, {74, 46}, {70, 42}, {66, 46}}), variant == 0 ? t.accent() : t.primary());
}

void grid(QPainter& g, const T& t, int variant) {
    const std::array<IvraFlatPaint, 4> paints{t.primary(), t.mid(), t.mid(), t.accent()};
    for (int tile = 0; tile < 4; ++tile) {
        // Tiles of 25 at a pitch of 29 leave 4-unit gaps. The variant shifts the paints by one
        // tile, which moves the accent from the lower right to the lower left.
        D::fill(g, D::roundedRect(23 + (tile % 2) * 29, 23 + (tile / 2) * 29, 25, 25, 7),
                paints[static_cast<std::size_t>((tile + variant) % 4)]);
    }
}

void folder(QPainter& g, const T& t, int variant) {
    D::fill(g, D::roundedRect(20, 26, 26, 14, 5), t.primary());
    D::fill(g, D::roundedRect(20, 32, 60, 44, 7), t.primary());
    D::stroke(g, D::line(21, 41, 79, 41), t.cutout(0.5), 2);
    if (variant == 0) {
        D::fill(g, D::roundedRect(34, 54, 32, 5, 2.5), t.cutout(0.7));
    } else {
        D::fill(g, D::circle(66, 62, 8), t.onPrimaryAccent());
    }
}

void target(QPainter& g, const T& t) {
    // The discs must go from large to small, because each one covers the middle of the last and
    // leaves a ring showing.
    D::fill(g, D::circle(50, 50, 29), t.primary());
    D::fill(g, D::circle(50, 50, 20), t.cutout(0.6));
    D::fill(g, D::circle(50, 50, 12), t.primary());
    D::fill(g, D::circle(50, 50, 5), t.onPrimaryAccent());
}

void radialDots(QPainter& g, const T& t) {
    // Eight dots round the centre, every other one brighter.
    for (int dot = 0; dot < 8; ++dot) {
        const qreal angle = dot * 45.0 * std::numbers::pi / 180.0;
        // Even dots fall on the horizontal and vertical axes and odd ones on the diagonals, so
        // size and tone alternate together.
        D::fill(g, D::circle(50 + 26 * std::cos(angle), 50 + 26 * std::sin(angle), dot % 2 == 0 ? 6 : 4.5),
                dot % 2 == 0 ? t.primary() : t.mid());
    }
    D::fill(g, D::circle(50, 50, 10), t.accent());
}

using Drawing = std::function<void(QPainter&, const T&)>;

const std::array<Drawing, IvraAppIdentity::productivityCount>& drawings() {
    // The slot is the catalogue index itself, so reordering these lines would give identities each
    // other's emblems. The names beside the entries are only notes; nothing checks them against
    // the catalogue.
    static const std::array<Drawing, IvraAppIdentity::productivityCount> table{{
        [](QPainter& g, const T& t) { focus(g, t, 0); },       // ostrel
        [](QPainter& g, const T& t) { checklist(g, t, 0); },   // sarkon
        [](QPainter& g, const T& t) { sparkle(g, t, 0); },     // elvanti
        [](QPainter& g, const T& t) { pencil(g, t); },         // quillane
        [](QPainter& g, const T& t) { sheet(g, t); },          // notavio
        [](QPainter& g, const T& t) { bubble(g, t, 0); },      // brevika
        [](QPainter& g, const T& t) { calendar(g, t, 0); },    // calendro
        [](QPainter& g, const T& t) { barChart(g, t, 0); },    // tallomir
        [](QPainter& g, const T& t) { book(g, t, 0); },        // scribelle
        [](QPainter& g, const T& t) { kanban(g, t, 0); },      // vantora
        [](QPainter& g, const T& t) { sparkle(g, t, 1); },     // mirolux
        [](QPainter& g, const T& t) { checklist(g, t, 1); },   // plennik
        [](QPainter& g, const T& t) { stack(g, t, 0); },       // dorvessa
        [](QPainter& g, const T& t) { grid(g, t, 0); },        // kestrova
        [](QPainter& g, const T& t) { folder(g, t, 0); },      // faelbrook
        [](QPainter& g, const T& t) { grid(g, t, 1); },        // gridwell
        [](QPainter& g, const T& t) { bubble(g, t, 1); },      // inkavar
        [](QPainter& g, const T& t) { calendar(g, t, 1); },    // tessaline
        [](QPainter& g, const T& t) { target(g, t); },         // pondrix
        [](QPainter& g, const T& t) { barChart(g, t, 1); },    // chartova
        [](QPainter& g, const T& t) { book(g, t, 1); },        // memolune
        [](QPainter& g, const T& t) { stack(g, t, 1); },       // ridgepad
        [](QPainter& g, const T& t) { kanban(g, t, 1); },      // cardello
        [](QPainter& g, const T& t) { radialDots(g, t); },     // fluvanta
        [](QPainter& g, const T& t) { folder(g, t, 1); },      // sheafly
        [](QPainter& g, const T& t) { checklist(g, t, 2); },   // wordhaven
        [](QPainter& g, const T& t) { focus(g, t, 1); },       // orvinta
    }};
    return table;
}

}  // namespace

bool IvraEmblemArtworkProductivity::draw(IvraAppIdentity identity, QPainter& painter, const IvraEmblemTone& tone) {
    if (ivraEmblemFamily(identity) != IvraEmblemFamily::productivity) return false;
    // No offset is needed because this family's range starts at index 0. The check above keeps
    // larger indices away from the unchecked array access.
    drawings()[identity.index()](painter, tone);
    return true;
}

}  // namespace ivra::ui
