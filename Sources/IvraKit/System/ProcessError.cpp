#include "IvraKit/System/ProcessError.hpp"

#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

IvraProcessError IvraProcessError::binaryNotFound(const std::string& name) {
    IvraProcessError error(Kind::binaryNotFound, ivraText("Required executable '" + name + "' was not found.",
                                                          "Gerekli '" + name + "' aracı bulunamadı."));
    error.name_ = name;
    return error;
}

IvraProcessError IvraProcessError::nonZeroExit(std::int32_t code, const std::string& stderrText) {
    // The tool's own words are the most useful message; the fallback is the
    // same English text in every language.
    std::string message = platform::trimmed(stderrText);
    if (message.empty()) message = "Process exited with code " + std::to_string(code) + ".";
    IvraProcessError error(Kind::nonZeroExit, message);
    error.code_ = code;
    error.stderrText_ = stderrText;
    return error;
}

IvraProcessError IvraProcessError::cancelled() {
    return IvraProcessError(Kind::cancelled, ivraText("Operation cancelled.", "İşlem iptal edildi."));
}

}  // namespace ivra
