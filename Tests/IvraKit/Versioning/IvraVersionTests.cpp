/*
 * Checks how raw version strings become a displayable app version and how a three-part number is
 * parsed, ordered, bumped, serialised and moved from one release to the next. The app version
 * keeps its parts as text and turns into numbers on request, so "beta" can be stored yet yields no
 * numeric version. Bad text is reported in two ways: one parsing call returns an empty optional,
 * the other throws an error that carries its kind and the texts involved. The transition cases fix
 * which of those error kinds wins when a step breaks more than one rule.
 */
#include <gtest/gtest.h>

#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "IvraKit/Versioning/IvraSemVer.hpp"
#include "LumbraBuildInfo.hpp"

namespace ivra {
namespace {

TEST(IvraAppVersion, CurrentTrimsAndFallsBack) {
    EXPECT_EQ(IvraAppVersion::current({" 2.3.1\n", "57"}), (IvraAppVersion{"2.3.1", "57"}));
    // An empty string and a missing value both count as absent, and each part takes its own
    // default.
    EXPECT_EQ(IvraAppVersion::current({"", std::nullopt}), (IvraAppVersion{"1.0.0", "100"}));
    // A value made only of blanks is absent too, because the check follows the trimming. The
    // caller's fallbacks are used exactly as given, so " 9.9 " keeps its spaces.
    EXPECT_EQ(IvraAppVersion::current({" \t", " "}, " 9.9 ", "x"), (IvraAppVersion{" 9.9 ", "x"}));
    EXPECT_EQ(IvraAppVersion::current().shortVersion, lumbra::buildinfo::bundleVersion);
    EXPECT_EQ(IvraAppVersion::current().buildNumber, lumbra::buildinfo::bundleBuild);
}

TEST(IvraAppVersion, DisplayForms) {
    const IvraAppVersion version{"2.3.1", "57"};
    EXPECT_EQ(version.tag(), "v2.3.1");
    EXPECT_EQ(version.detailedDisplay(), "v2.3.1 (57)");
    EXPECT_EQ(version.semVer(), IvraSemVer(2, 3, 1));
    EXPECT_EQ((IvraAppVersion{"beta", "1"}).semVer(), std::nullopt);
    const IvraAppVersion fallback = IvraAppVersion::current({std::nullopt, std::nullopt});
    EXPECT_EQ(fallback.tag(), "v1.0.0");
    EXPECT_EQ(fallback.detailedDisplay(), "v1.0.0 (100)");
}

TEST(IvraSemVer, Parsing) {
    // One v in either case, outer blanks, leading zeros and a plus sign are all tolerated and
    // leave no trace in the result.
    for (const char* good : {"v1.2.3", "V1.2.3", "  1.2.3\n", "01.02.03", "+1.2.3"})
        EXPECT_EQ(IvraSemVer::parsing(good), IvraSemVer(1, 2, 3)) << good;
    // Minus zero is zero, so this parses, while "1.2.-1" below has a truly negative part and is
    // refused.
    EXPECT_EQ(IvraSemVer::parsing("-0.1.0"), IvraSemVer(0, 1, 0));
    // Blanks are dropped only around the whole text, so the one inside " 1 .2.3" is an error. A
    // part too large for the integer type gives no version instead of a wrapped number.
    for (const char* bad : {"vv1.2.3", "1.2", "1.2.3.4", "1..3", "1.2.x", "1.2.-1", "1.2.3-beta", "1.2.3+7", "", "v",
                            "1.2.99999999999999999999", " 1 .2.3"})
        EXPECT_EQ(IvraSemVer::parsing(bad), std::nullopt) << bad;
    try {
        IvraSemVer::parse(" 1.2 ");
        FAIL();
    } catch (const IvraSemVerError& error) {
        // The error quotes the input untrimmed, although parsing itself ignores the outer blanks.
        EXPECT_EQ(error, IvraSemVerError::invalidFormat(" 1.2 "));
        EXPECT_STREQ(error.what(), "Invalid SemVer 2.0.0 string: ' 1.2 ' (expected MAJOR.MINOR.PATCH).");
    }
}

TEST(IvraSemVer, ClampingOrderingAndText) {
    // Each negative part is raised to zero on its own and the others stay as given.
    EXPECT_EQ(IvraSemVer(-1, 2, -3).description(), "0.2.0");
    EXPECT_LT(IvraSemVer(1, 9, 9), IvraSemVer(2, 0, 0));
    EXPECT_LT(IvraSemVer(1, 2, 3), IvraSemVer(1, 2, 4));
    // The build number is not one of the three parts, so a build bump returns the same version.
    EXPECT_EQ(IvraSemVer(1, 2, 3).bumped(IvraVersionBumpKind::build), IvraSemVer(1, 2, 3));
    EXPECT_EQ(IvraSemVer(1, 2, 3).bumped(IvraVersionBumpKind::patch), IvraSemVer(1, 2, 4));
    // A bump resets the parts to its right: minor clears the patch, major clears both.
    EXPECT_EQ(IvraSemVer(1, 2, 3).bumped(IvraVersionBumpKind::minor), IvraSemVer(1, 3, 0));
    EXPECT_EQ(IvraSemVer(1, 2, 3).bumped(IvraVersionBumpKind::major), IvraSemVer(2, 0, 0));
    EXPECT_EQ(IvraSemVer::fromJson(json::parse(json::write(IvraSemVer(4, 5, 6).toJson()))), IvraSemVer(4, 5, 6));
    EXPECT_EQ(json::write(IvraSemVer(4, 5, 6).toJson(), json::Style::compact), R"({"major":4,"minor":5,"patch":6})");
    // A missing part is an error and is not read as zero.
    EXPECT_THROW(IvraSemVer::fromJson(json::parse(R"({"major":1,"minor":2})")), json::JsonError);
    for (auto kind : allIvraVersionBumpKinds) EXPECT_EQ(ivraVersionBumpKindFromRawValue(rawValue(kind)), kind);
    // The lookup is case-sensitive.
    EXPECT_EQ(ivraVersionBumpKindFromRawValue("Patch"), std::nullopt);
}

TEST(IvraSemVer, TransitionPolicy) {
    using Kind = IvraVersionBumpKind;
    using Error = IvraSemVerError::Kind;
    const IvraSemVer from(1, 2, 3);
    struct Case { IvraSemVer to; Kind kind; std::optional<Error> error; };
    // The order of the checks shows here: 1.2.2 requested as major is reported as a downgrade, not
    // as a wrong kind. 2.1.0 as major is a wrong kind because the minor part was not reset, and an
    // unchanged version only fits a build bump.
    const Case cases[] = {
        {{1, 2, 4}, Kind::patch, std::nullopt},  {{1, 3, 0}, Kind::minor, std::nullopt},
        {{2, 0, 0}, Kind::major, std::nullopt},  {{1, 2, 3}, Kind::build, std::nullopt},
        {{1, 2, 2}, Kind::patch, Error::downgradeNotAllowed}, {{1, 2, 2}, Kind::major, Error::downgradeNotAllowed},
        {{1, 2, 5}, Kind::patch, Error::multiStepJumpBlocked}, {{1, 4, 0}, Kind::minor, Error::multiStepJumpBlocked},
        {{3, 0, 0}, Kind::major, Error::multiStepJumpBlocked}, {{1, 3, 0}, Kind::patch, Error::unexpectedBumpKind},
        {{2, 1, 0}, Kind::major, Error::unexpectedBumpKind},   {{1, 2, 3}, Kind::patch, Error::unexpectedBumpKind},
        {{1, 2, 4}, Kind::build, Error::unexpectedBumpKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.description() + " " + std::string(rawValue(c.kind)));
        if (!c.error) {
            EXPECT_NO_THROW(IvraSemVer::validateTransition(from, c.to, c.kind));
            continue;
        }
        try {
            IvraSemVer::validateTransition(from, c.to, c.kind);
            ADD_FAILURE() << "allowed";
        } catch (const IvraSemVerError& error) {
            EXPECT_EQ(error.kind(), *c.error);
            EXPECT_EQ(error.from(), "1.2.3");
            EXPECT_EQ(error.to(), c.to.description());
        }
    }
    // The table above already requires these three transitions to throw; these blocks fix the
    // wording of the messages.
    try {
        IvraSemVer::validateTransition(from, IvraSemVer(1, 2, 2), Kind::patch);
    } catch (const IvraSemVerError& error) {
        EXPECT_STREQ(error.what(), "Version downgrade blocked: 1.2.3 -> 1.2.2.");
    }
    try {
        IvraSemVer::validateTransition(from, IvraSemVer(1, 2, 5), Kind::patch);
    } catch (const IvraSemVerError& error) {
        EXPECT_STREQ(error.what(),
                     "Multi-step version jump blocked by Velloro policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted.");
    }
    try {
        IvraSemVer::validateTransition(from, IvraSemVer(1, 3, 0), Kind::patch);
    } catch (const IvraSemVerError& error) {
        // The error holds the kind that was requested, not the one the two versions would imply.
        EXPECT_EQ(error.expected(), Kind::patch);
        EXPECT_STREQ(error.what(), "Transition 1.2.3 -> 1.3.0 does not match requested 'patch' bump.");
    }
}

}  // namespace
}  // namespace ivra
