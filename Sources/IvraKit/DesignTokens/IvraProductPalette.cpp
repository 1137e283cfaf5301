/*
 * Keeps the fixed data of the palettes in one constant table and answers each accessor by looking
 * up a row, with the numeric value of the enum case as the index. The case name stored in a row is
 * also the persisted form, so text or JSON coming in is matched against the same table that raw
 * names are read from. Packed ground and accent colours become `IvraColor` values on each call.
 * The two colour functions at the end convert to and from JSON and do not touch the table.
 */
#include "IvraKit/DesignTokens/IvraProductPalette.hpp"

#include <string>

namespace ivra {

namespace {

struct PaletteRow {
    std::string_view name;
    std::uint32_t topLeft;
    std::uint32_t middle;
    std::uint32_t bottomRight;
    std::uint32_t accent;
    std::array<IvraRgbTriple, 3> rgbStops;
};

// Rows must stand in the order of the enum, because the position is the only link between a case
// and its data. The last column is kept by hand: for deepViolet 0x46 is 70, and 70 / 255 rounds to
// the 0.275 listed. Changing a hex value therefore means changing its decimal triple too. Renaming
// a row makes JSON saved under the old name unreadable.
constexpr std::array<PaletteRow, IvraProductPalette::caseCount> rows{{
    {"deepViolet", 0x462A7D, 0x311F59, 0x1D133B, 0xA98BFF, {{{0.275, 0.165, 0.49}, {0.192, 0.122, 0.349}, {0.114, 0.075, 0.231}}}},
    {"deepCrimson", 0x7A2248, 0x4A1634, 0x240D1D, 0xFF6B9D, {{{0.478, 0.133, 0.282}, {0.29, 0.086, 0.204}, {0.141, 0.051, 0.114}}}},
    {"deepAmber", 0x783C1E, 0x4A2515, 0x24130C, 0xFFA95C, {{{0.471, 0.235, 0.118}, {0.29, 0.145, 0.082}, {0.141, 0.075, 0.047}}}},
    {"deepEmerald", 0x156256, 0x103F3D, 0x0B2124, 0x47E6C1, {{{0.082, 0.384, 0.337}, {0.063, 0.247, 0.239}, {0.043, 0.129, 0.141}}}},
    {"deepCobalt", 0x1D4E89, 0x16335E, 0x0D1C38, 0x5CC4FF, {{{0.114, 0.306, 0.537}, {0.086, 0.2, 0.369}, {0.051, 0.11, 0.22}}}},
    {"deepIndigo", 0x24347A, 0x182356, 0x0D1433, 0x7CA4FF, {{{0.141, 0.204, 0.478}, {0.094, 0.137, 0.337}, {0.051, 0.078, 0.2}}}},
    {"deepAbyss", 0x1F4A5C, 0x153445, 0x0C1F2B, 0x66D9EF, {{{0.122, 0.29, 0.361}, {0.082, 0.204, 0.271}, {0.047, 0.122, 0.169}}}},
    {"deepCoral", 0x6E1F63, 0x471645, 0x240B26, 0xF472D0, {{{0.431, 0.122, 0.388}, {0.278, 0.086, 0.271}, {0.141, 0.043, 0.149}}}},
    {"deepCyan", 0x0D5668, 0x0B3A4A, 0x07202B, 0x38E8FF, {{{0.051, 0.337, 0.408}, {0.043, 0.227, 0.29}, {0.027, 0.125, 0.169}}}},
}};

// Relies on the value being one of the declared cases, 0 to 8; the index is not checked.
const PaletteRow& rowOf(IvraProductPalette palette) { return rows[palette.value()]; }

}  // namespace

const std::array<IvraProductPalette, IvraProductPalette::caseCount>& IvraProductPalette::allCases() {
    static const std::array<IvraProductPalette, caseCount> cases{deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt,
                                                                 deepIndigo, deepAbyss,   deepCoral, deepCyan};
    return cases;
}

// Compares whole names, so an empty text, a prefix or different capitals give no value.
std::optional<IvraProductPalette> IvraProductPalette::fromRawValue(std::string_view text) {
    for (const IvraProductPalette palette : allCases()) {
        if (palette.rawValue() == text) return palette;
    }
    return std::nullopt;
}

std::string_view IvraProductPalette::rawValue() const { return rowOf(*this).name; }

IvraGroundStops IvraProductPalette::groundStops() const {
    const PaletteRow& row = rowOf(*this);
    return {IvraColor::fromHex(row.topLeft), IvraColor::fromHex(row.middle), IvraColor::fromHex(row.bottomRight)};
}

IvraColor IvraProductPalette::accentColor() const { return IvraColor::fromHex(rowOf(*this).accent); }

std::array<IvraRgbTriple, 3> IvraProductPalette::rgbStops() const { return rowOf(*this).rgbStops; }

IvraProductPalette IvraProductPalette::fromJson(const json::Value& value) {
    // Checked before the conversion so that a number or null is reported with this message.
    if (!value.is_string()) throw json::JsonError("product palette: expected a string");
    const auto text = value.get<std::string>();
    if (const auto palette = fromRawValue(text)) return *palette;
    throw json::JsonError("product palette: \"" + text + "\" is no palette");
}

json::Value colorToJson(const IvraColor& color) {
    return json::Value{{"red", color.red}, {"green", color.green}, {"blue", color.blue}, {"opacity", color.opacity}};
}

IvraColor colorFromJson(const json::Value& value) {
    const json::Value& object = json::requireObject(value, "colour");
    // The values fill the fields by position, so this order must stay that of the members of
    // `IvraColor`.
    return {json::requireDouble(object, "red"), json::requireDouble(object, "green"), json::requireDouble(object, "blue"),
            json::requireDouble(object, "opacity")};
}

}  // namespace ivra
