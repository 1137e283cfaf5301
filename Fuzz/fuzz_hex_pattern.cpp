// Feeds arbitrary text to the raw search's query readers (the hex-pattern
// parser and the trimming), then searches a small fixed source with the text
// as a query in each mode. A parsed pattern has one byte per two digits.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    const std::string_view text = fuzz::textOf(data, size);
    if (const auto pattern = RawPatternSearchEngine::parseHexPattern(text)) {
        const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (pattern->empty() || static_cast<std::size_t>(digits) < pattern->size() * 2) __builtin_trap();
    }
    (void)RawPatternSearchEngine::trimmedQuery(text);

    static const std::string haystack =
        "Invoice 2024 \xC4\xB0stanbul FF D8 \xff\xd8\xff\xe0 %PDF-1.7 caf\xc3\xa9 CAF\xc3\x89 \x00\x01\x02 the end";
    const int fd = fuzz::descriptorHolding("fuzz-search", reinterpret_cast<const std::uint8_t*>(haystack.data()),
                                           haystack.size());
    if (fd < 0) return 0;
    for (const auto mode : allRawSearchModes) {
        try {
            const auto matches = RawPatternSearchEngine::search("fuzz.img", fd, std::string(text), mode, 0,
                                                                std::nullopt, 16, 50);
            for (const auto& match : matches) {
                if (match.matchOffset >= haystack.size() || match.sectorOffset > match.matchOffset) __builtin_trap();
            }
        } catch (const RawPatternSearchError&) {
        }
    }
    close(fd);
    return 0;
}
