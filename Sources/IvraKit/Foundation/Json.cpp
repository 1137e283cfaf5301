/*
 * Turns JSON values into text by walking them recursively, and reads typed members back out,
 * reporting what it cannot accept as JsonError. The writer appends to a single string passed down
 * with the nesting depth. The readers are layered: a lookup that may find nothing, a required
 * lookup on top of it, then typed readers that check and convert. The optional readers deal with a
 * missing or null member themselves and leave the rest to the required ones.
 */
#include "IvraKit/Foundation/Json.hpp"

#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace ivra::json {

namespace {

void appendEscaped(std::string& out, const std::string& text) {
    // Broken UTF-8 would make a document that no JSON reader accepts, and the
    // whole file would be lost on the next read; repairing it quietly would
    // change a stored name or path. The caller has to decide.
    if (!isValidUtf8(text)) throw JsonError("JSON cannot encode text that is not valid UTF-8");
    out.push_back('"');
    // The loop variable is unsigned because the bytes of multi-byte UTF-8 characters start at
    // 0x80: as negative chars they would pass the test for control characters below. They are
    // copied unescaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void appendDouble(std::string& out, double number) {
    if (!std::isfinite(number)) throw JsonError("JSON cannot encode a non-finite number");
    // Below 1e15 a double holds whole numbers exactly and the cast fits in a long long. 2.0 is
    // written as 2, so it parses back as an integer, which requireDouble accepts; -0.0 is written
    // as 0.
    if (number == std::floor(number) && std::fabs(number) < 1e15) {
        // Whole values print without a fraction, like the platform encoders do.
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(number));
        out.append(buffer, result.ptr);
        return;
    }
    char buffer[64];
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // double, so 0.1 stays 0.1. It ignores the locale, which could otherwise put a comma in place
    // of the point.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// `depth` is the level of `value` itself: its members are indented one level deeper and its
// closing bracket lines up with `depth`. The opening bracket gets no indent because the caller has
// already written the indent or the key before it.
void writeValue(std::string& out, const Value& value, Style style, int depth) {
    const bool pretty = style == Style::pretty;
    switch (value.type()) {
        case Value::value_t::null: out += "null"; break;
        case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        // Signed and unsigned integers are each read at their own 64-bit type. Going through
        // double would lose digits above 2^53.
        case Value::value_t::number_integer: out += numberformat::integer(value.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: out += numberformat::integer(value.get<std::uint64_t>()); break;
        case Value::value_t::number_float: appendDouble(out, value.get<double>()); break;
        case Value::value_t::string: appendEscaped(out, value.get_ref<const std::string&>()); break;
        case Value::value_t::array: {
            // Handled apart because the pretty style would otherwise put a line break between the
            // two brackets.
            if (value.empty()) { out += "[]"; break; }
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) { out.push_back('\n'); appendIndent(out, depth + 1); }
                writeValue(out, element, style, depth + 1);
            }
            if (pretty) { out.push_back('\n'); appendIndent(out, depth); }
            out.push_back(']');
            break;
        }
        case Value::value_t::object: {
            if (value.empty()) { out += "{}"; break; }
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (pretty) { out.push_back('\n'); appendIndent(out, depth + 1); }
                // Keys go through the same escaping as strings, so a key with broken UTF-8 makes
                // the whole write throw.
                appendEscaped(out, it.key());
                out += pretty ? " : " : ":";
                writeValue(out, it.value(), style, depth + 1);
            }
            if (pretty) { out.push_back('\n'); appendIndent(out, depth); }
            out.push_back('}');
            break;
        }
        // Neither has a JSON text form: binary values belong to the library's binary formats, and
        // discarded ones mark a failed or filtered parse.
        case Value::value_t::binary:
        case Value::value_t::discarded: throw JsonError("JSON cannot encode a binary or discarded value");
    }
}

std::string describe(std::string_view key) { return "'" + std::string(key) + "'"; }

// Returns a pointer into `object`, good only while that value lives and is not changed, or null
// when the key is absent. A value that is not an object throws, and this holds for the optional
// readers too.
const Value* findMember(const Value& object, std::string_view key) {
    if (!object.is_object()) throw JsonError("expected a JSON object holding " + describe(key));
    auto it = object.find(std::string(key));
    if (it == object.end()) return nullptr;
    return &*it;
}

}  // namespace

