#pragma once

// Text and byte helpers: UTF-8 validity and repair (also of every text in a value), percent
// escapes, URL parameter splitting, byte search and the first element of an array. Pure
// functions; any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// A range of bytes (location, length); (0, 0) when nothing was found.
struct TallyByteRange {
    std::size_t location = 0;
    std::size_t length = 0;
    friend bool operator==(const TallyByteRange&, const TallyByteRange&) = default;
};

namespace tally {

// True when the text is UTF-8 without a zero character, as session files and reports keep it.
bool isValidString(std::string_view string);
// The text with each run of bytes that are no UTF-8 (one U+FFFD per maximal bad subsequence)
// and each zero character replaced by U+FFFD; valid text comes back unchanged. Host text is
// made valid so where it enters a session, and the report's encoder repairs any other text the
// same way.
std::string validString(std::string_view string);
// The same in place: a text, an optional one, and every key and text of a value or a
// dictionary, nested ones included (keys that become equal keep the later member).
void makeValid(std::string& string);
void makeValid(std::optional<std::string>& string);
void makeValid(pf::Value& value);
void makeValid(pf::Dictionary& dictionary);
std::string decodeFromPercentEscapeString(std::string_view string);
std::string encodeToPercentEscapeString(std::string_view string);
std::string encodeIllegalCharsToPercentEscapeString(std::string_view string);
// Splits "header?k=v&..." into the header, the parameter text and a dictionary of the pieces
// with a key and a value; nothing (header = the whole string) without a "?".
std::optional<std::map<std::string, std::string>> createParamKeysDictFromUrlParams(
    std::string_view url, std::string* paramsHeader, std::string* paramsKVString);
TallyByteRange tallyRangeOfData(const pf::Data* needle, const pf::Data* haystack);
std::optional<pf::Value> firstElementFromArray(const pf::Array* array);

}  // namespace tally
