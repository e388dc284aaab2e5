/*
 * Finds and hides bridge user names in values and text before they are shown. secretSpellings
 * lists the forms a secret takes once written out (raw, JSON-escaped, as a description word,
 * percent-encoded), so callers can search finished text for it. redactedSecrets replaces the
 * members named username, whitelist or owner throughout a value tree and can collect the spellings
 * of what it replaced. maskUserNameInApiPaths and withMaskedApiPaths replace the segment after
 * "/api/" or "/whitelist/" in free text and in every string of a value tree.
 */
#include "sdk/model/SecretMasking.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/Json.h"
#include "platform/URL.h"

namespace {

std::string descriptionSpelling(std::string_view secret) {
    // The description of a one-element array shows the element as a word, quoted and escaped
    // when it is not plain: "(\n    <word>\n)".
    std::string text = pf::Value(pf::Array{pf::Value(std::string(secret))}).description();
    constexpr std::string_view kOpen = "(\n    ", kClose = "\n)";
    // When the description lacks the expected frame, the raw secret stands in for this spelling.
    if (!text.starts_with(kOpen) || !text.ends_with(kClose)) return std::string(secret);
    std::string word = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
    // Only the surrounding quotes are removed; any escapes inside stay as the description writes
    // them.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
        word = word.substr(1, word.size() - 2);
    }
    return word;
}

// A string's JSON is the escaped body between two quotes, so dropping the first and last
// characters leaves the body; nothing when writing fails.
std::optional<std::string> jsonSpelling(std::string_view secret) {
    auto text = pf::json::write(pf::Value(std::string(secret)));
    if (!text || text->size() < 2) return std::nullopt;
    return text->substr(1, text->size() - 2);
}

// Spellings are appended without deduplication across secrets, so out can hold repeats.
void addSpellings(std::string_view secret, std::vector<std::string>& out) {
    for (std::string& spelling : secretSpellings(secret)) out.push_back(std::move(spelling));
}

}  // namespace

std::vector<std::string> secretSpellings(std::string_view secret) {
    std::vector<std::string> spellings;
    // An empty secret yields no spellings, so it can never match every position of a text.
    if (secret.empty()) return spellings;
    spellings.emplace_back(secret);
    if (auto json = jsonSpelling(secret)) spellings.push_back(std::move(*json));
    spellings.push_back(descriptionSpelling(secret));
    spellings.push_back(pf::percentEncodePathSegment(secret));
    // Sorting and removing neighbours drops coinciding forms: a plain word whose escaped and
    // encoded forms equal itself yields one entry.
    std::sort(spellings.begin(), spellings.end());
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
    return spellings;
}

bool isSecretMemberName(std::string_view name) {
    return name == "username" || name == "whitelist" || name == "owner";
}

pf::Value redactedSecrets(const pf::Value& value, std::vector<std::string>* found) {
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        pf::Dictionary result;
        for (const auto& [key, member] : *dictionary) {
            // Members with other names are kept, with their contents redacted recursively.
            if (!isSecretMemberName(key)) {
                result.emplace_hint(result.end(), key, redactedSecrets(member, found));
                continue;
            }
            if (found) {
                if (const std::string* text = member.string()) addSpellings(*text, *found);
                // A dictionary member's keys are collected as secrets; its values are not visited,
                // since the whole member is masked.
                if (const pf::Dictionary* keys = member.dictionary()) {
                    for (const auto& [name, entry] : *keys) addSpellings(name, *found);
                }
            }
            // The member is replaced by kMaskedSecret whatever its type, so nested content is
            // dropped.
            result.emplace_hint(result.end(), key, pf::Value(std::string(kMaskedSecret)));
        }
        return pf::Value(std::move(result));
    }
    if (const pf::Array* array = value.array()) {
        pf::Array result;
        result.reserve(array->size());
        for (const auto& element : *array) result.push_back(redactedSecrets(element, found));
        return pf::Value(std::move(result));
    }
    // Numbers, booleans and other scalars are returned unchanged.
    return value;
}

namespace {

// Masks the segment after "/api/" and "/whitelist/"; a segment runs to the first of `ends`.
std::string maskKeySegments(std::string_view text, const char* ends) {
    std::string result;
    // copied is how far text has been appended to result; text before copied is final.
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find('/', at)) != std::string_view::npos) {
        std::size_t segment = std::string_view::npos;
        for (std::string_view prefix :
             {std::string_view("/api/"), std::string_view("/whitelist/")}) {
            if (text.substr(at, prefix.size()) == prefix) segment = at + prefix.size();
        }
        // No prefix at this slash, so the scan moves one character on.
        if (segment == std::string_view::npos) {
            ++at;
            continue;
        }
        std::size_t end = text.find_first_of(ends, segment);
        if (end == std::string_view::npos) end = text.size();
        // An empty segment, where the prefix is directly followed by an end character, is left as
        // it is.
        if (end > segment) {
            result.append(text, copied, segment - copied);
            result += kMaskedSecret;
            copied = end;
        }
        // Scanning resumes at the segment's end, so in "/api/a/whitelist/b" both "a" and "b" are
        // masked.
        at = end;
    }
    // copied stays 0 only when nothing was masked, since a masked segment ends after its prefix.
    if (copied == 0) return std::string(text);
    result.append(text, copied, std::string_view::npos);
    return result;
}

}  // namespace

std::string maskUserNameInApiPaths(std::string_view text) {
    // In written text (JSON, descriptions, log lines) a path ends at a quote, an escape or a
    // blank as well as at its next "/".
    return maskKeySegments(text, "/\\\"' \t\r\n,;)}]");
}

pf::Value withMaskedApiPaths(const pf::Value& value) {
    // A text value holds a path (or a sentence naming one) as it is: quotes belong to the key.
    if (const std::string* text = value.string()) {
        return pf::Value(maskKeySegments(*text, "/ \t\r\n,"));
    }
    // Keys are kept as they are; only values are searched for paths.
    if (const pf::Dictionary* dictionary = value.dictionary()) {
        pf::Dictionary result;
        for (const auto& [key, member] : *dictionary) {
            result.emplace_hint(result.end(), key, withMaskedApiPaths(member));
        }
        return pf::Value(std::move(result));
    }
    if (const pf::Array* array = value.array()) {
        pf::Array result;
        result.reserve(array->size());
        for (const auto& element : *array) result.push_back(withMaskedApiPaths(element));
        return pf::Value(std::move(result));
    }
    return value;
}
