/*
 * Builds the errors that explain why a raw device could not be opened, one factory per kind. Each
 * factory passes an English and a Turkish wording to `ivraText` and hands the result to the
 * private constructor, which the braced returns can reach because the factories are static
 * members. The text is stored when the error is made, so a later language change does not alter
 * `what()`. Code that must branch should use `kind()`, since the wording varies.
 */
#include "LumbraCore/Engine/Access/RawDeviceAccessError.hpp"

#include "IvraKit/Localization/IvraText.hpp"

namespace lumbra {
namespace {
// An empty detail adds nothing, so the sentence around it still reads whole; "EBUSY" becomes "
// (EBUSY)", leading space included.
std::string suffix(const std::string& detail) { return detail.empty() ? std::string() : " (" + detail + ")"; }
}  // namespace

RawDeviceAccessError RawDeviceAccessError::invalidDevicePath(const std::string& path) {
    return {Kind::invalidDevicePath,
            ivra::ivraText("Invalid raw disk device path: " + path, "Geçersiz ham disk aygıt yolu: " + path), path};
}

// Takes no detail, so `detail()` stays empty; the message points to other tabs because trying
// again would not help.
RawDeviceAccessError RawDeviceAccessError::sipProtectedBootDisk(const std::string& path) {
    return {Kind::sipProtectedBootDisk,
            ivra::ivraText("System protection blocks raw sector reads on the live internal boot disk (" + path +
                               "). Use the Local Snapshots or Quick Scavenger tab instead.",
                           "Sistem koruması, aktif dahili sistem diskinde (" + path +
                               ") ham sektör okumasını engeller. Bunun yerine Yerel Snapshot veya Hızlı Avcı "
                               "sekmesini kullanın."),
            path};
}

// The one kind for which `requiresPrivacySettings()` is true. `detail()` keeps the raw text,
// without the parentheses the message adds.
RawDeviceAccessError RawDeviceAccessError::tccPermissionRequired(const std::string& path, const std::string& detail) {
    return {Kind::tccPermissionRequired,
            ivra::ivraText("System permissions blocked raw read access to " + path + suffix(detail) +
                               ". Approve the administrator prompt, or give your user read access to the device, "
                               "and try again.",
                           "Sistem izinleri " + path + " aygıtının ham okunmasını engelledi" + suffix(detail) +
                               ". Yönetici onayını verin veya kullanıcınıza aygıtı okuma izni verip tekrar deneyin."),
            path, detail};
}

RawDeviceAccessError RawDeviceAccessError::deviceBusy(const std::string& path, const std::string& detail) {
    return {Kind::deviceBusy,
            ivra::ivraText("Device " + path + " is busy because a volume on it is in use" + suffix(detail) +
                               ". Close file manager windows or apps using the drive and try again.",
                           path + " aygıtı üzerindeki bir birim kullanımda olduğu için meşgul" + suffix(detail) +
                               ". Diski kullanan dosya yöneticisi pencerelerini veya uygulamaları kapatıp tekrar "
                               "deneyin."),
            path, detail};
}

// The detail ends the sentence after a colon instead of going through `suffix`, so this message
// relies on it being non-empty.
RawDeviceAccessError RawDeviceAccessError::permissionDenied(const std::string& path, const std::string& detail) {
    return {Kind::permissionDenied,
            ivra::ivraText("Could not open " + path + " read-only: " + detail,
                           path + " salt-okunur olarak açılamadı: " + detail),
            path, detail};
}

// Here `subject()` holds the failure text, not a path, and `detail()` is empty; check the kind
// before treating the subject as a device.
RawDeviceAccessError RawDeviceAccessError::elevationFailed(const std::string& text) {
    return {Kind::elevationFailed,
            ivra::ivraText("Privileged read-only disk access failed: " + text,
                           "Ayrıcalıklı salt-okunur disk erişimi başarısız oldu: " + text),
            text};
}

// No device is named, so `subject()` and `detail()` are both empty.
RawDeviceAccessError RawDeviceAccessError::helperBinaryMissing() {
    return {Kind::helperBinaryMissing,
            ivra::ivraText("The privileged open helper (pkexec with lumbra-open-helper) was not found on this system.",
                           "Bu sistemde ayrıcalıklı açma yardımcısı (pkexec ile lumbra-open-helper) bulunamadı.")};
}

RawDeviceAccessError RawDeviceAccessError::userCancelled() {
    return {Kind::userCancelled,
            ivra::ivraText("Administrator authorization was cancelled.", "Yönetici yetkilendirmesi iptal edildi.")};
}

}  // namespace lumbra
