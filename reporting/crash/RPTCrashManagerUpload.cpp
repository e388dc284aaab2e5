// The crash manager's upload: one XML document per report, posted as a multipart form; the
// answer decides whether the report is deleted, kept for a later pass or followed by the next.

#include <filesystem>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTLog.h"
#include "reporting/crash/RPTCrashManager.h"
#include "reporting/crash/RPTCrashReportTextFormatter.h"

namespace {

// 16 << 20 is 16 MiB, the read limit for a report file and each companion.
constexpr std::uint64_t kMaxReportFileBytes = 16u << 20;

std::string companionBase(std::string path) {
    if (path.ends_with(".fake")) path.resize(path.size() - 5);
    return path;
}

// Drops what XML 1.0 cannot carry at all (control characters, surrogates, U+FFFE/U+FFFF and
// bytes that are no UTF-8), so no value can make the document ill-formed.
std::string xmlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = pf::text::utf8SequenceLength(text);
        // A length of zero marks a byte that starts no valid sequence; only that one byte is
        // dropped and scanning resumes at the next byte.
        if (length == 0) {
            text.remove_prefix(1);
            continue;
        }
        const auto c = static_cast<unsigned char>(text[0]);
        bool allowed = true;
        if (length == 1) {
            // Among single bytes, only tab, line feed and carriage return are allowed below 0x20;
            // for example "a\x01b" becomes "ab".
            allowed = c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
        } else if (length == 3) {
            const auto c1 = static_cast<unsigned char>(text[1]);
            const auto c2 = static_cast<unsigned char>(text[2]);
            // The byte sequences EF BF BE and EF BF BF encode U+FFFE and U+FFFF.
            allowed = !(c == 0xEF && c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF));
        }
        if (allowed) out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

