/*
 * Encodes sessions into a binary report with TallyProtocolData's append functions.
 * appendSessionRecord writes one session's fields in a fixed order: times, properties, device
 * state, user properties, event counts, event log, errors with an optional crash record, and
 * trailing zero fields. dataForSessions wraps any number of such records, saved or live, between a
 * header (the device, its identifiers, launch options, origins and bundle) and the cookies, then
 * appends a checksum over everything before it. Each property entry written also updates a tracked
 * value, so writing one report changes the state bytes of the next.
 */
#include "analytics/session/TallySessionReport.h"

#include <algorithm>
#include <map>
#include <string>

#include "analytics/session/TallySessionIdentity.h"
#include "analytics/session/TallySessionRegistry.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallySystemStats.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Format.h"

namespace tally::session {

namespace {

using P = TallyProtocolData;

// Report format and the constant fields around it.
constexpr std::uint16_t kReportFormat = 30;
constexpr std::uint16_t kIdentifierTallyId = 7;
constexpr std::uint16_t kIdentifierVendor = 6;
constexpr std::uint16_t kIdentifierHardwareAddress = 4;
// Flag bytes of the session record whose meaning this port does not use.
constexpr std::uint8_t kFlagByteA = 0;
constexpr std::uint8_t kFlagByteB = 0;

// Fixed at build time from the compiler's target macros.
constexpr const char* kBuildArchitecture =
#if defined(__aarch64__)
    "arm64";
#elif defined(__x86_64__)
    "x86_64";
#elif defined(__i386__)
    "i386";
#else
    "unknown";
#endif

// Strings are written as they are, and any other value as its description.
std::string textOf(const pf::Value& value) {
    if (const std::string* text = value.string()) return *text;
    return value.description();
}

void writePropertyEntry(const std::string& key, const std::string& value, pf::Data& out) {
    P::appendString(key, out);
    P::appendString(value, out);
    // The state byte comes from updateIfTrackedAndChangedPropertyValue, which runs for every entry
    // written; in the tests device.arch answers 0, a tracked value 1 the first time, and 2 when it
    // is unchanged.
    P::appendByte(updateIfTrackedAndChangedPropertyValue(value, key), out);
}

void appendSessionRecord(const TallySessionState& session, pf::Data& out) {
    P::appendUshort(static_cast<std::uint16_t>(session.serializationVersion), out);
    P::appendString(session.appVersion, out);
    P::appendTimestamp(session.startTime, out);
    // The test shows all ones here while the session has no end.
    P::appendLong(session.sessionLength(), out);
    P::appendLong(session.totalPauseIntervalMillis, out);
    // Every count written as a ushort is cut to its low 16 bits by the cast.
    P::appendUshort(static_cast<std::uint16_t>(session.sessionParams.size()), out);
    for (const auto& [key, value] : session.sessionParams)
        writePropertyEntry(key, textOf(value), out);
    P::appendString(session.locale, out);
    P::appendString(session.timeZone, out);
    P::appendByte(services()->networkStatus(), out);
    // 2 when the canvas is in landscape, otherwise 1.
    P::appendByte(TallyUtil::canvasInLandscape() ? 2 : 1, out);
    // Without a user id an empty string is written.
    P::appendString(session.userID.value_or(""), out);
    P::appendBoolean(true, out);
    P::appendDouble(session.latitude, out);
    P::appendDouble(session.longitude, out);
    P::appendFloat(session.accuracy, out);
    P::appendInt(session.pageViewCount, out);
    P::appendByte(kFlagByteA, out);
    P::appendByte(kFlagByteB, out);
    P::appendByte(session.gender, out);
    // The age is a date, written behind a presence flag.
    if (session.age) {
        P::appendBoolean(true, out);
        P::appendTimestamp(session.age, out);
    } else {
        P::appendBoolean(false, out);
    }
    P::appendUshort(static_cast<std::uint16_t>(session.eventCounts.size()), out);
    for (const auto& [name, count] : session.eventCounts) {
        P::appendString(name, out);
        P::appendInt(count, out);
    }
    P::appendUshort(static_cast<std::uint16_t>(session.eventLog.size()), out);
    for (const auto& event : session.eventLog)
        event->appendRelativeToSessionStart(session.startTime, out);
    P::appendBoolean(session.eventLogComplete, out);
    // A crash report from the previous run adds one to both the error total and the number of
    // error records.
    const int crashRecords = session.crashReportData ? 1 : 0;
    P::appendInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(session.totalErrorCount) +
                                           static_cast<std::uint32_t>(crashRecords)),
                 out);
    P::appendUshort(static_cast<std::uint16_t>(session.errors.size() + crashRecords), out);
    // The crash record's id is one above the highest kept id: ids 3 and 7 give 8, and no errors
    // give 1.
    std::uint16_t highestErrorId = 0;
    for (const auto& error : session.errors) {
        error->appendToData(out);
        highestErrorId = std::max(highestErrorId, static_cast<std::uint16_t>(error->errorID()));
    }
    if (session.crashReportData) {
        // Laid out as an error record: the crash of the previous run, with its report.
        P::appendUshort(static_cast<std::uint16_t>(highestErrorId + 1), out);
        // The crash record carries the time of writing, not the time of the crash.
        P::appendTimestamp(pf::Date::now(), out);
        P::appendString("", out);
        P::appendString("", out);
        P::appendString("", out);
        P::appendByte(TallyError::kTypeCrash, out);
        P::appendByte(1, out);
        P::appendLargeData(*session.crashReportData, out);
    }
    // Every record ends with these four zero fields.
    P::appendInt(0, out);
    P::appendUshort(0, out);
    P::appendUshort(0, out);
    P::appendUshort(0, out);
}

}  // namespace

