#pragma once
// Small helpers shared by the kit's tests: a scratch folder and scoped
// environment variables.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "IvraKit/Foundation/AtomicFile.hpp"

namespace ivra::testing {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ivra-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::filesystem::path write(const std::string& relative, const std::string& contents) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        if (auto error = writeFileAtomically(file, contents); !error.empty()) throw std::runtime_error(error);
        return file;
    }

private:
    std::filesystem::path path_;
};

/// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        if (value) setenv(name_.c_str(), value->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ~ScopedEnvironment() {
        if (previous_) setenv(name_.c_str(), previous_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

/// Pins the interface language to English for one scope, whatever the
/// machine's locale or the user's stored choice: a private, empty defaults
/// folder and the "C" message locale. For tests that compare English texts.
class ScopedEnglishInterface {
public:
    ScopedEnglishInterface()
        : config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          all_("LC_ALL", "C.UTF-8"),
          language_("LANGUAGE", std::nullopt) {}

private:
    ScratchFolder folder_;
    ScopedEnvironment config_, all_, language_;
};

}  // namespace ivra::testing
