// Feeds arbitrary text to the language readers: as a catalog file "xx.json" in
// a private folder (a pack with strings and templates, or a flat map), as a
// custom pack, and, split at its first NUL, as an English template with its
// translation. Lookups then run through what was loaded.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.hpp"
#include "IvraKit/Localization/LanguageCatalog.hpp"

namespace {

const std::filesystem::path& catalogFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-catalog-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

bool writeCatalog(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool whole = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = lumbra::fuzz::textOf(data, size);
    const auto file = catalogFolder() / "xx.json";
    if (writeCatalog(file, data, size)) {
        const auto catalog = ivra::localization::loadCatalogFromDisk("xx", {catalogFolder()});
        (void)catalog->lookup(std::nullopt, "Deleted 3 files");
        (void)catalog->lookup(std::string_view("scan.title"), "Scan");
        for (const auto& [source, translation] : catalog->strings()) (void)catalog->lookup(std::nullopt, source);
        try {
            (void)ivra::localization::readCustomPack(file);
        } catch (const ivra::LocalizationPackError&) {
        }
    }
    const auto split = text.find('\0');
    if (split != std::string_view::npos) {
        const auto source = text.substr(0, split);
        const auto rest = text.substr(split + 1);
        const auto secondSplit = rest.find('\0');
        if (const auto compiled = ivra::CompiledTemplate::compile(source, rest.substr(0, secondSplit))) {
            if (compiled->placeholderCount() == 0) __builtin_trap();
            (void)compiled->apply(secondSplit == std::string_view::npos ? source : rest.substr(secondSplit + 1));
        }
    }
    return 0;
}