void appendRecord(TallySessionState& session, pf::Data& out) {
    // Both are copied into sessionParams on every call, replacing earlier values, so they appear
    // among the record's property entries, with absent ones as empty strings.
    session.sessionParams["device.locale"] = pf::Value(session.locale.value_or(""));
    session.sessionParams["default.timezone"] = pf::Value(session.timeZone.value_or(""));
    appendSessionRecord(session, out);
}

std::optional<pf::Data> dataForSessions(const TallySessionState& session,
                                        const std::vector<RecordSource>& records) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    pf::Data out;
    // Only capacity is reserved; the data still starts empty.
    out.reserve(64 * 1024);
    P::appendUshort(kReportFormat, out);
    P::appendUshort(4, out);
    P::appendUshort(1, out);
    P::appendLong(0, out);
    P::appendUshort(0, out);
    P::appendUshort(TallyUtil::isIPad() ? 8 : 2, out);
    P::appendUshort(static_cast<std::uint16_t>(kTallyAgentVersion), out);
    P::appendTimestamp(pf::Date::now(), out);
    P::appendString(session.apiKey, out);
    P::appendString(session.appVersion, out);

    const auto hardwareAddress = TallyUtil::getMACUID();
    const auto tallyId = TallyUtil::getTallyId();
    const auto vendorId = TallyUtil::getIdentifierForVendor();
    // Without any of the three identifiers no report is made, and the header written so far is
    // thrown away.
    if (!hardwareAddress && !tallyId && !vendorId) return std::nullopt;
    // The count covers only the identifiers present, which follow in the fixed order below.
    P::appendUshort(static_cast<std::uint16_t>((tallyId ? 1 : 0) + (vendorId ? 1 : 0) +
                                               (hardwareAddress ? 1 : 0)),
                    out);
    if (tallyId) {
        P::appendUshort(kIdentifierTallyId, out);
        P::appendString(*tallyId, out);
    }
    if (vendorId) {
        P::appendUshort(kIdentifierVendor, out);
        P::appendString(*vendorId, out);
    }
    if (hardwareAddress) {
        P::appendUshort(kIdentifierHardwareAddress, out);
        P::appendShortData(*hardwareAddress, out);
    }

    P::appendByte(0, out);
    P::appendBoolean(services()->everSentReportSuccessfully(), out);
    P::appendBoolean(TallyUtil::isAdTrackingEnabled(), out);
    P::appendTimestamp(initialTimestamp(session), out);
    P::appendTimestamp(session.startTime, out);

    const TallyRect screen = TallyUtil::deviceScreenBounds();
    // A std::map, so the entries go out sorted by key (device.arch, device.model.1,
    // device.os.version, scr.height, scr.width), as the test expects.
    const std::map<std::string, std::string> device = {
        {"device.model.1", TallyUtil::devicePlatform()},
        {"device.os.version", pf::Device::systemVersion()},
        {"device.arch", pf::format("%@", kBuildArchitecture)},
        {"scr.width", pf::format("%d", static_cast<int>(screen.width))},
        {"scr.height", pf::format("%d", static_cast<int>(screen.height))},
    };
    P::appendUshort(static_cast<std::uint16_t>(device.size()), out);
    for (const auto& [key, value] : device) writePropertyEntry(key, value, out);
    P::appendUshort(0, out);
    P::appendBoolean(false, out);

    const pf::Dictionary launchOptions = settings->launchOptions();
    P::appendUshort(static_cast<std::uint16_t>(launchOptions.size()), out);
    for (const auto& [key, value] : launchOptions) {
        P::appendString(key, out);
        const pf::Array* items = value.array();
        // A launch option whose value is not an array is written with zero items.
        P::appendUshort(static_cast<std::uint16_t>(items ? items->size() : 0), out);
        if (items) {
            for (const auto& item : *items) P::appendString(item.description(), out);
        }
    }

    const pf::Array origins = settings->originSets();
    P::appendUshort(static_cast<std::uint16_t>(origins.size()), out);
    for (const auto& origin : origins) {
        // An origin without a name gets an empty string, and one without a parameter dictionary
        // gets zero parameters.
        const pf::Value* name = origin.find("originName");
        P::appendString(name ? textOf(*name) : std::string(), out);
        const pf::Value* parameters = origin.find("parameters");
        const pf::Dictionary* entries = parameters ? parameters->dictionary() : nullptr;
        P::appendUshort(static_cast<std::uint16_t>(entries ? entries->size() : 0), out);
        if (entries) {
            for (const auto& [key, value] : *entries) {
                P::appendString(key, out);
                P::appendString(textOf(value), out);
            }
        }
    }
    P::appendString(pf::Bundle::mainBundle()->bundleIdentifier(), out);

    // Records go straight after a count that is filled in once they are written.
    const std::size_t countAt = out.size();
    P::appendUshort(0, out);
    std::uint16_t count = 0;
    for (const auto& record : records) {
        const std::size_t recordAt = out.size();
        try {
            // Saved bytes are copied unchanged, while a live session is written through
            // appendRecord, which also updates its locale and zone properties.
            if (const auto* bytes = std::get_if<const pf::Data*>(&record)) {
                out.insert(out.end(), (*bytes)->begin(), (*bytes)->end());
            } else {
                appendRecord(*std::get<TallySessionState*>(record), out);
            }
            // Only records written without throwing are counted, so the count matches the records
            // present.
            ++count;
        } catch (...) {
            out.resize(recordAt);  // the element is left out whole
            TallyUtil::handleCurrentException();
        }
    }
    // Patched high byte first, like the other counts: 2 records give 0x00 0x02.
    out[countAt] = static_cast<std::uint8_t>(count >> 8);
    out[countAt + 1] = static_cast<std::uint8_t>(count & 0xFF);

    // Without a stored cookie map a count of zero is written.
    const pf::Dictionary cookies = settings->persistentCookiesMap().value_or(pf::Dictionary{});
    P::appendUshort(static_cast<std::uint16_t>(cookies.size()), out);
    for (const auto& [key, value] : cookies) {
        // Keys go out as their raw bytes, and values that are not data go out as the bytes of
        // their text.
        P::appendShortData(pf::Data(key.begin(), key.end()), out);
        const pf::Data* bytes = value.data();
        if (bytes) {
            P::appendShortData(*bytes, out);
        } else {
            const std::string text = textOf(value);
            P::appendShortData(pf::Data(text.begin(), text.end()), out);
        }
    }
    // Covers every byte written before it, from the header through the cookies.
    P::appendInt(static_cast<std::int32_t>(TallyUtil::dataChecksum(out)), out);
    return out;
}

