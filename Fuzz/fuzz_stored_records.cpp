// Feeds arbitrary text to the readers of what other runs wrote: the forensic
// image map, the scan session and the settings record. The first byte picks
// the reader. Whatever a reader accepts must survive its own writer: written
// again and read back, it is the same record.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "FuzzSupport.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Models/LumbraSettings.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace {

using namespace lumbra;

void imageMap(std::string_view text) {
    ForensicImageMap map;
    try {
        map = decodeForensicImageMap(text);
    } catch (const std::exception&) {
        return;
    }
    if (decodeForensicImageMap(encodeForensicImageMap(map)) != map) __builtin_trap();
}

void scanSession(std::string_view text) {
    RescueScanSession session;
    try {
        session = rescueScanSessionFromJson(ivra::json::parse(text));
    } catch (const std::exception&) {
        return;
    }
    if (rescueScanSessionFromJson(ivra::json::parse(ivra::json::write(toJson(session)))) != session) __builtin_trap();
}

void settings(std::string_view text) {
    LumbraSettings record;
    try {
        record = lumbraSettingsFromJson(ivra::json::parse(text));
    } catch (const std::exception&) {
        return;
    }
    if (lumbraSettingsFromJson(ivra::json::parse(ivra::json::write(toJson(record)))) != record) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text = fuzz::textOf(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: imageMap(text); break;
        case 1: scanSession(text); break;
        default: settings(text); break;
    }
    return 0;
}
