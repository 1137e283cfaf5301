// Masking of secrets in log messages (IvraAppLogger::redactSecrets).
//
// ICU's regular expressions keep their backtracking state on the heap, so a
// message with a very long token cannot exhaust the thread's stack.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "IvraKit/Logging/AppLogger.hpp"

namespace ivra {

namespace {

struct MaskingRule {
    const char* pattern;
    const char* replacement;
};

// Applied in this order, each to every non-overlapping match.
constexpr MaskingRule maskingRules[] = {
    // Bearer tokens: the word and its spacing stay, a run of 8+ token characters goes.
    {R"re((?i)(bearer\s+)[A-Za-z0-9._\-]{8,})re", "$1[REDACTED]"},
    // Secret API keys of an AI service ("sk-") and access keys of a cloud provider ("AKIA").
    {R"re(\bsk-[A-Za-z0-9_\-]{10,}\b)re", "[REDACTED_KEY]"},
    {R"re(\bAKIA[0-9A-Za-z\-_]{16,}\b)re", "[REDACTED_KEY]"},
    // keyword=value, keyword: value (the keyword may end a longer word).
    {R"re((?i)((?:api[_\-]?key|token|secret|password)\s*[=:]\s*)[^\s,;"']+)re", "$1[REDACTED]"},
    // The same with a quoted value or a quoted keyword, as JSON and many
    // configuration formats write them: "password":"x", {"token": "a b"}.
    {R"re((?i)((?:api[_\-]?key|token|secret|password)["']?\s*[=:]\s*)"(?:[^"\\]++|\\.)*+")re", "$1\"[REDACTED]\""},
    {R"re((?i)((?:api[_\-]?key|token|secret|password)["']?\s*[=:]\s*)'[^']*+')re", "$1'[REDACTED]'"},
    {R"re((?i)((?:api[_\-]?key|token|secret|password)["']\s*[=:]\s*)[^\s,;"'}\]]+)re", "$1[REDACTED]"},
    // HTTP credentials: basic authorization and cookies (to the end of the line).
    {R"re((?i)(authorization["']?\s*:\s*["']?basic\s+)[A-Za-z0-9+/=._\-]+)re", "$1[REDACTED]"},
    {R"re((?i)((?:set-)?cookie["']?\s*:\s*)[^\r\n]+)re", "$1[REDACTED]"},
};

struct CompiledRule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

const std::vector<CompiledRule>& compiledRules() {
    static const std::vector<CompiledRule> rules = [] {
        std::vector<CompiledRule> compiled;
        for (const MaskingRule& rule : maskingRules) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(rule.pattern), 0, parseError, status));
            if (U_FAILURE(status) || !pattern) continue;  // a broken rule is skipped, the others still apply
            compiled.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(rule.replacement)});
        }
        return compiled;
    }();
    return rules;
}

}  // namespace

std::string IvraAppLogger::redactSecrets(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return "[REDACTED]";
    icu::UnicodeString masked =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (const CompiledRule& rule : compiledRules()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(masked, status));
        if (U_FAILURE(status) || !matcher) return "[REDACTED]";
        icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
        // A rule that cannot finish (match stack exhausted) must not let the
        // text through unmasked.
        if (U_FAILURE(status)) return "[REDACTED]";
        matcher.reset();
        masked = replaced;
    }
    std::string result;
    masked.toUTF8String(result);
    return result;
}

}  // namespace ivra
