// The product catalogue: slugs, families, free-text resolution and JSON form.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "IvraKit/Identity/IvraAppIdentity.hpp"

namespace ivra {
namespace {

TEST(IvraAppIdentity, CatalogueHasSeventySixDistinctWellFormedSlugs) {
    const auto& cases = IvraAppIdentity::allCases();
    ASSERT_EQ(cases.size(), 76u);
    // The family counts also serve as offsets into allCases(), as in the last check of this test,
    // so a wrong count would move a family's start.
    EXPECT_EQ(IvraAppIdentity::productivityCount + IvraAppIdentity::mediaCount + IvraAppIdentity::systemNetCount, 76u);
    std::set<std::string_view> slugs;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string_view slug = cases[index].rawValue();
        // An entry's index() has to be its position in allCases(), and its slug has to lead back
        // to the same entry.
        EXPECT_EQ(cases[index].index(), index);
        EXPECT_GE(slug.size(), 6u) << slug;
        EXPECT_LE(slug.size(), 16u) << slug;
        for (const char c : slug) EXPECT_TRUE(c >= 'a' && c <= 'z') << slug;
        EXPECT_EQ(cases[index].id(), slug);
        EXPECT_EQ(IvraAppIdentity::fromRawValue(slug), cases[index]);
        slugs.insert(slug);
    }
    // The set drops duplicates, so 76 remaining slugs prove that no two entries share one.
    EXPECT_EQ(slugs.size(), 76u);
    // This app is the 72nd entry, inside the system-and-network family (44th to 76th).
    EXPECT_EQ(cases[71], IvraAppIdentity::lumbra);
    EXPECT_EQ(IvraAppIdentity(IvraAppIdentity::lumbra).rawValue(), "lumbra");
    // The first two counts add up to the zero-based index of the third family's first entry, 43
    // for the 44th.
    EXPECT_EQ(cases[IvraAppIdentity::productivityCount + IvraAppIdentity::mediaCount], IvraAppIdentity::tessul);
}

TEST(IvraAppIdentity, ResolvesFreeText) {
    struct Case {
        const char* text;
        std::optional<IvraAppIdentity> expected;
    };
    const std::optional<IvraAppIdentity> none;
    // Only the last non-empty component between dots matters, compared without case, spaces,
    // hyphens or underscores. "com.velloro.elvanti-ai" thus becomes elvantiai, which leads to
    // elvanti, while "Lumbra.app" is reduced to app and finds nothing.
    const Case cases[] = {
        {"Lumbra", IvraAppIdentity::lumbra},
        {"LUMBRA", IvraAppIdentity::lumbra},
        {"lumbra", IvraAppIdentity::lumbra},
        {"Lum bra", IvraAppIdentity::lumbra},
        {"com.velloro.lumbra", IvraAppIdentity::lumbra},
        {"com.velloro.lumbra.", IvraAppIdentity::lumbra},
        {"..lumbra..", IvraAppIdentity::lumbra},
        {"Lumbra.app", none},  // the extension is the last component
        {"lumbra-cli", none},  // lumbracli is no slug
        {"", none},
        {"...", none},
        {"Lümbra", none},      // marks are kept, so the key differs
        {"com.velloro.Tessul", IvraAppIdentity::tessul},
        {"Sark Dock", IvraAppIdentity::sarkon},  // former slugs
        {"sarkon_tasks", IvraAppIdentity::sarkon},
        {"com.velloro.elvanti-ai", IvraAppIdentity::elvanti},
        {"TessulDisk", IvraAppIdentity::tessul},
        {"pellix ram", IvraAppIdentity::pellix},
    };
    for (const Case& item : cases) EXPECT_EQ(IvraAppIdentity::resolve(item.text), item.expected) << item.text;
    // fromRawValue() takes the exact slug only, so even a capital letter fails here although
    // resolve() accepts it.
    EXPECT_FALSE(IvraAppIdentity::fromRawValue("Lumbra").has_value());
    EXPECT_FALSE(IvraAppIdentity::fromRawValue("sarkdock").has_value());  // aliases only through resolve
    EXPECT_EQ(IvraAppIdentity::resolve(std::string(IvraAppIdentity(IvraAppIdentity::sarkDock).rawValue())), IvraAppIdentity::sarkon);
}

TEST(IvraAppIdentity, CurrentTakesTheFirstNameThatResolves) {
    IvraBundleInfo info;
    info.processName = "lumbra";
    EXPECT_EQ(IvraAppIdentity::resolveCurrent(info), IvraAppIdentity::lumbra);
    // The identifier is asked first, but its last component "viewer" is no slug, so the display
    // name decides; the process name set above still says lumbra and must lose to it.
    info.bundleIdentifier = "org.example.viewer";  // no hit: the next name decides
    info.displayName = "Tessul";
    EXPECT_EQ(IvraAppIdentity::resolveCurrent(info), IvraAppIdentity::tessul);
    // Now all three names resolve, each to a different product, and the bundle identifier wins.
    info.bundleIdentifier = "com.velloro.pellix";
    EXPECT_EQ(IvraAppIdentity::resolveCurrent(info), IvraAppIdentity::pellix);
    EXPECT_FALSE(IvraAppIdentity::resolveCurrent(IvraBundleInfo{.processName = "IvraKitTests"}).has_value());
    EXPECT_FALSE(IvraAppIdentity::current().has_value());  // this test program is no product
}

TEST(IvraAppIdentity, JsonIsTheSlug) {
    EXPECT_EQ(json::write(IvraAppIdentity(IvraAppIdentity::lumbra).toJson()), "\"lumbra\"");
    EXPECT_EQ(IvraAppIdentity::fromJson(json::parse("\"lumbra\"")), IvraAppIdentity::lumbra);
    // Decoding is as strict as fromRawValue(): another case, a former slug or a value that is not
    // a string throws instead of giving a default.
    for (const char* bad : {"\"Lumbra\"", "\"sarkdock\"", "1", "null"}) {
        EXPECT_THROW(IvraAppIdentity::fromJson(json::parse(bad)), json::JsonError) << bad;
    }
    // The hash is that of the slug text itself, not of the index, so the two can be used
    // interchangeably as hash values.
    EXPECT_EQ(std::hash<IvraAppIdentity>{}(IvraAppIdentity::lumbra), std::hash<std::string_view>{}("lumbra"));
}

}  // namespace
}  // namespace ivra
