#include "LumbraCLI/Output.hpp"

#include <cstdio>
#include <ostream>

#include "IvraKit/Foundation/TextEncoding.hpp"

namespace lumbra::cli {

std::string terminalSafe(std::string_view text) {
    const std::string valid = ivra::sanitizeUtf8(text);
    std::string safe;
    safe.reserve(valid.size());
    char escape[12];
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            safe += escape;
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // U+0080...U+009F: the C1 controls, which terminals also act on.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(valid[i + 1]));
            safe += escape;
            ++i;
        } else {
            safe.push_back(static_cast<char>(byte));
        }
    }
    return safe;
}

void Console::line(std::string_view text) const { out << text << '\n'; }

int Console::usage(std::string_view message) const {
    err << message << '\n';
    err.flush();
    return exitUsage;
}

int Console::error(std::string_view message) const {
    err << "Error: " << terminalSafe(message) << '\n';
    err.flush();
    return exitFailure;
}

void Console::warning(std::string_view message) const {
    err << "Warning: " << terminalSafe(message) << '\n';
    err.flush();
}

int Console::json(const ivra::json::Value& value) const {
    std::string text;
    try {
        text = ivra::json::write(value);
    } catch (const std::exception& failure) {
        return error(std::string("cannot encode JSON output: ") + failure.what());
    }
    out << text << '\n';
    return exitSuccess;
}

}  // namespace lumbra::cli
