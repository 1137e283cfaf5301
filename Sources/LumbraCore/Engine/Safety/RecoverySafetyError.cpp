/*
 * Builds the errors with which a recovery destination is refused. All four factories return the
 * same three parts: a kind that code can branch on, a message passed to ivraText in English and
 * Turkish, and the bare paths or text from which the message was made.
 * RecoverySafetyGuard::validate picks the factory and throws the result.
 */
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

namespace lumbra {

// sourceVolume is a mount point or path, or a /dev/ disk name when validate refuses because of a
// shared physical disk. The message names the destination first, but the value list keeps the
// source first.
RecoverySafetyError RecoverySafetyError::destinationOnSameVolume(const std::string& sourceVolume,
                                                                 const std::string& destinationVolume) {
    return {Kind::destinationOnSameVolume,
            ivra::ivraText("Recovery blocked: destination (" + destinationVolume +
                               ") is on the same disk volume as the scanned source (" + sourceVolume +
                               "). Saving recovered files to the same drive risks permanently overwriting deleted "
                               "data. Choose a different external drive or partition.",
                           "Kurtarma engellendi: hedef (" + destinationVolume + ") taranan kaynak diskle (" +
                               sourceVolume +
                               ") aynı birim üzerinde. Kurtarılan dosyaları aynı diske yazmak silinmiş sektörlerin "
                               "üzerine yazma riski taşır. Farklı bir harici disk veya bölüm seçin."),
            {sourceVolume, destinationVolume}};
}

RecoverySafetyError RecoverySafetyError::destinationInsideSourceDirectory(const std::string& source,
                                                                          const std::string& destination) {
    return {Kind::destinationInsideSourceDirectory,
            ivra::ivraText("Recovery blocked: destination (" + destination +
                               ") cannot be inside the scanned source (" + source + ").",
                           "Kurtarma engellendi: hedef klasör (" + destination + ") taranan kaynak klasörün (" +
                               source + ") içinde olamaz."),
            {source, destination}};
}

// Takes the path as the caller passed it, even when the folder tested was an existing parent.
RecoverySafetyError RecoverySafetyError::destinationNotWritable(const std::string& path) {
    return {Kind::destinationNotWritable, ivra::ivraText("Destination folder is not writable: " + path,
                                                         "Hedef klasöre yazma izni yok: " + path),
            {path}};
}

// validate passes a blank destination here untrimmed, so the message may show nothing after the
// colon.
RecoverySafetyError RecoverySafetyError::invalidPath(const std::string& text) {
    return {Kind::invalidPath, ivra::ivraText("Invalid path: " + text, "Geçersiz yol: " + text), {text}};
}

}  // namespace lumbra
