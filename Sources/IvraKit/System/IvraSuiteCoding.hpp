#pragma once
// The compact JSON form of the suite's records. A record lists its fields
// once, in `visit(visitor, record)`, and these coders walk that list: the
// writer leaves absent optional values out, the strict reader requires every
// non-optional key with a value of its exact type (whole-second dates, exact
// integers, int32 process ids), and the lenient reader keeps the record's
// defaults for absent or null keys while still refusing a wrong type.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"

namespace ivra::suite {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

/// A type coded as a string of its raw value provides `suiteRawValue(v)` and
/// `suiteFromRawValue(text, v&)` found by argument-dependent lookup.
template <class T>
concept RawValueCoded = requires(const T& value, T& target, std::string_view text) {
    { suiteRawValue(value) } -> std::convertible_to<std::string_view>;
    { suiteFromRawValue(text, target) } -> std::same_as<bool>;
};

class JsonWriterVisitor {
public:
    explicit JsonWriterVisitor(json::Value& object) : object_(object) {}

    template <class T>
    void operator()(const char* key, const T& value) {
        if constexpr (IsOptional<T>::value) {
            if (value) object_[key] = encode(*value);
        } else {
            object_[key] = encode(value);
        }
    }

    template <class T>
    static json::Value encode(const T& value) {
        if constexpr (std::is_same_v<T, Date>) {
            return formatIsoDate(value);
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                             std::is_same_v<T, double> || std::is_same_v<T, float> ||
                             std::is_integral_v<T>) {
            return value;
        } else if constexpr (IsVector<T>::value) {
            json::Value array = json::Value::array();
            for (const auto& element : value) array.push_back(encode(element));
            return array;
        } else if constexpr (RawValueCoded<T>) {
            return std::string(suiteRawValue(value));
        } else {
            json::Value object = json::Value::object();
            JsonWriterVisitor visitor(object);
            T::visit(visitor, value);
            return object;
        }
    }

private:
    json::Value& object_;
};

class JsonReaderVisitor {
public:
    /// `lenient`: an absent or null key keeps the field's current value.
    JsonReaderVisitor(const json::Value& object, bool lenient) : object_(object), lenient_(lenient) {}

    template <class T>
    void operator()(const char* key, T& field) {
        const auto found = object_.find(key);
        const bool missing = found == object_.end() || found->is_null();
        if constexpr (IsOptional<T>::value) {
            if (missing) {
                field.reset();
            } else {
                typename T::value_type value{};
                decode(*found, value, key);
                field = std::move(value);
            }
        } else {
            if (missing) {
                // Every status record opens with these two, which even a lenient reading requires.
                const std::string_view name(key);
                if (lenient_ && name != "timestamp" && name != "senderPID") return;
                throw json::JsonError(std::string("missing key \"") + key + "\"");
            }
            decode(*found, field, key);
        }
    }

    template <class T>
    static void decode(const json::Value& value, T& field, std::string_view context) {
        if constexpr (std::is_same_v<T, Date>) {
            if (!value.is_string()) throw json::JsonError(std::string(context) + ": expected a date");
            auto date = parseIsoDate(value.get_ref<const std::string&>(), false);
            if (!date) throw json::JsonError(std::string(context) + ": not a whole-second ISO-8601 date");
            field = *date;
        } else if constexpr (std::is_same_v<T, std::string>) {
            field = json::asString(value, context);
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean()) throw json::JsonError(std::string(context) + ": expected a Boolean");
            field = value.get<bool>();
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
            if (!value.is_number()) throw json::JsonError(std::string(context) + ": expected a number");
            field = static_cast<T>(value.get<double>());
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            field = json::asInt64(value, context);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            const std::int64_t wide = json::asInt64(value, context);
            if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
                throw json::JsonError(std::string(context) + ": beyond the signed 32-bit range");
            field = static_cast<std::int32_t>(wide);
        } else if constexpr (IsVector<T>::value) {
            if (!value.is_array()) throw json::JsonError(std::string(context) + ": expected an array");
            T result;
            for (const auto& element : value) {
                typename T::value_type item{};
                decode(element, item, context);
                result.push_back(std::move(item));
            }
            field = std::move(result);
        } else if constexpr (RawValueCoded<T>) {
            if (!value.is_string() || !suiteFromRawValue(value.get_ref<const std::string&>(), field))
                throw json::JsonError(std::string(context) + ": unknown value");
        } else {
            if (!value.is_object()) throw json::JsonError(std::string(context) + ": expected an object");
            field = decodeObject<T>(value);
        }
    }

    template <class T>
    static T decodeObject(const json::Value& object) {
        T record{};
        if constexpr (requires { T::lenientReading; }) {
            record = T::readingDefaults();
            JsonReaderVisitor visitor(object, true);
            T::visit(visitor, record);
            record = T::make(record);
        } else {
            JsonReaderVisitor visitor(object, false);
            T::visit(visitor, record);
        }
        return record;
    }

private:
    const json::Value& object_;
    bool lenient_;
};

/// The record's compact JSON, or absent when it cannot be written (a
/// non-finite number, text that is not UTF-8).
template <class T>
std::optional<std::string> encodeRecord(const T& record) {
    try {
        return json::write(JsonWriterVisitor::encode(record), json::Style::compact);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// The record read from `text`, or absent when it does not read as a whole.
template <class T>
std::optional<T> decodeRecord(std::string_view text) {
    try {
        const json::Value value = json::parse(text);
        if (!value.is_object()) return std::nullopt;
        return JsonReaderVisitor::decodeObject<T>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ivra::suite
