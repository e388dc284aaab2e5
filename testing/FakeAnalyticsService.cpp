#include "testing/FakeAnalyticsService.h"

#include <httplib.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/URLSession.h"

namespace kxtest {

FakeAnalyticsService::FakeAnalyticsService() {
    TestServerCertificate leaf = ca_.issue({std::string(kHost), "127.0.0.1"});
    auto server = std::make_unique<httplib::SSLServer>(leaf.certificate.get(), leaf.key.get());
    // A constructor cannot return an error here, and a server without TLS could not answer a
    // single request, so the process aborts.
    if (!server->is_valid()) {
        std::fprintf(stderr, "FakeAnalyticsService: TLS server setup failed\n");
        std::abort();
    }
    start(std::move(server));
    resolveEntry_ = std::string(kHost) + ":" + std::to_string(port()) + ":127.0.0.1";
    pf::URLSession::addResolveOverride(resolveEntry_);
}

FakeAnalyticsService::~FakeAnalyticsService() {
    stop();
    pf::URLSession::removeResolveOverride(resolveEntry_);
}

std::string FakeAnalyticsService::reportURL() const {
    return "https://" + std::string(kHost) + ":" + std::to_string(port()) +
           std::string(kReportPath);
}

// Requests with another method or path are left out; the recorded order is kept.
std::vector<RecordedRequest> FakeAnalyticsService::reportRequests() const {
    std::vector<RecordedRequest> reports;
    for (auto& request : requests()) {
        if (request.method == "POST" && request.path == kReportPath) reports.push_back(request);
    }
    return reports;
}

namespace {

// Writes the low 16 bits big-endian: 0x011E becomes 0x01 0x1E. Bits above 16 are dropped.
void putU16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// Big-endian reader that throws at the end of the bytes (caught by decodeReport).
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // Builds the value most significant byte first: the bytes 01 02 give 0x0102 = 258. Size is at
    // most 8.
    std::uint64_t unsignedOf(std::size_t size, const char* what) {
        need(size, what);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
        }
        at_ += size;
        return value;
    }
    std::uint8_t u8(const char* what) { return static_cast<std::uint8_t>(unsignedOf(1, what)); }
    std::uint16_t u16(const char* what) { return static_cast<std::uint16_t>(unsignedOf(2, what)); }
    // Converts the 4-byte unsigned value, so the bytes FF FF FF FF read as -1.
    std::int32_t i32(const char* what) { return static_cast<std::int32_t>(unsignedOf(4, what)); }
    std::int64_t i64(const char* what) { return static_cast<std::int64_t>(unsignedOf(8, what)); }
    // Only 0 and 1 are accepted; any other byte throws instead of being taken as true.
    bool boolean(const char* what) {
        const std::uint8_t value = u8(what);
        if (value > 1) throw std::runtime_error(std::string(what) + ": not a boolean");
        return value == 1;
    }
    // Reinterprets the eight big-endian bytes as IEEE 754 bits, with no numeric conversion.
    double f64(const char* what) { return std::bit_cast<double>(unsignedOf(8, what)); }
    float f32(const char* what) {
        return std::bit_cast<float>(static_cast<std::uint32_t>(unsignedOf(4, what)));
    }
    std::string bytes(std::size_t size, const char* what) {
        need(size, what);
        std::string value(bytes_.substr(at_, size));
        at_ += size;
        return value;
    }
    // A 16-bit length followed by that many bytes: 00 03 'a' 'b' 'c' gives "abc". ldata uses a
    // 4-byte length instead.
    std::string str(const char* what) { return bytes(u16(what), what); }
    std::string ldata(const char* what) {
        return bytes(static_cast<std::size_t>(unsignedOf(4, what)), what);
    }
    std::size_t offset() const { return at_; }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    // Written as remaining < size, so a large size cannot wrap an at_ + size sum. at_ never passes
    // the end, so the subtraction stays in range.
    void need(std::size_t size, const char* what) const {
        if (bytes_.size() - at_ < size) {
            throw std::runtime_error(std::string(what) + ": ends early at " + std::to_string(at_));
        }
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Each property is a key, a value and then one state byte; the caller reads the count.
std::vector<TallyReportProperty> readProperties(Reader& in, std::size_t count) {
    std::vector<TallyReportProperty> properties;
    for (std::size_t i = 0; i < count; ++i) {
        TallyReportProperty property;
        property.key = in.str("property key");
        property.value = in.str("property value");
        property.state = in.u8("property state");
        properties.push_back(std::move(property));
    }
    return properties;
}

// The report bytes are read only when the flag is 1; otherwise report stays empty.
TallyReportError readError(Reader& in) {
    TallyReportError error;
    error.id = in.u16("error id");
    error.timestamp = in.i64("error time");
    error.errorId = in.str("error string");
    error.message = in.str("error message");
    error.exception = in.str("error exception");
    error.type = in.u8("error type");
    if (in.boolean("error report flag")) error.report = in.ldata("error report");
    return error;
}

// The fields follow in fixed order. The byte after userId must be 1, age is present only when its
// flag is set, and the record ends with a zero int and three zero shorts.
TallyReportSession readSession(Reader& in) {
    TallyReportSession s;
    s.version = in.u16("record version");
    s.appVersion = in.str("session app version");
    s.start = in.i64("session start");
    s.duration = in.i64("duration");
    s.pausedTime = in.i64("paused time");
    s.properties = readProperties(in, in.u16("property count"));
    s.locale = in.str("locale");
    s.timeZone = in.str("time zone");
    s.networkStatus = in.u8("network status");
    s.orientation = in.u8("orientation");
    s.userId = in.str("user id");
    if (!in.boolean("constant 1")) throw std::runtime_error("session constant is not 1");
    s.latitude = in.f64("latitude");
    s.longitude = in.f64("longitude");
    s.accuracy = in.f32("accuracy");
    s.pageViews = in.i32("page views");
    s.flagA = in.u8("flag A");
    s.flagB = in.u8("flag B");
    s.gender = in.u8("gender");
    if (in.boolean("age flag")) s.age = in.i64("age");
    for (std::size_t n = in.u16("event counts"), i = 0; i < n; ++i) {
        std::string name = in.str("count name");
        // The name is read into a local first because function arguments are evaluated in
        // unspecified order; reading both inside emplace_back could read the count before the
        // name.
        s.eventCounts.emplace_back(std::move(name), in.i32("count"));
    }
    for (std::size_t n = in.u16("event log"), i = 0; i < n; ++i) {
        TallyReportEvent event;
        event.id = in.u16("event id");
        event.name = in.str("event name");
        for (std::size_t m = in.u16("event parameters"), j = 0; j < m; ++j) {
            std::string key = in.str("parameter key");
            // As with the counts, the key is read before the value it is paired with.
            event.parameters.emplace_back(std::move(key), in.str("parameter value"));
        }
        event.startOffset = in.i64("event start");
        event.duration = in.i64("event duration");
        s.events.push_back(std::move(event));
    }
    s.eventLogComplete = in.boolean("event log complete");
    s.totalErrors = in.i32("total errors");
    for (std::size_t n = in.u16("error records"), i = 0; i < n; ++i) {
        s.errors.push_back(readError(in));
    }
    if (in.i32("trailer int") != 0) throw std::runtime_error("session trailer is not 0");
    for (int i = 0; i < 3; ++i) {
        if (in.u16("trailer short") != 0) throw std::runtime_error("session trailer is not 0");
    }
    return s;
}

}  // namespace

std::optional<TallyReport> FakeAnalyticsService::decodeReport(std::string_view bytes,
                                                              std::string* reason) {
    // Every short read, bad boolean or constant mismatch throws and ends up in the catch below,
    // which leaves reason filled when it was given.
    try {
        Reader in(bytes);
        TallyReport r;
        r.format = in.u16("format");
        // || evaluates left to right and stops at the first mismatch, so the constants are read in
        // their order in the stream.
        if (in.u16("constant 4") != 4 || in.u16("constant 1") != 1 || in.i64("constant 0") != 0 ||
            in.u16("constant 0") != 0) {
            throw std::runtime_error("header constants differ");
        }
        r.platform = in.u16("platform");
        r.agentVersion = in.u16("agent version");
        r.reportTime = in.i64("report time");
        r.apiKey = in.str("api key");
        r.appVersion = in.str("app version");
        for (std::size_t n = in.u16("identifiers"), i = 0; i < n; ++i) {
            const std::uint16_t type = in.u16("identifier type");
            // type is taken before the string for the same argument-order reason as the counts.
            r.identifiers.emplace_back(type, in.str("identifier"));  // str and sdata read alike
        }
        if (in.u8("constant byte") != 0) throw std::runtime_error("constant byte is not 0");
        r.everDelivered = in.boolean("ever delivered");
        r.adTracking = in.boolean("ad tracking");
        r.firstUse = in.i64("first use");
        r.sessionStart = in.i64("session start");
        r.deviceProperties = readProperties(in, in.u16("device properties"));
        if (in.u16("constant short") != 0 || in.boolean("constant bool")) {
            throw std::runtime_error("constants before the launch options differ");
        }
        for (std::size_t n = in.u16("launch options"), i = 0; i < n; ++i) {
            std::string key = in.str("launch key");
            std::vector<std::string> items;
            for (std::size_t m = in.u16("launch items"), j = 0; j < m; ++j) {
                items.push_back(in.str("launch item"));
            }
            r.launchOptions.emplace_back(std::move(key), std::move(items));
        }
        for (std::size_t n = in.u16("origin sets"), i = 0; i < n; ++i) {
            std::string name = in.str("origin name");
            std::vector<std::pair<std::string, std::string>> parameters;
            for (std::size_t m = in.u16("origin parameters"), j = 0; j < m; ++j) {
                std::string key = in.str("origin key");
                parameters.emplace_back(std::move(key), in.str("origin value"));
            }
            r.originSets.emplace_back(std::move(name), std::move(parameters));
        }
        r.bundleIdentifier = in.str("bundle identifier");
        for (std::size_t n = in.u16("sessions"), i = 0; i < n; ++i) {
            r.sessions.push_back(readSession(in));
        }
        for (std::size_t n = in.u16("cookies"), i = 0; i < n; ++i) {
            std::string key = in.str("cookie key");
            r.cookies.emplace_back(std::move(key), in.str("cookie value"));
        }
        // The checksum covers bytes [0, sealed), everything before the checksum itself.
        const std::size_t sealed = in.offset();
        r.checksum = static_cast<std::uint32_t>(in.i32("checksum"));
        // Extra bytes after the checksum reject the whole report, while a checksum mismatch below
        // does not.
        if (in.left() != 0) throw std::runtime_error("bytes after the checksum");
        r.checksumValid = r.checksum == crc32(bytes.substr(0, sealed));
        return r;
    } catch (const std::exception& e) {
        if (reason) *reason = e.what();
        return std::nullopt;
    }
}

// Reflected CRC-32 with polynomial 0xEDB88320, start value 0xFFFFFFFF and final inversion.
// "123456789" gives 0xCBF43926, and empty input gives 0.
std::uint32_t FakeAnalyticsService::crc32(std::string_view bytes) {
    // The table is built once, on the first call, as a function-local static.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Each bit step shifts right and applies the polynomial when the bit shifted out was
            // 1.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Layout: tag 0x011E, a 4-byte big-endian length, a zero short, the cookie block and a trailing
// zero short. With no cookies the block is 00 00, the length is 6 and the body is 12 bytes long.
std::string FakeAnalyticsService::answerBody(
    const std::vector<std::pair<std::string, std::string>>& cookies) {
    std::string cookieBlock;
    putU16(cookieBlock, cookies.size());
    for (const auto& [key, value] : cookies) {
        // Each cookie key and value takes a 16-bit length prefix, the same form Reader::str reads.
        putU16(cookieBlock, key.size());
        cookieBlock += key;
        putU16(cookieBlock, value.size());
        cookieBlock += value;
    }
    std::string body;
    putU16(body, 0x011E);
    // The length is the cookie block plus 4 and is written as its high two bytes followed by its
    // low 16 bits.
    const std::size_t length = cookieBlock.size() + 4;
    body += static_cast<char>((length >> 24) & 0xFF);
    body += static_cast<char>((length >> 16) & 0xFF);
    putU16(body, length & 0xFFFF);
    putU16(body, 0);
    body += cookieBlock;
    putU16(body, 0);
    return body;
}

FakeReply FakeAnalyticsService::answer(
    const std::vector<std::pair<std::string, std::string>>& cookies) {
    FakeReply reply;
    reply.status = 200;
    reply.body = answerBody(cookies);
    reply.contentType = "application/octet-stream";
    return reply;
}

}  // namespace kxtest
