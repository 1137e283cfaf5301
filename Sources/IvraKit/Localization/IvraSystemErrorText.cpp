/*
 * Turns an errno value into a reason in the interface language. A small table holds
 * English/Turkish pairs for common errors, and other values get a pair built on the spot. Both
 * kinds go through ivraText without a key, so overrides and catalogs find them by their English
 * words.
 */
#include "IvraKit/Localization/IvraSystemErrorText.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "IvraKit/Localization/IvraText.hpp"

namespace ivra {

namespace {

struct Reason {
    int error;
    std::string_view en;
    std::string_view tr;
};

// The English words are glibc's, so English messages read as they always did.
constexpr Reason reasons[] = {
    {ENOSPC, "No space left on device", "Aygıtta yer kalmadı"},
    {EDQUOT, "Disk quota exceeded", "Disk kotası aşıldı"},
    {EROFS, "Read-only file system", "Salt-okunur dosya sistemi"},
    {EACCES, "Permission denied", "İzin reddedildi"},
    {EPERM, "Operation not permitted", "İşleme izin verilmedi"},
    {ENOENT, "No such file or directory", "Böyle bir dosya ya da klasör yok"},
    {ENOTDIR, "Not a directory", "Bir klasör değil"},
    {EISDIR, "Is a directory", "Bir klasör"},
    {EFBIG, "File too large", "Dosya çok büyük"},
    {EEXIST, "File exists", "Dosya zaten var"},
    {ENAMETOOLONG, "File name too long", "Dosya adı çok uzun"},
    {EIO, "Input/output error", "Giriş/çıkış hatası"},
};

}  // namespace

std::string ivraSystemErrorText(int error, IvraLanguage language) {
    for (const Reason& reason : reasons)
        if (reason.error == error) return ivraText(reason.en, reason.tr, std::nullopt, language);
    // std::generic_category() words it without strerror's shared buffer.
    const std::string english = std::generic_category().message(error);
    // Null for a number the C library has no symbol for; the decimal number then takes its place.
    // EPIPE gives "sistem hatası EPIPE" in Turkish, while the English text stays the lookup text
    // for catalog languages.
    const char* symbol = strerrorname_np(error);
    const std::string name = symbol != nullptr ? std::string(symbol) : std::to_string(error);
    return ivraText(english, "sistem hatası " + name, std::nullopt, language);
}

std::string ivraSystemErrorText(int error) { return ivraSystemErrorText(error, IvraLanguage::current()); }

}  // namespace ivra