void getSessionParametersAtPhase(TallySessionState& session, std::int32_t phase) {
    // memory.total, the sum of these four readings, is written for every phase.
    const std::uint64_t wired = wiredMemoryUsage();
    const std::uint64_t active = activeMemoryUsage();
    const std::uint64_t inactive = inActiveMemoryUsage();
    const std::uint64_t free = freeMemoryUsage();
    auto set = [&session](const std::string& key, std::string value) {
        session.sessionParams[key] = pf::Value(std::move(value));
    };
    set("memory.total",
        pf::format("%llu", static_cast<unsigned long long>(wired + active + inactive + free)));
    // Any other phase writes only the memory total, the boot time and the disk figures.
    const char* suffix = phase == 0 ? ".start" : phase == 1 ? ".end" : nullptr;
    if (suffix) {
        set(std::string("memory.used.wired") + suffix,
            pf::format("%llu", static_cast<unsigned long long>(wired)));
        set(std::string("memory.used.active") + suffix,
            pf::format("%llu", static_cast<unsigned long long>(active)));
        set(std::string("memory.used.inactive") + suffix,
            pf::format("%llu", static_cast<unsigned long long>(inactive)));
        set(std::string("cpu.load") + suffix,
            pf::format("%f", static_cast<double>(total_cpu_usage())));
    }
    set("boot.time", pf::format("%ld", TallyUtil::lastBootTime()));
    const std::uint64_t diskSize = TallyUtil::getDiskSize();
    const std::uint64_t diskFree = TallyUtil::getFreeDiskspace();
    set("disk.size.total", pf::format("%llu", static_cast<unsigned long long>(diskSize)));
    set("disk.size.used", pf::format("%llu", static_cast<unsigned long long>(
                                                 diskSize >= diskFree ? diskSize - diskFree : 0)));
    if (suffix) {
        set(std::string("battery.remaining") + suffix,
            pf::format("%f", static_cast<double>(TallyUtil::getBatteryLevel())));
        set(std::string("battery.charging") + suffix,
            pf::format("%d", TallyUtil::getBatteryState() == 2 ? 1 : 0));
    }
}

}  // namespace tally::session
