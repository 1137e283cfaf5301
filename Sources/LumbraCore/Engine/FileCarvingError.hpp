#pragma once
#include <stdexcept>
#include <string>

namespace lumbra {

/// The error of the raw-level engines. `what()` is the message in the current
/// interface language.
class FileCarvingError : public std::runtime_error {
public:
    enum class Kind { cannotOpenSource, emptySource, cancelled };

    static FileCarvingError cannotOpenSource(const std::string& path, int errnoValue);
    static FileCarvingError emptySource(const std::string& path);
    static FileCarvingError cancelled();

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    int errnoValue() const { return errnoValue_; }

private:
    FileCarvingError(Kind kind, const std::string& message, std::string path, int errnoValue)
        : std::runtime_error(message), kind_(kind), path_(std::move(path)), errnoValue_(errnoValue) {}
    Kind kind_;
    std::string path_;
    int errnoValue_;
};

}  // namespace lumbra
