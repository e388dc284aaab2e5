#include "sdk/CLIPWrapper/KXCLIPWrapper.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/Json.h"
#include "platform/RegularExpression.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "sdk/model/ArrayJSON.h"
#include "sdk/model/DictionaryJSON.h"
#include "sdk/model/KXError.h"
#include "sdk/model/SecretMasking.h"
#include "sdk/model/StringJSON.h"

namespace {

using Segment = KXCLIPWrapper::Segment;
using Kind = KXCLIPWrapper::Segment::Kind;

// Wraps an SDK error code in the SDK's error domain.
pf::ErrorPtr sdkError(KXErrorCode code) {
    return KXError::errorWithDomain(std::string(KXErrorDomain), static_cast<std::int64_t>(code));
}

// Literal segments go into the URL as written. Identifier and Secret segments are percent-encoded,
// and Secret ones are also masked in the log URL.
Segment lit(const char* text) { return {Kind::Literal, std::string(text)}; }
Segment id(const KXCLIPWrapper::Id& value) { return {Kind::Identifier, value}; }
Segment secret(const KXCLIPWrapper::Id& value) { return {Kind::Secret, value}; }

// Accepts dot-separated labels of 1 to 63 ASCII letters, digits or hyphens, with no hyphen at
// either end of a label, and at most 253 characters in all. A trailing dot leaves an empty last
// label, so "name." is rejected.
bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

// Only 1 to 5 plain digits with a value from 1 to 65535 pass, so "0", "65536", "+80" and "80x" all
// fail.
bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// inet_pton returns 1 only for a complete literal of the given family; 16 bytes holds the larger,
// IPv6, result.
bool isAddress(int family, const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(family, text.c_str(), buffer) == 1;
}

// Returns the URL authority for a bridge address: an IPv4 literal, an IPv6 literal (bare or in
// brackets) or a host name, each with an optional port; nothing for anything else.
std::optional<std::string> authorityOf(const std::optional<std::string>& address) {
    // Examples: "::1" becomes "[::1]", "[::1]:8080" and "name:80" come back unchanged, and
    // "name:http" or "[::1" give nothing.
    if (!address || address->empty()) return std::nullopt;
    const std::string& text = *address;
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        if (!isAddress(AF_INET6, text.substr(1, close - 1))) return std::nullopt;
        std::string_view rest = std::string_view(text).substr(close + 1);
        if (rest.empty()) return text;
        if (rest.front() != ':' || !isPort(rest.substr(1))) return std::nullopt;
        return text;
    }
    // A bare IPv6 literal holds at least two colons ("::1"); a host with a port holds one.
    if (std::count(text.begin(), text.end(), ':') >= 2 && isAddress(AF_INET6, text)) {
        return "[" + text + "]";
    }
    std::string_view host = text;
    // The last colon is taken as the port separator. A text with several colons that is not IPv6,
    // such as "a:b:c", fails here because "c" is no port.
    auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        if (!isPort(std::string_view(text).substr(colon + 1))) return std::nullopt;
        host = std::string_view(text).substr(0, colon);
    }
    if (!isHostName(host) && !isAddress(AF_INET, std::string(host))) return std::nullopt;
    return text;
}

// Read on every use with relaxed ordering, so a change of the SDK log level applies from the next
// log decision.
bool infoLogging() { return (sdkLogLevel.load(std::memory_order_relaxed) & kLGLogFlagInfo) != 0; }

// Returns every spelling of each key, in order.
std::vector<std::string> spellingsOf(const std::vector<std::string>& keys) {
    std::vector<std::string> spellings;
    for (const std::string& key : keys) {
        for (std::string& spelling : secretSpellings(key)) spellings.push_back(std::move(spelling));
    }
    return spellings;
}

// The text a log line shows for a body or reply: secret members redacted, keys in REST paths
// masked, and every spelling of the known keys and of the keys the value itself names masked.
std::string shownForLog(std::string_view text, const std::vector<std::string>& known,
                        std::vector<std::string> found) {
    // The caller's list is moved in and extended, so the keys the value itself names are masked
    // together with the known ones.
    found.insert(found.end(), known.begin(), known.end());
    return maskSecrets(maskUserNameInApiPaths(text), found);
}