// The text is built in a local string, so when a nested value throws, the caller gets no partial
// document.
std::string write(const Value& value, Style style) {
    std::string out;
    writeValue(out, value, style, 0);
    return out;
}

// The library's exceptions are translated here, so callers need to catch only JsonError. A
// top-level array, number or string parses as well; use requireObject where an object is needed.
Value parse(std::string_view text) {
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(std::string("malformed JSON: ") + error.what());
    }
}

const Value& requireObject(const Value& value, std::string_view context) {
    if (!value.is_object()) throw JsonError(std::string(context) + ": expected a JSON object");
    return value;
}

const Value& requireMember(const Value& object, std::string_view key) {
    const Value* member = findMember(object, key);
    if (member == nullptr) throw JsonError("missing key " + describe(key));
    return *member;
}

// The library's is_number_integer() is also true for unsigned values, so those are taken first.
// The signed branch is still needed: a Value built in code from the int 5 is stored as signed,
// although a parsed 5 is unsigned.
std::uint64_t asUInt64(const Value& value, std::string_view context) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const std::int64_t signedValue = value.get<std::int64_t>();
        if (signedValue >= 0) return static_cast<std::uint64_t>(signedValue);
        throw JsonError(std::string(context) + ": expected an unsigned integer, found " + std::to_string(signedValue));
    }
    throw JsonError(std::string(context) + ": expected an unsigned integer");
}

// A parsed 5 arrives as unsigned and is converted if it is at most 9223372036854775807.
// Floating-point values are refused even when whole, such as 5.0.
std::int64_t asInt64(const Value& value, std::string_view context) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const std::uint64_t unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsignedValue);
        throw JsonError(std::string(context) + ": integer too large for a signed 64-bit value");
    }
    throw JsonError(std::string(context) + ": expected an integer");
}

std::string asString(const Value& value, std::string_view context) {
    if (!value.is_string()) throw JsonError(std::string(context) + ": expected a string");
    return value.get<std::string>();
}

// The quoted key serves as the context, so a wrong type is reported as 'name': expected a string.
std::string requireString(const Value& object, std::string_view key) {
    return asString(requireMember(object, key), describe(key));
}

bool requireBool(const Value& object, std::string_view key) {
    const Value& member = requireMember(object, key);
    if (!member.is_boolean()) throw JsonError(describe(key) + ": expected a boolean");
    return member.get<bool>();
}

std::uint64_t requireUInt64(const Value& object, std::string_view key) {
    return asUInt64(requireMember(object, key), describe(key));
}

std::int64_t requireInt64(const Value& object, std::string_view key) {
    return asInt64(requireMember(object, key), describe(key));
}

// Takes integers as well as floating-point numbers, because the writer drops the fraction of whole
// doubles.
double requireDouble(const Value& object, std::string_view key) {
    const Value& member = requireMember(object, key);
    if (!member.is_number()) throw JsonError(describe(key) + ": expected a number");
    return member.get<double>();
}

// Defines an optional reader on top of its required one. Only a missing key or null gives nullopt;
// otherwise the required reader looks the key up again and converts it, so a wrong type still
// throws instead of passing for an absent value.
#define IVRA_OPTIONAL_READER(Type, name, reader)                                      \
    std::optional<Type> name(const Value& object, std::string_view key) {            \
        const Value* member = findMember(object, key);                               \
        if (member == nullptr || member->is_null()) return std::nullopt;             \
        return reader(object, key);                                                  \
    }

IVRA_OPTIONAL_READER(std::string, optionalString, requireString)
IVRA_OPTIONAL_READER(bool, optionalBool, requireBool)
IVRA_OPTIONAL_READER(std::uint64_t, optionalUInt64, requireUInt64)
IVRA_OPTIONAL_READER(std::int64_t, optionalInt64, requireInt64)
IVRA_OPTIONAL_READER(double, optionalDouble, requireDouble)

#undef IVRA_OPTIONAL_READER

}  // namespace ivra::json
