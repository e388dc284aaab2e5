// The yardstick of the benchmarks that send a PUT to a bridge: the same PUT through bare
// libcurl on the calling thread, on a fresh connection (as the SDK's ephemeral sessions open
// one per exchange), no proxy.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace kx_bench {

inline std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Sends the body as a JSON PUT; true when the server answered 200.
inline bool bareCurlPut(const std::string& url, const std::string& body) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    const CURLcode result = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return result == CURLE_OK && status == 200;
}

}  // namespace kx_bench
