#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "IvraKit/Localization/IvraSystemErrorText.hpp"

namespace ivra {
namespace {

// The reasons a user meets when a save or an open fails read as whole
// sentences of the message's language; in English they stay the C library's words.
TEST(IvraSystemErrorText, CommonReasonsAreWordedInBothLanguages) {
    struct Case {
        int error;
        const char* tr;
    };
    const Case cases[] = {
        {ENOSPC, "Aygıtta yer kalmadı"},      {EROFS, "Salt-okunur dosya sistemi"},
        {EACCES, "İzin reddedildi"},          {EPERM, "İşleme izin verilmedi"},
        {ENOENT, "Böyle bir dosya ya da klasör yok"}, {ENOTDIR, "Bir klasör değil"},
        {EISDIR, "Bir klasör"},               {EFBIG, "Dosya çok büyük"},
        {EDQUOT, "Disk kotası aşıldı"},       {EIO, "Giriş/çıkış hatası"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ivraSystemErrorText(c.error, IvraLanguage::tr), c.tr);
        EXPECT_EQ(ivraSystemErrorText(c.error, IvraLanguage::en), std::strerror(c.error));
    }
}

TEST(IvraSystemErrorText, OtherReasonsAreNamedByTheirSymbolInTurkish) {
    EXPECT_EQ(ivraSystemErrorText(ETIMEDOUT, IvraLanguage::tr), "sistem hatası ETIMEDOUT");
    EXPECT_EQ(ivraSystemErrorText(ETIMEDOUT, IvraLanguage::en), std::strerror(ETIMEDOUT));
    EXPECT_EQ(ivraSystemErrorText(987654, IvraLanguage::tr), "sistem hatası 987654");
    // Languages the table does not word fall back to English, as every text of the kit does.
    EXPECT_EQ(ivraSystemErrorText(ENOSPC, IvraLanguage::de), std::strerror(ENOSPC));
}

}  // namespace
}  // namespace ivra