// The length of the decimal digit (the pattern's "\\d": any script's) the text holds at `at`,
// or 0.
std::size_t digitLength(std::string_view text, std::size_t at) {
    // ASCII bytes are decided directly. For other bytes, the UTF-8 sequence length is checked
    // first, because the unsafe decode macro does not validate. A two-byte digit such as U+0661
    // gives 2.
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) return first >= '0' && first <= '9' ? 1 : 0;
    const std::size_t length = pf::text::utf8SequenceLength(text.substr(at));
    if (length == 0) return 0;
    UChar32 c = 0;
    std::int32_t offset = 0;
    U8_NEXT_UNSAFE(reinterpret_cast<const std::uint8_t*>(text.data() + at), offset, c);
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? length : 0;
}

// Returns the index just past the run of digits, or `at` itself when no digit starts there.
std::size_t skipDigits(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t length = digitLength(text, at);
        if (length == 0) break;
        at += length;
    }
    return at;
}

// Dictionaries and arrays go through JSONData. Any other value is written pretty-printed, and a
// failed write gives empty data.
pf::Data jsonData(const pf::Value& body) {
    if (const pf::Dictionary* dictionary = body.dictionary()) return JSONData(*dictionary);
    if (const pf::Array* array = body.array()) return JSONData(*array);
    auto text = pf::json::write(body, pf::json::WriteOptions{.prettyPrinted = true});
    return text ? pf::Data(text->begin(), text->end()) : pf::Data();
}

std::string jsonString(const pf::Value& body) {
    pf::Data bytes = jsonData(body);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::shared_ptr<KXHttpRequester> KXCLIPWrapper::createHttpRequester() const {
    return KXHttpRequester::create();
}

std::string KXCLIPWrapper::jsonDecimalFix(const std::string& text) {
    // Matches of "[-+]?(\\d+\\.\\d+)" found by hand in one pass: a pattern engine tries every
    // digit of a long run as a start and backtracks over the rest (quadratic in the run).
    // Since "\\d+" cannot pass a ".", no match starts inside a run of digits that no ".digit"
    // follows, so the scan resumes after the run.
    std::string result;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        std::size_t digits = at;
        // An optional sign comes before the digits. A sign or other byte with no digit after it
        // moves the scan on by one byte only.
        if (text[at] == '-' || text[at] == '+') ++digits;
        const std::size_t wholeEnd = skipDigits(text, digits);
        if (wholeEnd == digits) {
            ++at;
            continue;
        }
        const std::size_t fraction = wholeEnd + 1;
        const std::size_t fractionEnd =
            wholeEnd < text.size() && text[wholeEnd] == '.' ? skipDigits(text, fraction) : fraction;
        // A match needs a "." followed by at least one digit. Without that, the scan resumes at
        // the end of the whole run, as the comment above explains.
        if (fractionEnd == fraction) {
            at = wholeEnd;
            continue;
        }
        // The scan goes on after the match whether or not it is rewritten, so no match overlaps
        // another.
        at = fractionEnd;
        std::string_view matched(text.data() + start, fractionEnd - start);
        // Digits of other scripts match the pattern but do not read as a number: they stay.
        const bool ascii = std::all_of(matched.begin(), matched.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // Short numbers stay as written: a match needs at least 8 characters and at least 6
        // fraction digits. For example, "1.2345" is kept, while "-0.1234567" is read as a float
        // and written with five decimals as "-0.12346".
        if (!ascii || matched.size() < 8 || fractionEnd - fraction < 6) continue;
        std::string_view number = matched;
        // from_chars does not accept a leading "+". Since the copied prefix stops at `start`, the
        // sign is dropped from the rewritten number.
        if (number.front() == '+') number.remove_prefix(1);
        float value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // A match that from_chars cannot read in full, for example one out of float range, is kept
        // as written.
        if (ec != std::errc() || end != number.data() + number.size()) continue;
        char buffer[64];
        auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                     std::chars_format::fixed, 5);
        // The result is built only from the first rewrite on; until then no copy is made.
        if (copied == 0) result.reserve(text.size());
        result.append(text, copied, start - copied);
        result.append(buffer, written.ptr);
        copied = fractionEnd;
    }
    // With no rewrite, the input text is returned as it came.
    if (copied == 0) return text;
    result.append(text, copied, std::string::npos);
    return result;
}

