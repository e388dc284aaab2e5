/*
 * Parses DER bytes into an OpenSSL X509 that the Certificate owns and frees in its destructor, and
 * reads the subject's common name from it.
 */
#include "platform/Certificate.h"

#include <openssl/x509.h>

namespace pf {

std::shared_ptr<const Certificate> Certificate::createWithData(const Data& der) {
    if (der.empty()) return nullptr;
    const unsigned char* cursor = der.data();
    // d2i_X509 advances cursor past the bytes it consumed, which the trailing-byte check relies
    // on.
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (x509 == nullptr) return nullptr;
    // Trailing bytes mean the input was something else that merely starts like a certificate.
    if (cursor != der.data() + der.size()) {
        X509_free(x509);
        return nullptr;
    }
    return std::shared_ptr<const Certificate>(new Certificate(der, x509));
}

Certificate::~Certificate() { X509_free(x509_); }

std::optional<std::string> Certificate::subjectCommonName() const {
    X509_NAME* name = X509_get_subject_name(x509_);
    if (name == nullptr) return std::nullopt;
    // Starting from -1 searches from the beginning, so the first common-name entry is used.
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return std::nullopt;
    ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, text);
    if (length < 0) return std::nullopt;
    std::string result(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    // The UTF-8 buffer is allocated by OpenSSL and freed once it has been copied into the string.
    OPENSSL_free(utf8);
    return result;
}

}  // namespace pf
