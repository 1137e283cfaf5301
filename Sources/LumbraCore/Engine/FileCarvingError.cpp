#include "LumbraCore/Engine/FileCarvingError.hpp"

#include <cerrno>

#include "IvraKit/Localization/IvraSystemErrorText.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace lumbra {

FileCarvingError FileCarvingError::cannotOpenSource(const std::string& path, int errnoValue) {
    // The reason in the message's own language, never an English tail on a Turkish message.
    // An open given up at its bound (a device that stops answering) says so,
    // not the network's "Connection timed out".
    // A limit of open files too low to work under is told as such, with what raises it.
    const std::string reason =
        errnoValue == ETIMEDOUT ? ivra::ivraText("the device did not answer in time", "aygıt zamanında yanıt vermedi")
        : errnoValue == EMFILE
            ? ivra::ivraText("the limit of open files is too low to work under; raise it (ulimit -n)",
                             "açık dosya sınırı çalışmak için çok düşük; yükseltin (ulimit -n)")
            : ivra::ivraSystemErrorText(errnoValue);
    return {Kind::cannotOpenSource,
            ivra::ivraText("Cannot open source for read-only scan (" + path + "): " + reason + ".",
                           "Kaynak salt-okunur tarama için açılamadı (" + path + "): " + reason + "."),
            path, errnoValue};
}

FileCarvingError FileCarvingError::emptySource(const std::string& path) {
    return {Kind::emptySource,
            ivra::ivraText("Source has zero readable bytes: " + path, "Kaynakta okunabilir bayt bulunamadı: " + path),
            path, 0};
}

FileCarvingError FileCarvingError::cancelled() {
    return {Kind::cancelled, ivra::ivraText("Scan cancelled by user.", "Tarama kullanıcı tarafından iptal edildi."),
            {}, 0};
}

}  // namespace lumbra