KXCLIPWrapper::Requester KXCLIPWrapper::rest(Call call, CompletionHandler completionHandler) {
    // A call that needs a body fails before anything is built: the handler runs at once and no
    // requester exists.
    if (call.requiresBody && !call.body) {
        if (completionHandler)
            completionHandler(std::nullopt, sdkError(KXErrorCode::MissingArgument));
        return nullptr;
    }
    // Without a bridge, both address and user name are absent, so the authority check below fails
    // with a transport error.
    std::optional<std::string> address = bridge_ ? bridge_->ipaddress() : std::nullopt;
    std::optional<std::string> username = bridge_ ? bridge_->username() : std::nullopt;
    auto authority = authorityOf(address);
    if (!authority) {
        // Anything else in the address could change where the request goes.
        if (completionHandler)
            completionHandler(std::nullopt, sdkError(KXErrorCode::TransportError));
        return nullptr;
    }

    // The keys a log line must not show: their spellings are worked out only for a line that
    // is written (logging is off by default, and the spellings cost more than the request).
    std::vector<std::string> keys;
    if (username) keys.push_back(*username);
    std::string url;
    url.reserve(64);
    url.append("http://").append(*authority).append("/api");
    std::string urlForLog = url;
    // `start` marks the byte after the new "/", so the log URL can copy exactly the encoded text
    // of this segment. An absent value is written as "(null)". A secret value is also kept in
    // `keys`, so its spellings are masked in the logged bodies.
    auto append = [&](Kind kind, const Id& value) {
        const std::string_view text = value ? std::string_view(*value) : "(null)";
        const std::size_t start = url.size() + 1;
        url += '/';
        if (kind == Kind::Literal) {
            url.append(text);
        } else {
            url.append(pf::percentEncodePathSegment(text));
        }
        urlForLog += '/';
        if (kind == Kind::Secret) {
            urlForLog.append(kMaskedSecret);
            if (value) keys.push_back(*value);
        } else {
            urlForLog.append(url, start);
        }
    };
    // Example: with user name u and the path lights/3, the URL ends "/api/u/lights/3" and the log
    // URL ends "/api/" followed by the mask and "/lights/3".
    if (call.withUser) append(Kind::Secret, username);
    for (const Segment& segment : call.path) append(segment.kind, segment.value);

    auto requester = createHttpRequester();
    requester->setUrl(std::move(url));
    requester->setUrlForLog(urlForLog);
    requester->setMethod(std::string(call.method));
    if (call.body) {
        // With decimalFix, the body is written to text first, so the long decimals can be
        // rewritten before the bytes are sent.
        if (call.decimalFix) {
            std::string fixed = jsonDecimalFix(jsonString(*call.body));
            requester->setBody(pf::Data(fixed.begin(), fixed.end()));
        } else {
            requester->setBody(jsonData(*call.body));
        }
    }
    // The logged body is built from a redacted copy, and with decimalFix it is rewritten the same
    // way as the sent body, so the log matches what went out.
    if (infoLogging()) {
        std::string bodyForLog;
        if (call.body) {
            std::vector<std::string> found;
            std::string shown = jsonString(redactedSecrets(*call.body, &found));
            if (call.decimalFix) shown = jsonDecimalFix(shown);
            bodyForLog = shownForLog(shown, spellingsOf(keys), std::move(found));
        }
        KX_LOG_AS(call.function, kLGLogFlagInfo, "HTTP Request:\nURL: %@\nMethod: %@\nBody: %@",
                  urlForLog, std::string(call.method), bodyForLog);
    }

    // The completion captures no reference to this wrapper, only the handler, the log URL and the
    // keys to mask.
    requester->runWithCompletionHandler(
        [completionHandler = std::move(completionHandler), function = call.function,
         logReplyText = call.logReplyText, urlForLog,
         keys = std::move(keys)](std::int64_t statusCode, std::optional<pf::Data> data,
                                 std::optional<pf::HeaderFields>, pf::ErrorPtr error) {
            std::optional<std::string> text = replyText(data);
            // Read again: logging may have been turned on since the request went out.
            if (infoLogging()) {
                std::string shown;
                std::vector<std::string> found;
                if (text) {
                    // Parsed even when the text itself is shown, for the keys it names.
                    auto parsed = objectFromJSONString(*text);
                    std::optional<pf::Value> redacted;
                    if (parsed) redacted = redactedSecrets(*parsed, &found);
                    // With logReplyText the raw reply is shown, though still passed through the
                    // masking.
                    if (logReplyText) {
                        shown = *text;
                    } else {
                        shown = redacted ? redacted->description() : std::string("(null)");
                    }
                }
                KX_LOG_AS(function, kLGLogFlagInfo, "HTTP Response:\nURL: %@\nCode: %li\nBody: %@",
                          urlForLog, statusCode,
                          shownForLog(shown, spellingsOf(keys), std::move(found)));
            }
            // A non-200 status with no error of its own becomes a transport error. The reply text
            // is still passed on, so the caller can read the bridge's answer.
            if (statusCode != 200 && !error) error = sdkError(KXErrorCode::TransportError);
            if (completionHandler) completionHandler(std::move(text), std::move(error));
        });
    return requester;
}

