/*
 * Converts the feedback settings to and from a keyed archive and reads or writes the file that
 * holds it. Reading checks that the file exists, reads its bytes and unarchives them through the
 * root factory that registerArchiveClasses installs, which decodeSettings calls first. Writing
 * wraps the values in a SettingsArchive, whose encodeWithCoder emits the set optionals plus the
 * message list, and passes the bytes to an atomic write. The decoder also reads identity and token
 * keys that the encoder never writes.
 */
#include "reporting/feedback/RPTFeedbackSettingsFile.h"

#include <memory>
#include <mutex>

#include "platform/ClassRegistry.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace rpt_feedback {

namespace {

constexpr const char* kUserDataAskedKey = "ReporterFeedbackUserDataAsked";
constexpr const char* kAppIDKey = "ReporterFeedbackAppID";
constexpr const char* kDateOfLastCheckKey = "ReporterFeedbackDateOfLastCheck";
constexpr const char* kLastMessageIDKey = "ReporterFeedbackLastMessageID";
constexpr const char* kMessagesKey = "ReporterFeedbackMessages";
constexpr const char* kArchiveClass = "RPTFeedbackManagerSettings";

// The settings file's root: the keys of the file, written in the file's order.
class SettingsArchive : public pf::Object, public pf::Coding {
public:
    std::string className() const override { return kArchiveClass; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        // The flag is written only when true, because the decoder takes the key's presence as true
        // and its absence as false.
        if (settings.userDataAsked) coder.encodeBool(true, kUserDataAskedKey);
        if (settings.appID) coder.encodeString(*settings.appID, kAppIDKey);
        if (settings.lastCheck) coder.encodeDate(*settings.lastCheck, kDateOfLastCheckKey);
        if (settings.lastMessageID) coder.encodeInt64(*settings.lastMessageID, kLastMessageIDKey);
        // The message list is written even when unset, as an empty array, so every file this
        // writes carries the key.
        coder.encodeArrayOfObjects(settings.messages.value_or(Messages{}), kMessagesKey);
    }
    Settings settings;
};

}  // namespace

void registerArchiveClasses() {
    RPTFeedbackMessage::registerClass();
    // The root factory is registered once per process through call_once, while decodeSettings
    // calls this function on every decode.
    static std::once_flag once;
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = kArchiveClass,
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 auto root = std::make_shared<SettingsArchive>();
                 auto& s = root->settings;
                 // The presence of the key, not its stored value, sets the flag.
                 s.userDataAsked = coder.containsValueForKey(kUserDataAskedKey);
                 s.appID = coder.decodeStringForKey(kAppIDKey);
                 s.lastCheck = coder.decodeDateForKey(kDateOfLastCheckKey);
                 s.lastMessageID = coder.decodeInt64ForKey(kLastMessageIDKey);
                 // These four keys are the header's keychain names, and they are only ever read
                 // here.
                 s.userID = coder.decodeStringForKey(kUserIDKey);
                 s.name = coder.decodeStringForKey(kNameKey);
                 s.email = coder.decodeStringForKey(kEmailKey);
                 s.token = coder.decodeStringForKey(kTokenKey);
                 s.messages = coder.decodeArrayOfObjectsOfClass<RPTFeedbackMessage>(
                     "RPTFeedbackMessage", kMessagesKey);
                 return root;
             }});
    });
}

std::optional<Settings> decodeSettings(const pf::Data& data) {
    registerArchiveClasses();
    auto root = pf::KeyedUnarchiver::unarchivedObjectOfClass<SettingsArchive>(kArchiveClass, data);
    // The result is empty when the data is not an archive whose root is of the named class.
    if (!root) return std::nullopt;
    return root->settings;
}

std::optional<Settings> readSettingsFile(const std::string& path) {
    // A missing file and an unreadable one both give nullopt, so callers cannot tell them apart.
    if (!pf::FileManager::fileExists(path)) return std::nullopt;
    auto data = pf::FileManager::readFile(path);
    if (!data) return std::nullopt;
    return decodeSettings(*data);
}

void writeSettingsFile(const std::string& path, Settings settings) {
    auto root = std::make_shared<SettingsArchive>();
    root->settings = std::move(settings);
    // If archiving fails, the write is skipped. The write's own result is discarded, so neither
    // failure reaches the caller.
    if (auto data = pf::KeyedArchiver::archivedDataWithRootObject(root)) {
        (void)pf::FileManager::writeFileAtomically(path, *data);
    }
}

}  // namespace rpt_feedback
