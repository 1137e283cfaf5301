/*
 * Pins the JSON writer to exact text and the typed readers to strict conversions. A sample record
 * is compared with a golden text, then written in both styles and parsed again to show that
 * nothing is lost. Other tests offer what JSON can't carry, such as broken UTF-8 or infinity, and
 * fields of the wrong type, and expect a JsonError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"

namespace ivra::json {
namespace {

Value sampleRecord() {
    const auto uuid = Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    Value record = Value::object();
    // The keys go in out of order, zeta first, so the sorted golden text can't be a result of
    // insertion order.
    record["zeta"] = "a/b\"c\\d\n";
    // This is 2^64 - 1. A double has 53 bits of precision and would round it to ...616, so the
    // exact digits prove that integers keep their own type.
    record["alpha"] = std::uint64_t{18446744073709551615ULL};
    record["id"] = uuid->string();
    // The 999 milliseconds are dropped by the formatter, which is why the golden text and the
    // round trip both show the whole second.
    record["created"] = formatIsoDate(Date{std::chrono::seconds{1700000000} + std::chrono::milliseconds{999}});
    record["nested"] = Value{{"b", Value::array({1, -2, 2.5})}, {"a", nullptr}};
    record["empty"] = Value::object();
    record["list"] = Value::array();
    record["flag"] = false;
    return record;
}

TEST(JsonWriter, PrettyGoldenHasSortedKeysSpacedColonsEscapedSlashesAndExactIntegers) {
    const std::string expected =
        "{\n"
        "  \"alpha\" : 18446744073709551615,\n"
        "  \"created\" : \"2023-11-14T22:13:20Z\",\n"
        "  \"empty\" : {},\n"
        "  \"flag\" : false,\n"
        "  \"id\" : \"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\",\n"
        "  \"list\" : [],\n"
        "  \"nested\" : {\n"
        "    \"a\" : null,\n"
        "    \"b\" : [\n"
        "      1,\n"
        "      -2,\n"
        "      2.5\n"
        "    ]\n"
        "  },\n"
        "  \"zeta\" : \"a\\/b\\\"c\\\\d\\n\"\n"
        "}";
    // The written text has no newline after the last brace; a caller that wants one in its file
    // adds it.
    EXPECT_EQ(write(sampleRecord()), expected);
}

TEST(JsonWriter, CompactGoldenHasNoWhiteSpace) {
    const Value value{{"b", "x/y"}, {"a", Value::array({1, 2})}};
    EXPECT_EQ(write(value, Style::compact), "{\"a\":[1,2],\"b\":\"x\\/y\"}");
}

TEST(JsonWriter, RoundTripsThroughTheReader) {
    const Value original = sampleRecord();
    for (Style style : {Style::pretty, Style::compact}) {
        const Value read = parse(write(original, style));
        EXPECT_EQ(read, original);
        EXPECT_EQ(requireUInt64(read, "alpha"), 18446744073709551615ULL);
        EXPECT_EQ(requireString(read, "zeta"), "a/b\"c\\d\n");
        EXPECT_EQ(parseIsoDate(requireString(read, "created")),
                  Date{std::chrono::seconds{1700000000}});
    }
}

TEST(JsonWriter, ControlCharactersAndNonAsciiText) {
    EXPECT_EQ(write(Value("\x01\t\xC3\xBC")), "\"\\u0001\\t\xC3\xBC\"");
}

TEST(JsonWriter, RefusesBrokenUtf8RatherThanWriteAnUnreadableDocument) {
    // The literal is split because a hex escape takes every hex digit that follows, so a c right
    // after \xFF would become part of it.
    const std::string broken = std::string("ab\xFF") + "c";
    EXPECT_THROW(write(Value{{"name", broken}}), JsonError);
    Value badKey = Value::object();
    // Keys pass through the same check as values, and in the compact style too.
    badKey[broken] = 1;
    EXPECT_THROW(write(badKey, Style::compact), JsonError);
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
    EXPECT_THROW(write(Value(std::numeric_limits<double>::infinity())), JsonError);
    EXPECT_THROW(write(Value{{"x", std::nan("")}}), JsonError);
}

TEST(JsonWriter, DoublesAreLocaleFreeAndShortest) {
    EXPECT_EQ(write(Value(0.1)), "0.1");
    // A whole double is written without a fraction, so its text looks the same as that of an
    // integer.
    EXPECT_EQ(write(Value(3.0)), "3");
    EXPECT_EQ(write(Value(-1.25e-7)), "-1.25e-07");
}

TEST(JsonReaders, StrictTypesAndRanges) {
    const Value object = parse(R"({"u":5,"neg":-3,"f":1.5,"s":"x","b":true,"big":18446744073709551615,"n":null})");
    EXPECT_EQ(requireUInt64(object, "u"), 5u);
    EXPECT_THROW(requireUInt64(object, "neg"), JsonError);
    EXPECT_THROW(requireUInt64(object, "f"), JsonError);
    // The value fits 64 unsigned bits but exceeds the largest signed number, so it is refused
    // rather than wrapped to -1.
    EXPECT_THROW(requireInt64(object, "big"), JsonError);
    EXPECT_EQ(requireInt64(object, "neg"), -3);
    EXPECT_THROW(requireString(object, "u"), JsonError);
    EXPECT_THROW(requireBool(object, "s"), JsonError);
    EXPECT_THROW(requireString(object, "missing"), JsonError);
    EXPECT_EQ(optionalString(object, "missing"), std::nullopt);
    // A null counts as absent for an optional field, but a present value of another type, as on
    // the next line, is still an error.
    EXPECT_EQ(optionalString(object, "n"), std::nullopt);
    EXPECT_THROW(optionalString(object, "u"), JsonError);
    // An integer is accepted where a double is wanted; the reverse, 1.5 read as an integer, is
    // refused above.
    EXPECT_DOUBLE_EQ(requireDouble(object, "u"), 5.0);
    EXPECT_THROW(requireString(Value::array(), "x"), JsonError);
    EXPECT_THROW(parse("{\"a\":"), JsonError);
}

}  // namespace
}  // namespace ivra::json