// The operations. Paths are below "/api/<user name>" unless withUser is false.

using R = KXCLIPWrapper::Requester;
using H = KXCLIPWrapper::CompletionHandler;

// The path is "/api/<user name>" with no further segments.
R KXCLIPWrapper::getApiWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET"}, std::move(done));
}

// Device type and user name are required; the application name is sent only when given. The call
// posts to "/api" without a user segment.
R KXCLIPWrapper::postApiWithDeviceType(const Id& deviceType, const Id& username,
                                       const Id& applicationName, H done) {
    if (!deviceType || !username) {
        if (done) done(std::nullopt, sdkError(KXErrorCode::MissingArgument));
        return nullptr;
    }
    pf::Dictionary body{{"devicetype", *deviceType}, {"username", *username}};
    if (applicationName) body.emplace("applicationname", *applicationName);
    return rest(
        {.function = __func__, .method = "POST", .withUser = false, .body = pf::Value(body)},
        std::move(done));
}

// Without requiresBody, an absent body sends the POST with no body.
R KXCLIPWrapper::postWhitelistEntryWithBody(const Body& body, H done) {
    return rest({.function = __func__, .method = "POST", .withUser = false, .body = body},
                std::move(done));
}

// Three requests run in order: open the link button, delete the whitelist entry of the body's user
// name, then post the body. The first error stops the chain and goes to `done`. Each completion
// holds `client`, which keeps the helper alive until the chain ends. The method returns nothing,
// so there is no requester to cancel.
void KXCLIPWrapper::putWhitelistEntryWithBody(const Body& body, H done) {
    // The steps run from completions: they use a client of their own bound to the same bridge,
    // so nothing here depends on this object's lifetime.
    auto client = std::make_shared<KXCLIPWrapper>();
    client->setBridge(bridge_);
    Id username;
    if (body) {
        if (const pf::Value* member = body->find("username")) username = member->stringValue();
    }
    // The bridge's own key and type: it ignores "linkButton" and refuses a number.
    pf::Dictionary openLink{{"linkbutton", true}};
    client->putConfigWithBody(
        pf::Value(openLink),
        [client, body, username, done](std::optional<std::string>, pf::ErrorPtr error) {
            if (error) {
                if (done) done(std::nullopt, std::move(error));
                return;
            }
            client->deleteWhitelistEntryWithUsername(
                username, [client, body, done](std::optional<std::string>, pf::ErrorPtr error) {
                    if (error) {
                        if (done) done(std::nullopt, std::move(error));
                        return;
                    }
                    client->postWhitelistEntryWithBody(body, done);
                });
        });
}

