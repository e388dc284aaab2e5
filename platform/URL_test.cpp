#include "platform/URL.h"

#include <gtest/gtest.h>

#include "platform/HTTPURLResponse.h"
#include "platform/URLRequest.h"

namespace {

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
        ASSERT_TRUE(url);
        EXPECT_EQ(c.scheme, url->scheme());
        EXPECT_EQ(c.host, url->host());
        EXPECT_EQ(c.port, url->port());
        EXPECT_EQ(c.path, url->path());
    }
    EXPECT_EQ("v=1", pf::URL::parse("http://h/p?v=1")->query());
    EXPECT_EQ(443, pf::URL::parse("https://h/")->effectivePort());
}

TEST(URLTest, RefusesWhatIsNoAbsoluteURL) {
    for (const char* text : {"", "not a url", "/api/relative", "http://host:99999/", "http://",
                             "http://ho st/", "http://host/\r\nX: y"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(pf::URL::parse(text));
    }
    EXPECT_FALSE(pf::URL::parse(std::string_view("http://a\0b/", 11)));
}

TEST(URLRequestTest, HeaderFieldsIgnoreCase) {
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
