// The map file beside a forensic image: its path and its text.

#include <string>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"

namespace lumbra {

std::string forensicMapPath(const std::string& imagePath) { return imagePath + std::string(forensicMapSuffix); }

std::string encodeForensicImageMap(const ForensicImageMap& map) { return ivra::json::write(toJson(map)); }

ForensicImageMap decodeForensicImageMap(std::string_view text) {
    return forensicImageMapFromJson(ivra::json::parse(text));
}

}  // namespace lumbra