// The user name is a Secret segment: it is masked in the log URL, and its spellings are masked in
// the logged reply.
R KXCLIPWrapper::deleteWhitelistEntryWithUsername(const Id& username, H done) {
    return rest({.function = __func__,
                 .method = "DELETE",
                 .path = {lit("config"), lit("whitelist"), secret(username)}},
                std::move(done));
}

R KXCLIPWrapper::deleteConfigWhitelistWithUsername(const Id& username, H done) {
    return rest({.function = __func__,
                 .method = "DELETE",
                 .path = {lit("config"), lit("whitelist"), secret(username)}},
                std::move(done));
}

R KXCLIPWrapper::getConfigWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("config")}}, std::move(done));
}

// A config update needs a body. Without one, MissingArgument is reported and nothing is sent.
R KXCLIPWrapper::putConfigWithBody(const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("config")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// Lights.

R KXCLIPWrapper::getLightsWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("lights")}}, std::move(done));
}

R KXCLIPWrapper::getLightsNewWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("lights"), lit("new")}},
                std::move(done));
}

// Posts to "lights" with no body.
R KXCLIPWrapper::postLightWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "POST", .path = {lit("lights")}}, std::move(done));
}

R KXCLIPWrapper::postLightWithDeviceIds(const Body& body, H done) {
    return rest({.function = __func__, .method = "POST", .path = {lit("lights")}, .body = body},
                std::move(done));
}

R KXCLIPWrapper::getLightWithId(const Id& lightId, H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("lights"), id(lightId)}},
                std::move(done));
}

R KXCLIPWrapper::putLightWithId(const Id& lightId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("lights"), id(lightId)},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::deleteLightWithId(const Id& lightId, H done) {
    return rest({.function = __func__, .method = "DELETE", .path = {lit("lights"), id(lightId)}},
                std::move(done));
}

// The path is "lights/<id>/state", with the id percent-encoded.
R KXCLIPWrapper::putLightStateWithId(const Id& lightId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("lights"), id(lightId), lit("state")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::putLightConfigWithId(const Id& lightId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("lights"), id(lightId), lit("config")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::putLightStartupStateWithId(const Id& lightId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("lights"), id(lightId), lit("config"), lit("startupstate")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// Groups.

R KXCLIPWrapper::getGroupsWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("groups")}}, std::move(done));
}

R KXCLIPWrapper::postGroupWithBody(const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "POST",
                 .path = {lit("groups")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::getGroupWithId(const Id& groupId, H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("groups"), id(groupId)}},
                std::move(done));
}

R KXCLIPWrapper::putGroupWithId(const Id& groupId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("groups"), id(groupId)},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::deleteGroupWithId(const Id& groupId, H done) {
    return rest({.function = __func__, .method = "DELETE", .path = {lit("groups"), id(groupId)}},
                std::move(done));
}

R KXCLIPWrapper::putGroupActionWithId(const Id& groupId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("groups"), id(groupId), lit("action")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// Schedules.

R KXCLIPWrapper::getSchedulesWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("schedules")}},
                std::move(done));
}

// Schedule bodies are sent through jsonDecimalFix, so long decimals in them go out with five
// decimals.
R KXCLIPWrapper::postScheduleWithBody(const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "POST",
                 .path = {lit("schedules")},
                 .body = body,
                 .requiresBody = true,
                 .decimalFix = true},
                std::move(done));
}

R KXCLIPWrapper::getScheduleWithId(const Id& scheduleId, H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("schedules"), id(scheduleId)}},
                std::move(done));
}

// Updates go through the same decimal rewrite as posted schedules.
R KXCLIPWrapper::putScheduleWithId(const Id& scheduleId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("schedules"), id(scheduleId)},
                 .body = body,
                 .requiresBody = true,
                 .decimalFix = true},
                std::move(done));
}

