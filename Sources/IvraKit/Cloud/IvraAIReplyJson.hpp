#pragma once
// Small readers shared by the AI client and the model registry for replies
// whose shape is not promised: anything unexpected reads as "nothing".

#include <optional>
#include <string_view>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra::aijson {

/// The text as a JSON object; none for other JSON or text that is not JSON.
inline std::optional<json::Value> decodeObject(std::string_view text) {
    try {
        json::Value value = json::parse(text);
        if (value.is_object()) return value;
    } catch (const json::JsonError&) {
    }
    return std::nullopt;
}

}  // namespace ivra::aijson
