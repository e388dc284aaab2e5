// TallySession: the binary session record, the whole session report and the
// device readings kept in the session's properties.

#include <algorithm>

#include "analytics/session/TallySession.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyProtocolData.h"
#include "analytics/support/TallySystemStats.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Format.h"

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

std::string textOf(const pf::Value& value) {
    if (const std::string* text = value.string()) return *text;
    return value.description();
}

}  // namespace

void TallySession::writePropertyEntry(const std::string& key, const std::string& value,
                                      pf::Data& out) {
    P::appendString(key, out);
    P::appendString(value, out);
    P::appendByte(updateIfTrackedAndChangedPropertyValue(value, key), out);
}

std::optional<pf::Data> TallySession::data() {
    pf::Data out;
    appendRecord(out);
    return out;
}

void TallySession::appendRecord(pf::Data& out) {
    sessionParams_["device.locale"] = pf::Value(locale_.value_or(""));
    sessionParams_["default.timezone"] = pf::Value(timeZone_.value_or(""));
    appendSessionRecord(out);
}

void TallySession::appendSessionRecord(pf::Data& out) {
    P::appendUshort(static_cast<std::uint16_t>(serializationVersion_), out);
    P::appendString(appVersion_, out);
    P::appendTimestamp(startTime_, out);
    P::appendLong(sessionLength(), out);
    P::appendLong(totalPauseIntervalMillis_, out);
    P::appendUshort(static_cast<std::uint16_t>(sessionParams_.size()), out);
    for (const auto& [key, value] : sessionParams_) writePropertyEntry(key, textOf(value), out);
    P::appendString(locale_, out);
    P::appendString(timeZone_, out);
    P::appendByte(services()->networkStatus(), out);
    P::appendByte(TallyUtil::canvasInLandscape() ? 2 : 1, out);
    P::appendString(userID(), out);
    P::appendBoolean(true, out);
    P::appendDouble(latitude_, out);
    P::appendDouble(longitude_, out);
    P::appendFloat(accuracy_, out);
    P::appendInt(pageViewCount_, out);
    P::appendByte(kFlagByteA, out);
    P::appendByte(kFlagByteB, out);
    P::appendByte(gender_, out);
    if (age_) {
        P::appendBoolean(true, out);
        P::appendTimestamp(age_, out);
    } else {
        P::appendBoolean(false, out);
    }
    P::appendUshort(static_cast<std::uint16_t>(eventCounts_.size()), out);
    for (const auto& [name, count] : eventCounts_) {
        P::appendString(name, out);
        P::appendInt(count, out);
    }
    P::appendUshort(static_cast<std::uint16_t>(eventLog_.size()), out);
    for (const auto& event : eventLog_) event->appendRelativeToSessionStart(startTime_, out);
    P::appendBoolean(eventLogComplete_, out);
    const int crashRecords = crashReportData_ ? 1 : 0;
    P::appendInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(totalErrorCount_) +
                                           static_cast<std::uint32_t>(crashRecords)),
                 out);
    P::appendUshort(static_cast<std::uint16_t>(errors_.size() + crashRecords), out);
    std::uint16_t highestErrorId = 0;
    for (const auto& error : errors_) {
        error->appendToData(out);
        highestErrorId = std::max(highestErrorId, static_cast<std::uint16_t>(error->errorID()));
    }
    if (crashReportData_) {
        // Laid out as an error record: the crash of the previous run, with its report.
        P::appendUshort(static_cast<std::uint16_t>(highestErrorId + 1), out);
        P::appendTimestamp(pf::Date::now(), out);
        P::appendString("", out);
        P::appendString("", out);
        P::appendString("", out);
        P::appendByte(TallyError::kTypeCrash, out);
        P::appendByte(1, out);
        P::appendLargeData(*crashReportData_, out);
    }
    P::appendInt(0, out);
    P::appendUshort(0, out);
    P::appendUshort(0, out);
    P::appendUshort(0, out);
}

std::optional<pf::Data> TallySession::dataForSessions(const std::vector<Record>& sessions) {
    auto settings = TallyGlobalVariableStorage::sharedInstance();
    pf::Data out;
    out.reserve(64 * 1024);
    P::appendUshort(kReportFormat, out);
    P::appendUshort(4, out);
    P::appendUshort(1, out);
    P::appendLong(0, out);
    P::appendUshort(0, out);
    P::appendUshort(TallyUtil::isIPad() ? 8 : 2, out);
    P::appendUshort(static_cast<std::uint16_t>(kTallyAgentVersion), out);
    P::appendTimestamp(pf::Date::now(), out);
    P::appendString(apiKey_, out);
    P::appendString(appVersion_, out);

    const auto hardwareAddress = TallyUtil::getMACUID();
    const auto tallyId = TallyUtil::getTallyId();
    const auto vendorId = TallyUtil::getIdentifierForVendor();
    if (!hardwareAddress && !tallyId && !vendorId) return std::nullopt;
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
    P::appendBoolean(sentReportSuccessful(), out);
    P::appendBoolean(TallyUtil::isAdTrackingEnabled(), out);
    P::appendTimestamp(initialTimestamp(), out);
    P::appendTimestamp(startTime_, out);

    const TallyRect screen = TallyUtil::deviceScreenBounds();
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
        P::appendUshort(static_cast<std::uint16_t>(items ? items->size() : 0), out);
        if (items) {
            for (const auto& item : *items) P::appendString(item.description(), out);
        }
    }

    const pf::Array origins = settings->originSets();
    P::appendUshort(static_cast<std::uint16_t>(origins.size()), out);
    for (const auto& origin : origins) {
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
    for (const auto& session : sessions) {
        const std::size_t recordAt = out.size();
        try {
            if (const auto* bytes = std::get_if<pf::Data>(&session)) {
                out.insert(out.end(), bytes->begin(), bytes->end());
                ++count;
            } else if (const auto& object = std::get<std::shared_ptr<TallySession>>(session)) {
                object->appendRecord(out);
                ++count;
            }
        } catch (...) {
            out.resize(recordAt);  // the element is left out whole
            TallyUtil::handleCurrentException();
        }
    }
    out[countAt] = static_cast<std::uint8_t>(count >> 8);
    out[countAt + 1] = static_cast<std::uint8_t>(count & 0xFF);

    const pf::Dictionary cookies = settings->persistentCookiesMap().value_or(pf::Dictionary{});
    P::appendUshort(static_cast<std::uint16_t>(cookies.size()), out);
    for (const auto& [key, value] : cookies) {
        P::appendShortData(pf::Data(key.begin(), key.end()), out);
        const pf::Data* bytes = value.data();
        if (bytes) {
            P::appendShortData(*bytes, out);
        } else {
            const std::string text = textOf(value);
            P::appendShortData(pf::Data(text.begin(), text.end()), out);
        }
    }
    P::appendInt(static_cast<std::int32_t>(TallyUtil::dataChecksum(out)), out);
    return out;
}

void TallySession::getSessionParametersAtPhase(std::int32_t phase) {
    const std::uint64_t wired = wiredMemoryUsage();
    const std::uint64_t active = activeMemoryUsage();
    const std::uint64_t inactive = inActiveMemoryUsage();
    const std::uint64_t free = freeMemoryUsage();
    auto set = [this](const std::string& key, std::string value) {
        sessionParams_[key] = pf::Value(std::move(value));
    };
    set("memory.total",
        pf::format("%llu", static_cast<unsigned long long>(wired + active + inactive + free)));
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