R KXCLIPWrapper::deleteScheduleWithId(const Id& scheduleId, H done) {
    return rest(
        {.function = __func__, .method = "DELETE", .path = {lit("schedules"), id(scheduleId)}},
        std::move(done));
}

// Scenes.

R KXCLIPWrapper::getScenesWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("scenes")}}, std::move(done));
}

R KXCLIPWrapper::putSceneWithId(const Id& sceneId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("scenes"), id(sceneId)},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// The light id is checked here; a missing one reports MissingArgument without a request. The reply
// text is logged as received rather than as a redacted value.
R KXCLIPWrapper::putSceneOnLightWithId(const Id& lightId, const Id& sceneId, const Body& body,
                                       H done) {
    if (!lightId) {
        if (done) done(std::nullopt, sdkError(KXErrorCode::MissingArgument));
        return nullptr;
    }
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("scenes"), id(sceneId), lit("lights"), id(lightId), lit("state")},
                 .body = body,
                 .requiresBody = true,
                 .logReplyText = true},
                std::move(done));
}

// Sensors.

R KXCLIPWrapper::getSensorsWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("sensors")}}, std::move(done));
}

R KXCLIPWrapper::getSensorsNewWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("sensors"), lit("new")}},
                std::move(done));
}

// Without requiresBody, an absent body posts with no body.
R KXCLIPWrapper::postSensorWithBody(const Body& body, H done) {
    return rest({.function = __func__, .method = "POST", .path = {lit("sensors")}, .body = body},
                std::move(done));
}

// The body is ignored, and every call reports NotSupportedByBridge at once without sending a
// request.
R KXCLIPWrapper::postSensorsWithDeviceIds(const Body&, H done) {
    if (done) done(std::nullopt, sdkError(KXErrorCode::NotSupportedByBridge));
    return nullptr;
}

R KXCLIPWrapper::getSensorWithId(const Id& sensorId, H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("sensors"), id(sensorId)}},
                std::move(done));
}

R KXCLIPWrapper::putSensorWithId(const Id& sensorId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("sensors"), id(sensorId)},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::deleteSensorWithId(const Id& sensorId, H done) {
    return rest({.function = __func__, .method = "DELETE", .path = {lit("sensors"), id(sensorId)}},
                std::move(done));
}

R KXCLIPWrapper::putSensorStateWithId(const Id& sensorId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("sensors"), id(sensorId), lit("state")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// The path is "sensors/<id>/config", and a body is required.
R KXCLIPWrapper::putSensorConfigWithId(const Id& sensorId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("sensors"), id(sensorId), lit("config")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// Rules.

R KXCLIPWrapper::getRulesWithCompletionHandler(H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("rules")}}, std::move(done));
}

R KXCLIPWrapper::getRuleWithId(const Id& ruleId, H done) {
    return rest({.function = __func__, .method = "GET", .path = {lit("rules"), id(ruleId)}},
                std::move(done));
}

R KXCLIPWrapper::postRuleWithBody(const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "POST",
                 .path = {lit("rules")},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

R KXCLIPWrapper::putRuleWithId(const Id& ruleId, const Body& body, H done) {
    return rest({.function = __func__,
                 .method = "PUT",
                 .path = {lit("rules"), id(ruleId)},
                 .body = body,
                 .requiresBody = true},
                std::move(done));
}

// Deletes "rules/<id>"; the id is percent-encoded.
R KXCLIPWrapper::deleteRuleWithId(const Id& ruleId, H done) {
    return rest({.function = __func__, .method = "DELETE", .path = {lit("rules"), id(ruleId)}},
                std::move(done));
}

// Time zones.

R KXCLIPWrapper::getTimeZonesWithCompletionHandler(H done) {
    // The time zones are listed at "info/timezones" under the user name.
    return rest({.function = __func__, .method = "GET", .path = {lit("info"), lit("timezones")}},
                std::move(done));
}
