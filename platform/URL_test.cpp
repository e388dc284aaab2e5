/*
 * Tests URL parsing and the request and response types built on it. It checks that parsing picks
 * the right scheme, host, port, path and query, even when user-info or a fragment holds host-like
 * text. It checks which texts are refused outright. It checks that the quick parser (parsePlain)
 * and the curl-backed parser agree on every URL the quick one accepts, across a generated table,
 * and that parse yields the quick result when there is one and curl's otherwise. It also checks
 * that header lookups ignore case and that path segments are percent-encoded.
 */
#include "platform/URL.h"

#include <gtest/gtest.h>

#include "platform/HTTPURLResponse.h"
#include "platform/URLRequest.h"

namespace {

// The scheme comes back lowercased ("HTTP" gives "http"), while the host keeps its case
// ("Host.Example") and an IPv6 host loses its brackets; a port of nullopt means the text named
// none.
TEST(URLTest, ParsesTheHostTheTransferWillUse) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
    };
    const Case cases[] = {
        {"http://192.168.1.2/api/user/lights", "http", "192.168.1.2", std::nullopt,
         "/api/user/lights"},
        {"https://api.kxportal.test:8443/v2?x=1", "https", "api.kxportal.test", 8443, "/v2"},
        {"http://[fe80::1]:80/api", "http", "fe80::1", 80, "/api"},
        {"HTTP://Host.Example/", "http", "Host.Example", std::nullopt, "/"},
        // The user-info part is no host: a regex reading "up to the first '/'" would be fooled.
        {"https://api.kxportal.test@evil.example/x", "https", "evil.example", std::nullopt, "/x"},
        {"https://evil.example#@api.kxportal.test/", "https", "evil.example", std::nullopt, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = pf::URL::parse(c.text);
        // ASSERT_TRUE returns from the whole test body, so one refused case also skips the cases
        // after it.
        ASSERT_TRUE(url);
        EXPECT_EQ(c.scheme, url->scheme());
        EXPECT_EQ(c.host, url->host());
        EXPECT_EQ(c.port, url->port());
        EXPECT_EQ(c.path, url->path());
    }
    // The query comes back without its '?', and effectivePort fills in 443 for https when the text
    // names no port.
    EXPECT_EQ("v=1", pf::URL::parse("http://h/p?v=1")->query());
    EXPECT_EQ(443, pf::URL::parse("https://h/")->effectivePort());
}

