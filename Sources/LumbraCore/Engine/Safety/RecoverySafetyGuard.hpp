#pragma once
#include <stdexcept>
#include <string>

namespace lumbra {

/// Why a recovery destination was refused. `what()` is the message in the
/// current interface language.
class RecoverySafetyError : public std::runtime_error {
public:
    enum class Kind { destinationOnSameVolume, destinationInsideSourceDirectory, destinationNotWritable, invalidPath };

    static RecoverySafetyError destinationOnSameVolume(const std::string& sourceVolume,
                                                       const std::string& destinationVolume);
    static RecoverySafetyError destinationInsideSourceDirectory(const std::string& source,
                                                                const std::string& destination);
    static RecoverySafetyError destinationNotWritable(const std::string& path);
    static RecoverySafetyError invalidPath(const std::string& text);

    Kind kind() const { return kind_; }

private:
    RecoverySafetyError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

namespace RecoverySafetyGuard {

/// Throws RecoverySafetyError when `destinationDirectory` could overwrite what
/// is being rescued from `sourcePath`, or cannot be written. Creates nothing.
void validate(const std::string& sourcePath, const std::string& destinationDirectory, bool sourceIsImageFile,
              bool enforceSameVolumeGuard);

}  // namespace RecoverySafetyGuard

}  // namespace lumbra
