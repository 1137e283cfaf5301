#include "LumbraCLI/Output.hpp"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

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

ivra::json::Value jsonWithShownSource(const RecoverableFileItem& item) {
    ivra::json::Value value = toJson(item);
    // Folder scans take names straight from the directory, and a Linux name
    // is bytes: one stray byte must not cost the whole listing.
    value["sourcePath"] = ivra::sanitizeUtf8(item.sourcePath);
    value["displayName"] = ivra::sanitizeUtf8(item.displayName);
    value["fileExtension"] = ivra::sanitizeUtf8(item.fileExtension);
    value["notes"] = ivra::sanitizeUtf8(item.notes);
    if (item.relativeOriginalPath) value["relativeOriginalPath"] = ivra::sanitizeUtf8(*item.relativeOriginalPath);
    return value;
}

std::string productMessage(const std::exception& failure) {
    // The library's what() repeats the reason and wraps it in its own
    // prefix and brackets ("filesystem error: ...: File too large [path]").
    if (const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        const std::string path = fileError->path1().string();
        const std::string reason = std::generic_category().message(fileError->code().value());
        if (!path.empty())
            return ivra::ivraText("Could not write " + path + ": " + reason + ".",
                                  path + " yazılamadı: " + reason + ".");
        return ivra::ivraText("A file operation failed: " + reason + ".", "Dosya işlemi başarısız: " + reason + ".");
    }
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&failure)) {
        const std::string reason = std::generic_category().message(systemError->code().value());
        // Our own throws say what failed ("cannot read <path>: <reason>"): that
        // is kept. A bare reason gets the product's sentence around it.
        const std::string text = systemError->what();
        if (!text.empty() && text != reason && text != systemError->code().message()) return text;
        return ivra::ivraText("A system operation failed: " + reason + ".", "Sistem işlemi başarısız: " + reason + ".");
    }
    return failure.what();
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
