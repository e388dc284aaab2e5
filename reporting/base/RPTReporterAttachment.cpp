/*
 * Turns a reporter attachment into a keyed archive and back again. The attachment is wrapped in a
 * private root object that stores it under a single key. Both directions first register the root's
 * and the attachment's class names with the shared class registry, once per process. That lets the
 * unarchiver rebuild the root by name, and the root's decoder rebuild the attachment inside it.
 * Each object writes its own fields in encodeWithCoder and is read back by the factory registered
 * for its name.
 */
#include "reporting/base/RPTReporterAttachment.h"

#include <mutex>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

// Only the content type gets a default. A missing filename or data stays empty, and
// encodeWithCoder then leaves that key out of the archive.
RPTReporterAttachment::RPTReporterAttachment(std::optional<std::string> filename,
                                             std::optional<pf::Data> data,
                                             std::optional<std::string> contentType)
    : filename_(std::move(filename)),
      data_(std::move(data)),
      contentType_(contentType.value_or("application/octet-stream")) {}

void RPTReporterAttachment::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (filename_) coder.encodeString(*filename_, "filename");
    if (data_) coder.encodeData(*data_, "data");
    coder.encodeString(contentType_, "contentType");
}

namespace {

// The one key under which the root stores the attachment, used both when writing and in the
// registered decoder.
constexpr const char* kAttachmentKey = "RPTCrashMetaAttachment";

// The archive's root: one field holding the attachment.
class RPTCrashMetaArchive : public pf::Object, public pf::Coding {
public:
    explicit RPTCrashMetaArchive(std::shared_ptr<const RPTReporterAttachment> attachment)
        : attachment(std::move(attachment)) {}
    std::string className() const override { return "RPTCrashMetaArchive"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.encodeObject(attachment, kAttachmentKey);
    }
    // Held as const; fromArchivedData casts the constness away on the object the decoder has just
    // built.
    std::shared_ptr<const RPTReporterAttachment> attachment;
};

}  // namespace

std::optional<pf::Data> RPTReporterAttachment::archivedData(
    const std::shared_ptr<const RPTReporterAttachment>& attachment) {
    // Registration runs here as well as before reading, so the class names are in place whichever
    // direction runs first.
    registerClass();
    return pf::KeyedArchiver::archivedDataWithRootObject(
        std::make_shared<RPTCrashMetaArchive>(attachment));
}

std::shared_ptr<RPTReporterAttachment> RPTReporterAttachment::fromArchivedData(
    const pf::Data& data) {
    registerClass();
    auto root = pf::KeyedUnarchiver::unarchivedObjectOfClass<RPTCrashMetaArchive>(
        "RPTCrashMetaArchive", data);
    // A failed read and a root whose attachment did not decode both give null.
    if (!root || !root->attachment) return nullptr;
    return std::const_pointer_cast<RPTReporterAttachment>(root->attachment);
}

void RPTReporterAttachment::registerClass() {
    static std::once_flag once;
    // call_once makes concurrent first calls register both names exactly once; later calls return
    // straight away.
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = "RPTCrashMetaArchive",
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 // The root's factory decodes the attachment by its class name, so it depends on
                 // the second registration below having been made before any read.
                 return std::make_shared<RPTCrashMetaArchive>(
                     coder.decodeObjectOfClass<RPTReporterAttachment>("RPTReporterAttachment",
                                                                      kAttachmentKey));
             }});
        pf::ClassRegistry::shared().registerClass(
            {.name = "RPTReporterAttachment",
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 auto filename = coder.decodeStringForKey("filename");
                 auto data = coder.decodeDataForKey("data");
                 auto contentType = coder.decodeStringForKey("contentType");
                 // Rebuilt through the public constructor from whatever each key decodes to.
                 return std::make_shared<RPTReporterAttachment>(
                     std::move(filename), std::move(data), std::move(contentType));
             }});
    });
}