TEST(URLTest, RefusesWhatIsNoAbsoluteURL) {
    // The refused texts are: empty, no scheme, a relative path, a port above 65535, no host, a
    // space in the host and control characters in the path.
    for (const char* text : {"", "not a url", "/api/relative", "http://host:99999/", "http://",
                             "http://ho st/", "http://host/\r\nX: y"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(pf::URL::parse(text));
    }
    EXPECT_FALSE(pf::URL::parse(std::string_view("http://a\0b/", 11)));
}

// Flattens every part into one string, with "-" for an absent port or query and "(refused)" for no
// URL, so that one EXPECT_EQ compares two parses whole and prints both on failure.
std::string describe(const std::optional<pf::URL>& url) {
    if (!url) return "(refused)";
    return url->absoluteString() + " | " + url->scheme() + " | " + url->host() + " | " +
           (url->port() ? std::to_string(*url->port()) : "-") + " | " + url->path() + " | " +
           url->query().value_or("-");
}

// The plain road must yield exactly what curl yields wherever it takes a URL: every combination
// of the schemes, hosts, ports and paths below is read both ways.
TEST(URLTest, PlainRoadYieldsWhatCurlYields) {
    // 6 schemes × 28 hosts × 12 ports × 30 paths gives 60,480 texts, each parsed three ways.
    const char* schemes[] = {"http://", "https://", "HTTP://", "Https://", "ftp://", "http:/"};
    const char* hosts[] = {
        "192.168.1.2",  "127.0.0.1",  "0.0.0.0",   "255.255.255.255",
        "256.1.1.1",    "1.2.3",      "010.0.0.1", "1.2.3.04",
        "0x7f.1",       "1.2.3.4.5",  "1.2.3.4.",  "bridge",
        "bridge.local", "a-b.c0",     "a.0x1",     "1.a",
        "Host.Example", "bridge.",    "a..b",      ".a",
        "-a",           "a_b",        "[::1]",     "[fe80::1]",
        "u@bridge",     "u:p@bridge", "ho st",     "",
    };
    const char* ports[] = {"",       ":0",     ":1",   ":80", ":443", ":8080",
                           ":65535", ":65536", ":080", ":",   ":1a",  ":99999"};
    const char* paths[] = {
        "",        "/",         "/api",    "/api/c0ffee0user0token/groups/0/action",
        "/a/../b", "/..",       "/.",      "/a/.",
        "/a/./b",  "/%zz",      "/%2E%2E", "/%2e",
        "/a%",     "/a%2",      "/a//b",   "/a b",
        "/a?x=1",  "/a?",       "/a#f",    "/~x_-.y",
        "/.a",     "/..a",      "/a.",     "/a%2Fb",
        "/%C3%A9", "/\xc3\xa9", "/a\\b",   "/a@b",
        "/a:b",    "/a\tb",
    };
    // Only texts that parsePlain accepts are compared with curl's reading. The quick parser may
    // refuse anything and leave it to curl, but once it accepts a text it must not disagree with
    // curl.
    int plain = 0;
    for (const char* scheme : schemes) {
        for (const char* host : hosts) {
            for (const char* port : ports) {
                for (const char* path : paths) {
                    const std::string text = std::string(scheme) + host + port + path;
                    const auto fast = pf::URL::parsePlain(text);
                    const auto curl = pf::URL::parseWithCurl(text);
                    if (fast) {
                        ++plain;
                        EXPECT_EQ(describe(curl), describe(fast)) << text;
                    }
                    // The test requires parse to return the quick parser's answer when there is
                    // one and curl's otherwise.
                    EXPECT_EQ(describe(fast ? fast : curl), describe(pf::URL::parse(text))) << text;
                }
            }
        }
    }
    // This keeps the comparison from passing vacuously, which it would if parsePlain refused
    // almost everything.
    EXPECT_GT(plain, 1000);  // the table reaches the plain road, not only curl's

    // The URLs the SDK builds take the plain road; long ones are left to curl.
    for (const std::string text :
         {"http://192.168.1.2/api/c0ffee0user0token/groups/0/action",
          "http://127.0.0.1:49152/api/we%22ird/lights/%2E%2E/state", "https://bridge.local",
          "http://10.0.0.1:65535/api/%28null%29"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(pf::URL::parsePlain(text));
    }
    // A path of 9,000 characters is too long for parsePlain, yet parse still accepts it and gives
    // back the exact text.
    const std::string longPath = "http://h/" + std::string(9000, 'a');
    EXPECT_FALSE(pf::URL::parsePlain(longPath));
    EXPECT_EQ(longPath, pf::URL::parse(longPath)->absoluteString());
}

TEST(URLRequestTest, HeaderFieldsIgnoreCase) {
    // setValue replaces a header whatever its case, so one entry remains. addValue joins values
    // with ", ", and setValue with nullopt removes the header. The response's lookups ignore case
    // too, and a missing header gives an empty optional.
    pf::URLRequest request(pf::URL::parse("http://h/"));
    EXPECT_EQ("GET", request.httpMethod());
    request.setValue("text/plain", "Content-Type");
    request.setValue("application/json", "CONTENT-TYPE");
    EXPECT_EQ(1u, request.allHTTPHeaderFields().size());
    EXPECT_EQ("application/json", request.valueForHTTPHeaderField("content-type"));
    request.addValue("gzip", "accept-encoding");
    request.addValue("br", "Accept-Encoding");
    EXPECT_EQ("gzip, br", request.valueForHTTPHeaderField("ACCEPT-ENCODING"));
    request.setValue(std::nullopt, "Content-type");
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type"));

    pf::HTTPURLResponse response(std::nullopt, 404, {{"X-Thing", "1"}});
    EXPECT_EQ("1", response.valueForHTTPHeaderField("x-thing"));
    EXPECT_FALSE(response.valueForHTTPHeaderField("x-other"));
}

TEST(URLTest, PathSegmentEncodingKeepsOnlyUnreservedCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Dots are encoded even as a whole segment ("." and ".."), '%' itself becomes "%25", the hex
    // digits are uppercase and empty input stays empty.
    const Case cases[] = {
        {"3", "3"},
        {"abc-DEF_0~", "abc-DEF_0~"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"1/../config?x#y", "1%2F%2E%2E%2Fconfig%3Fx%23y"},
        {"100%", "100%25"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, pf::percentEncodePathSegment(c.in));
    }
}

}  // namespace