// Text outside CDATA.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    // Works byte by byte; bytes of multibyte characters are all 0x80 or above, so they never match
    // an escaped character.
    for (char c : xmlCharacters(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Text inside CDATA: every "]]>" is split across two sections.
std::string cdataEscaped(std::string_view text) {
    // For example "a]]>b" becomes "a]]]]><![CDATA[>b": the first section ends after "]]" and a new
    // one carries the ">".
    std::string in = xmlCharacters(text), out;
    std::size_t start = 0, at = 0;
    while ((at = in.find("]]>", start)) != std::string::npos) {
        out.append(in, start, at - start);
        out += "]]]]><![CDATA[>";
        start = at + 3;
    }
    out.append(in, start, std::string::npos);
    return out;
}

// Fields of one report's XML; document() fixes the element order, puts log and description in
// CDATA and escapes the other fields as text.
struct CrashXML {
    std::string applicationName, uuids, bundleIdentifier, systemVersion, platform, senderVersion,
        version, uuid, log, userID, userName, contact, installString, description;

    // uuids is markup built from escaped values (or stored by this SDK); the rest is escaped.
    std::string document() const {
        return "<crashes><crash><applicationname>" + xmlEscaped(applicationName) +
               "</applicationname><uuids>" + xmlCharacters(uuids) + "</uuids><bundleidentifier>" +
               xmlEscaped(bundleIdentifier) + "</bundleidentifier><systemversion>" +
               xmlEscaped(systemVersion) + "</systemversion><platform>" + xmlEscaped(platform) +
               "</platform><senderversion>" + xmlEscaped(senderVersion) +
               "</senderversion><version>" + xmlEscaped(version) + "</version><uuid>" +
               xmlEscaped(uuid) + "</uuid><log><![CDATA[" + cdataEscaped(log) +
               "]]></log><userid>" + xmlEscaped(userID) + "</userid><username>" +
               xmlEscaped(userName) + "</username><contact>" + xmlEscaped(contact) +
               "</contact><installstring>" + xmlEscaped(installString) +
               "</installstring><description><![CDATA[" + cdataEscaped(description) +
               "]]></description></crash></crashes>";
    }
};

// The crash log's "CrashReporter Key:" lines with their value masked: the key is the install
// string, which the debug line leaves out.
std::string maskedReporterKey(std::string_view log) {
    // For example "CrashReporter Key:   abc" becomes "CrashReporter Key:   ********"; a label line
    // with nothing but spaces after it is kept as it is.
    constexpr std::string_view kLabel = "CrashReporter Key:";
    std::string out;
    out.reserve(log.size());
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        if (line.starts_with(kLabel)) {
            const std::size_t value = line.find_first_not_of(' ', kLabel.size());
            if (value != std::string_view::npos) {
                out.append(line.substr(0, value));
                line = "********";
            }
        }
        out.append(line);
        // A newline is written back only where the input had one, so a last line without one stays
        // without it.
        if (end != std::string_view::npos) out += '\n';
    }
    return out;
}

// Appends the text's raw bytes with no terminator.
void append(pf::Data& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

void RPTCrashManager::sendNextCrashReport() {
    // A report that cannot be read or decoded is dropped and the pass goes on with the next;
    // a pass that ends without a request is over, so a later trigger can start another.
    while (!crashFiles_.empty()) {
        // False always follows a clean-up that removes this path from crashFiles_, so the loop
        // moves on to another entry.
        if (sendCrashReportAtPath(std::string(crashFiles_.front()))) return;
    }
    sendingInProgress_ = false;
}

// Builds and sends the XML for one report; returns true once a request is queued, false after
// deleting a report that cannot be read or parsed.
bool RPTCrashManager::sendCrashReportAtPath(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    auto bytes = pf::FileManager::readFile(path, nullptr, kMaxReportFileBytes);
    // An unreadable or empty report file is deleted, not retried.
    if (!bytes || bytes->empty()) {
        cleanCrashReportWithFilename(path);
        return false;
    }
    // The bare name with ".fake" stripped, as the keychain keys were written by
    // storeMetaDataForCrashReportFilename.
    const std::string reportName = std::filesystem::path(companionBase(path)).filename().string();
    const auto mainBundle = pf::Bundle::mainBundle();
    CrashXML xml;
    xml.applicationName = mainBundle->executableName().value_or("");
    xml.senderVersion = mainBundle->buildVersion().value_or("");
    xml.installString = rpt_appAnonID().value_or("");
    std::string metaPath;
    bool parsed = false;
    // App-kill records bring their own device model and UUID markup; crash captures take the
    // platform from the current device and the log text from the formatter.
    if (name.ends_with(".fake")) {
        if (auto record = appKillRecordFromData(*bytes)) {
            xml.uuids = record->binaryUUIDs;
            xml.bundleIdentifier = record->bundleIdentifier;
            xml.systemVersion = record->osVersion;
            xml.platform = record->deviceModel;
            xml.version = record->appVersion;
            xml.uuid = record->incidentIdentifier;
            xml.log = record->text;
            parsed = true;
        }
        metaPath = companionBase(path) + ".meta";
    } else {
        if (auto report = RPTCECrashReport::initWithData(*bytes, nullptr)) {
            xml.uuids = extractAppUUIDs(*report);
            xml.bundleIdentifier = report->applicationInfo()->applicationIdentifier();
            xml.systemVersion = report->systemInfo()->operatingSystemVersion();
            xml.platform = getDevicePlatform();
            xml.version = report->applicationInfo()->applicationVersion();
            xml.uuid = report->uuidRef() ? report->uuidRef()->canonicalString() : std::string();
            xml.log =
                RPTCrashReportTextFormatter::stringValueForCrashReport(*report, xml.installString);
            parsed = true;
        }
        // For a plain report the path has no ".fake", so this is the same .meta file as the
        // companion base.
        metaPath = path + ".meta";
    }
    if (!parsed) {
        RPT_WARNING("Could not parse crash report");
        cleanCrashReportWithFilename(path);
        return false;
    }

    std::string applicationLog, descriptionText;
    std::shared_ptr<RPTReporterAttachment> attachment;
    pf::ErrorPtr metaError;
    // The keychain values, description and attachment are read only when .meta can be read; if
    // not, the report goes out without them.
    if (auto meta = pf::FileManager::readFile(metaPath, &metaError, kMaxReportFileBytes)) {
        applicationLog = applicationLogFromMeta(*meta);
        xml.userName =
            stringValueFromKeychainForKey(pf::format("%@.%@", reportName, "RPTCrashMetaUserName"))
                .value_or("");
        xml.contact =
            stringValueFromKeychainForKey(pf::format("%@.%@", reportName, "RPTCrashMetaUserEmail"))
                .value_or("");
        xml.userID =
            stringValueFromKeychainForKey(pf::format("%@.%@", reportName, "RPTCrashMetaUserID"))
                .value_or("");
        if (auto desc = pf::FileManager::readFile(pf::format("%@.desc", companionBase(path)),
                                                  nullptr, kMaxReportFileBytes)) {
            descriptionText.assign(desc->begin(), desc->end());
        }
        attachment = attachmentForCrashReport(path);
    } else {
        RPT_ERROR("Reading crash meta data. %@",
                  metaError ? metaError->description() : std::string());
    }
    // For example description "D" and log "L" give "D\n\nLog:\nL"; with no description, "Log:\nL";
    // with no log, just the description.
    if (!applicationLog.empty()) {
        xml.description = descriptionText.empty()
                              ? pf::format("Log:\n%@", applicationLog)
                              : pf::format("%@\n\nLog:\n%@", descriptionText, applicationLog);
    } else {
        xml.description = descriptionText;
    }

    // The report is marked approved and saved before the request is queued.
    approvedCrashReports_[path] = true;
    saveSettings();
    if (rpt_log::isDebugLogActive()) {
        // The log line leaves out who the user is.
        CrashXML logged = xml;
        logged.userID.clear();
        logged.userName.clear();
        logged.contact.clear();
        logged.installString.clear();
        logged.log = maskedReporterKey(logged.log);
        RPT_INFO("Sending crash reports:\n%@", logged.document());
    }
    // The full document with the user's details goes in the request; only the logged copy had them
    // removed.
    sendCrashReportWithFilename(path, xml.document(), attachment);
    return true;
}

// Builds the multipart POST for one report; an existing client is used, otherwise a fresh one is
// made just for building.
pf::URLRequest RPTCrashManager::requestWithXML(
    const std::string& xml, const std::shared_ptr<RPTReporterAttachment>& attachment) const {
    auto client =
        reportHubClient_ ? reportHubClient_ : RPTReportHubClient::initWithBaseURL(serverURL());
    pf::URLRequest request = client->requestWithMethod(
        "POST", pf::format("api/2/apps/%@/crashes", encodedAppIdentifier()), std::nullopt);
    request.setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setValue("ReporterSDK/iOS", "User-Agent");
    request.setValue("gzip", "Accept-Encoding");

    const bool withAttachment = attachment && attachment->reporterAttachmentData();
    // These are views; attachmentText is declared outside the branch so the view pushed onto
    // values stays valid until the boundary is made.
    std::vector<std::string_view> values{"ReporterSDK", "3.6.1", "no", xml};
    std::string attachmentText;
    if (withAttachment) {
        const auto& data = *attachment->reporterAttachmentData();
        attachmentText.assign(data.begin(), data.end());
        values.push_back(attachmentText);
    }
    // The boundary is computed from every value that goes into the body, attachment text included.
    const std::string boundary = RPTReportHubClient::boundaryForValues(values);
    request.setValue(pf::format("multipart/form-data; boundary=%@", boundary), "Content-type");

    pf::Data body;
    // The parts follow in a fixed order: sdk, sdk_version, feedbackEnabled, then the XML as the
    // file "crash.xml".
    for (const auto& part :
         {RPTReportHubClient::dataWithPostValue("ReporterSDK", "sdk", boundary),
          RPTReportHubClient::dataWithPostValue("3.6.1", "sdk_version", boundary),
          RPTReportHubClient::dataWithPostValue("no", "feedbackEnabled", boundary),
          RPTReportHubClient::dataWithPostValue(pf::Data(xml.begin(), xml.end()), "xml", "text/xml",
                                                boundary, std::string("crash.xml"))}) {
        body.insert(body.end(), part.begin(), part.end());
    }
    if (withAttachment) {
        // An attachment without a filename is sent as "Attachment_0".
        pf::Data part = RPTReportHubClient::dataWithPostValue(
            *attachment->reporterAttachmentData(), "attachment0", attachment->contentType(),
            boundary, attachment->filename().value_or("Attachment_0"));
        body.insert(body.end(), part.begin(), part.end());
    }
    // Each part already ends in the CRLF that belongs to the next delimiter.
    append(body, pf::format("--%@--\r\n", boundary));
    request.setHTTPBody(std::move(body));
    return request;
}

// Queues the request; its completion goes to processCompletion with this report's path.
void RPTCrashManager::sendCrashReportWithFilename(
    const std::string& path, const std::string& xml,
    const std::shared_ptr<RPTReporterAttachment>& attachment) {
    // The client is created once and kept, so requestWithXML and later sends use the same one.
    if (!reportHubClient_) reportHubClient_ = RPTReportHubClient::initWithBaseURL(serverURL());
    // The completion holds only a weak reference, so it does nothing if the manager is gone when
    // the answer arrives.
    std::weak_ptr<RPTCrashManager> weak = weak_from_this();
    auto operation = reportHubClient_->operationWithURLRequest(
        requestWithXML(xml, attachment),
        [weak, path](std::shared_ptr<RPTHTTPOperation> operation, std::optional<pf::Data> data,
                     pf::ErrorPtr error) {
            if (auto self = weak.lock()) self->processCompletion(path, operation, data, error);
        });
    // The delegate hears of the send before the operation is queued.
    if (auto d = delegate()) d->crashManagerWillSendCrashReport(*this);
    RPT_INFO("Sending crash reports started.");
    reportHubClient_->enqeueHTTPOperation(operation);
}

// Decides a report's fate from the answer: success deletes it and sends the next one, 400 deletes
// it and reports a rejection, any other answer keeps it and reports an error.
void RPTCrashManager::processCompletion(const std::string& path,
                                        const std::shared_ptr<RPTHTTPOperation>& operation,
                                        const std::optional<pf::Data>& data,
                                        const pf::ErrorPtr& error) {
    sendingInProgress_ = false;
    // A status of 0 stands for no response; it falls into the failure branch below.
    const std::int64_t status =
        operation && operation->response() ? operation->response()->statusCode() : 0;
    pf::ErrorPtr failure = error;
    // Success needs a non-empty body as well; a 2xx answer with an empty body is reported as an
    // empty response and the report stays.
    if (!error && data && !data->empty()) {
        if (status >= 200 && status < 300) {
            cleanCrashReportWithFilename(path);
            if (rpt_log::isDebugLogActive()) {
                auto answer = pf::plist::read(*data);
                RPT_INFO("Received API response: %@",
                         answer ? answer->description() : std::string());
            }
            if (auto d = delegate()) d->crashManagerDidFinishSendingCrashReport(*this);
            sendNextCrashReport();
            return;
        }
        // A 400 answer deletes the report anyway, so it is not sent again.
        if (status == 400) {
            cleanCrashReportWithFilename(path);
            failure = std::make_shared<pf::Error>(
                kRPTCrashErrorDomain, kRPTCrashAPIAppVersionRejected,
                pf::Dictionary{
                    {std::string(pf::kLocalizedDescriptionKey),
                     "The server rejected receiving crash reports for this app version!"}});
        } else {
            // A redirect is not followed and counts as a failure: the report stays.
            failure = std::make_shared<pf::Error>(
                kRPTCrashErrorDomain, kRPTCrashAPIErrorWithStatusCode,
                pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey),
                                pf::format("Sending failed with status code: %li",
                                           static_cast<long>(status))}});
        }
    } else if (!error) {
        failure =
            std::make_shared<pf::Error>(kRPTCrashErrorDomain, kRPTCrashAPIReceivedEmptyResponse,
                                        pf::Dictionary{{std::string(pf::kLocalizedDescriptionKey),
                                                        "Sending failed with an empty response!"}});
    }
    // After any failure no further report is sent in this pass; a transport error is passed on as
    // it came.
    reportUploadError(failure);
}

// The delegate is told first; a null error is logged as an empty line.
void RPTCrashManager::reportUploadError(const pf::ErrorPtr& error) {
    if (auto d = delegate()) d->crashManagerDidFailWithError(*this, error);
    RPT_ERROR("%@", error ? error->localizedDescription() : std::string());
}
