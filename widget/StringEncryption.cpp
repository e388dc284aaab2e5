/*
 * Text overloads: encrypt passes the string's bytes to the data encrypt, and decrypt returns its
 * argument unchanged.
 */
#include "widget/StringEncryption.h"

#include "widget/DataEncryption.h"

std::optional<pf::Data> encrypt(std::string_view text) {
    return encrypt(pf::Data(text.begin(), text.end()));
}

std::string decrypt(std::string_view text) { return std::string(text); }
