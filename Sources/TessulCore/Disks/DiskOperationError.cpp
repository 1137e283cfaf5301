/*
 * Builds the errors of the disk operations, each with a kind and a message that is ready to show.
 * Most messages are composed in English and Turkish around the identifier and the tool's own
 * reason, which are also stored separately so that callers need not parse the text. Messages
 * supplied by the caller pass through untranslated.
 */
#include "TessulCore/Disks/DiskOperationError.hpp"

#include "IvraKit/Formatting/IvraByteFormatter.hpp"

#include "IvraKit/Localization/IvraText.hpp"

namespace tessul {

DiskOperationError DiskOperationError::invalidDiskIdentifier(const std::string& identifier) {
    return {Kind::invalidDiskIdentifier,
            ivra::ivraText("Invalid disk identifier: " + identifier, "Geçersiz disk kimliği: " + identifier),
            identifier};
}

DiskOperationError DiskOperationError::ejectFailed(const std::string& identifier, const std::string& reason) {
    return {Kind::ejectFailed,
            ivra::ivraText("Could not eject " + identifier + ": " + reason, identifier + " çıkarılamadı: " + reason),
            identifier, reason};
}

DiskOperationError DiskOperationError::mountFailed(const std::string& identifier, const std::string& reason) {
    return {Kind::mountFailed,
            ivra::ivraText("Could not mount " + identifier + ": " + reason, identifier + " bağlanamadı: " + reason),
            identifier, reason};
}

// Joins the reasons with a separator before all but the first, so "A" and "B" give "A · B". The
// joined text serves as both message and reason, and no disk is named.
DiskOperationError DiskOperationError::unsafeFlashTarget(const std::vector<std::string>& reasons) {
    std::string joined;
    for (const auto& reason : reasons) joined += (joined.empty() ? "" : " · ") + reason;
    return {Kind::unsafeFlashTarget, joined, {}, joined};
}

// Both byte counts appear only as formatted text in the message.
DiskOperationError DiskOperationError::insufficientDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes) {
    const std::string requiredText = ivra::IvraByteFormatter::format(requiredBytes);
    const std::string availableText = ivra::IvraByteFormatter::format(availableBytes);
    return {Kind::insufficientDiskSpace,
            ivra::ivraText("Insufficient free space (need " + requiredText + ", available " + availableText + ").",
                           "Yetersiz boş alan (gerekli " + requiredText + ", mevcut " + availableText + ").")};
}

DiskOperationError DiskOperationError::vaultOperationFailed(const std::string& message) {
    return {Kind::vaultOperationFailed, message, {}, message};
}

}  // namespace tessul
