/*
 * Writes dictionaries and arrays as pretty-printed JSON text or bytes. Every entry point goes
 * through writePretty, so all of them share its output and its empty result on failure. The forms
 * without an error argument pass null and drop the writer's error.
 */
#include "sdk/model/DictionaryJSON.h"

#include "platform/Json.h"
#include "sdk/model/ArrayJSON.h"

namespace {

// Writes pretty-printed JSON. The writer leaves "/" unescaped, so the text needs no repair.
std::string writePretty(const pf::Value& value, pf::ErrorPtr* error) {
    auto text = pf::json::write(value, pf::json::WriteOptions{.prettyPrinted = true}, error);
    // A failed write yields an empty string; any error goes to the caller's pointer.
    return text ? std::move(*text) : std::string();
}

// Copies the text's characters one to one into bytes, with no terminator.
pf::Data bytes(const std::string& text) { return pf::Data(text.begin(), text.end()); }

}  // namespace

pf::Data JSONDataWithError(const pf::Dictionary& dictionary, pf::ErrorPtr* error) {
    return bytes(writePretty(pf::Value(dictionary), error));
}
pf::Data JSONData(const pf::Dictionary& dictionary) {
    // Null means the writer's error is dropped and only the empty result shows a failure.
    return JSONDataWithError(dictionary, nullptr);
}
std::string JSONStringWithError(const pf::Dictionary& dictionary, pf::ErrorPtr* error) {
    return writePretty(pf::Value(dictionary), error);
}
std::string JSONString(const pf::Dictionary& dictionary) {
    return JSONStringWithError(dictionary, nullptr);
}

pf::Data JSONDataWithError(const pf::Array& array, pf::ErrorPtr* error) {
    return bytes(writePretty(pf::Value(array), error));
}
pf::Data JSONData(const pf::Array& array) { return JSONDataWithError(array, nullptr); }
std::string JSONStringWithError(const pf::Array& array, pf::ErrorPtr* error) {
    return writePretty(pf::Value(array), error);
}
std::string JSONString(const pf::Array& array) { return JSONStringWithError(array, nullptr); }
