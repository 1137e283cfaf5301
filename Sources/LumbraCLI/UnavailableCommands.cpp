/*
 * Answers a command this build does not offer with an error in the user's language, and returns
 * the status console.error gives.
 */
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCLI/Commands.hpp"

namespace lumbra::cli {

int runUnavailable(const Arguments& arguments, const Console& console) {
    const std::string command = ivra::asciiLowercased(arguments[0]);
    return console.error(ivra::ivraText("The " + command + " command is not available yet in this build.",
                                        command + " komutu bu sürümde henüz kullanılamıyor."));
}

}  // namespace lumbra::cli
