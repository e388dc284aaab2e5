/*
 * Keeps one attachment's bytes in a file inside the attachments folder under the settings
 * directory, and holds an in-memory copy that is loaded lazily. setData fixes the file path once,
 * from a UUID plus an extension chosen from the content type, and writes the bytes there. data()
 * rereads the file when nothing is in memory. An attachment known only by a source URL can be
 * fetched over https; a successful fetch replaces its data and drops the cached thumbnails.
 * Archiving stores the full path, but decoding rebuilds it from the file name alone inside the
 * cache folder.
 */
#include "reporting/feedback/RPTFeedbackMessageAttachment.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "platform/ClassRegistry.h"
#include "platform/Date.h"
#include "platform/DateFormatter.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "reporting/base/RPTHTTPOperation.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "ui/Image.h"
#include "ui/Screen.h"

namespace {

// MIME type -> preferred file-name extension; the types the service and the compose screen
// produce, and the common ones users attach.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kExtensions{{
    {"application/json", "json"}, {"application/pdf", "pdf"}, {"application/rtf", "rtf"},
    {"application/xml", "xml"},   {"application/zip", "zip"}, {"audio/mp4", "m4a"},
    {"audio/mpeg", "mp3"},        {"image/bmp", "bmp"},       {"image/gif", "gif"},
    {"image/heic", "heic"},       {"image/jpeg", "jpeg"},     {"image/jpg", "jpeg"},
    {"image/png", "png"},         {"image/tiff", "tiff"},     {"text/csv", "csv"},
    {"text/html", "html"},        {"text/plain", "txt"},      {"text/rtf", "rtf"},
    {"text/xml", "xml"},          {"video/mp4", "mp4"},       {"video/mpeg", "mpg"},
    {"video/quicktime", "mov"},
}};

// A function-local static, so one formatter with short date and time styles is built on first use
// and then reused.
pf::DateFormatter& attachmentDateFormatter() {
    static pf::DateFormatter formatter(
        {.dateStyle = pf::DateFormatterStyle::Short, .timeStyle = pf::DateFormatterStyle::Short});
    return formatter;
}

// The file name of a stored path, when it is a plain name inside one folder.
std::optional<std::string> plainFileName(std::string_view path) {
    // Example: "a/b/c.png" gives "c.png"; a path with no slash is taken whole.
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Rejects names that could leave the folder or name nothing. A trailing slash, as in "a/",
    // leaves an empty name and so gives nullopt.
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace

RPTFeedbackMessageAttachment::RPTFeedbackMessageAttachment()
    : cachePath_(rpt_settingsDir() + "/attachments") {
    // Every attachment checks for the cache folder on construction, including those built by the
    // decoder; the result of createDirectory is discarded.
    if (!pf::FileManager::fileExists(cachePath_))
        (void)pf::FileManager::createDirectory(cachePath_);
}

std::shared_ptr<RPTFeedbackMessageAttachment> RPTFeedbackMessageAttachment::attachmentWithData(
    const pf::Data& data, const std::optional<std::string>& contentType) {
    auto attachment = std::make_shared<RPTFeedbackMessageAttachment>();
    // contentType_ must be set before setData, because the file's extension comes from it and is
    // fixed at the first call of possibleFilename.
    attachment->contentType_ = contentType;
    attachment->setData(data);
    // The display name comes from the current time, not from the data.
    attachment->originalFilename_ =
        "Attachment: " + attachmentDateFormatter().stringFromDate(pf::Date::now());
    return attachment;
}

std::string RPTFeedbackMessageAttachment::preferredExtensionForContentType(
    std::string_view contentType) {
    // Drops everything after ';', trims trailing spaces and lowercases the rest: "Image/PNG ; x"
    // becomes "image/png" and so "png". Leading spaces are not trimmed.
    std::string type = pf::text::lowercase(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (const auto& [mime, extension] : kExtensions) {
        if (mime == type) return std::string(extension);
    }
    // An unknown or empty type gives an empty string, which possibleFilename treats as no
    // extension.
    return "";
}

void RPTFeedbackMessageAttachment::setData(const pf::Data& data) {
    // The in-memory copy is set before the write, and the write's result is discarded, so data()
    // returns these bytes either way.
    internalData_ = data;
    // After the first call the path stays the same, so replacing the data overwrites the same
    // file.
    filename_ = possibleFilename();
    (void)pf::FileManager::writeFileAtomically(*filename_, data);
}

void RPTFeedbackMessageAttachment::replaceData(const pf::Data& data) {
    setData(data);
    // The cached thumbnails were made from the old bytes.
    thumbnailRepresentations_.clear();
}

std::optional<pf::Data> RPTFeedbackMessageAttachment::data() {
    // Reads the file only when nothing is held in memory. A failed read leaves internalData_
    // empty, so the next call tries again.
    if (!internalData_ && filename_) {
        if (auto bytes = pf::FileManager::readFile(*filename_)) internalData_ = std::move(*bytes);
    }
    return internalData_;
}

const std::string& RPTFeedbackMessageAttachment::possibleFilename() {
    // Example: content type "image/jpg" gives "<cache>/<uuid>.jpeg"; an unknown type gives a bare
    // UUID name.
    if (!tempFilename_) {
        std::string name = rpt_UUID();
        const std::string extension = preferredExtensionForContentType(contentType_.value_or(""));
        if (!extension.empty()) name += "." + extension;
        tempFilename_ = cachePath_ + "/" + name;
    }
    return *tempFilename_;
}

std::optional<std::string> RPTFeedbackMessageAttachment::localURL() const {
    // Existence is checked on each call, so a file removed from disk yields nullopt.
    if (filename_ && pf::FileManager::fileExists(*filename_)) return "file://" + *filename_;
    return std::nullopt;
}

// True while there is a source URL but no local file; it turns false once a fetch stores the data.
bool RPTFeedbackMessageAttachment::needsLoadingFromURL() const { return sourceURL_ && !localURL(); }

bool RPTFeedbackMessageAttachment::isImage() const {
    // A substring test, so any type that contains "image" anywhere counts.
    return contentType_ && contentType_->find("image") != std::string::npos;
}

ui::ImagePtr RPTFeedbackMessageAttachment::imageRepresentation() {
    // filename_ is required even though data() could answer from the in-memory copy alone.
    if (!isImage() || !filename_) return nullptr;
    auto bytes = data();
    return bytes ? ui::Image::imageWithData(*bytes) : nullptr;
}

ui::ImagePtr RPTFeedbackMessageAttachment::thumbnailWithSize(ui::Size size) {
    // The cache key is the exact width and height requested.
    const auto key = std::make_pair(size.width, size.height);
    if (auto found = thumbnailRepresentations_.find(key);
        found != thumbnailRepresentations_.end()) {
        return found->second;
    }
    auto image = imageRepresentation();
    if (!image) return nullptr;
    const double screenScale = ui::Screen::mainScreen().scale();
    ui::ImagePtr thumbnail;
    // With matching scales the image is fitted in points. Otherwise it is fitted in pixels and
    // tagged with the screen scale: 100x100 at scale 2 fits into 200x200 pixels.
    if (screenScale == image->scale()) {
        thumbnail = rpt_imageToFitSize(image, size, true);
    } else {
        auto fitted =
            rpt_imageToFitSize(image, {size.width * screenScale, size.height * screenScale}, true);
        if (fitted) thumbnail = fitted->imageWithScale(screenScale);
    }
    // Failures are not cached, so they are retried on the next call.
    if (thumbnail) thumbnailRepresentations_[key] = thumbnail;
    return thumbnail;
}

bool RPTFeedbackMessageAttachment::loadFromSourceURL(std::function<void(bool stored)> completion) {
    // Returns false without starting a request when a local file exists, there is no URL, or a
    // download is already running. The completion is never called in that case.
    if (!needsLoadingFromURL() || isLoading_) return false;
    auto url = pf::URL::parse(*sourceURL_);
    // The address comes from the service's answer: nothing but https is fetched.
    if (!url || pf::text::lowercase(url->scheme()) != "https") return false;
    isLoading_ = true;
    auto operation = RPTHTTPOperation::operationWithRequest(pf::URLRequest(url));
    // The weak reference lets the attachment be freed during the download. Its completion then
    // returns early, and the caller's callback is not called.
    std::weak_ptr<RPTFeedbackMessageAttachment> weak = weak_from_this();
    operation->setCompletion([weak, completion](std::shared_ptr<RPTHTTPOperation> op,
                                                std::optional<pf::Data> data, pf::ErrorPtr error) {
        auto self = weak.lock();
        if (!self) return;
        self->isLoading_ = false;
        self->download_.reset();
        const auto response = op ? op->response() : nullptr;
        // The fetch counts as stored only with no error, status 200 and a non-empty body; any
        // other outcome keeps the old state and reports false.
        const bool stored =
            !error && response && response->statusCode() == 200 && data && !data->empty();
        if (stored) self->replaceData(*data);
        if (completion) completion(stored);
    });
    // Holds the running operation until its completion resets the field.
    download_ = operation;
    operation->start();
    return true;
}

void RPTFeedbackMessageAttachment::deleteContents() {
    // Without a filename nothing is removed. tempFilename_ keeps the old path, so a later setData
    // writes to it again.
    if (!filename_) return;
    (void)pf::FileManager::removeItem(*filename_);
    filename_.reset();
}

std::optional<std::string> RPTFeedbackMessageAttachment::previewItemURL() {
    if (auto local = localURL()) return local;
    // Before a download, this returns the path the file will have, which may not exist yet.
    if (sourceURL_) return "file://" + possibleFilename();
    return std::nullopt;
}

bool RPTFeedbackMessageAttachment::canPreview() const {
    // Image types and every "text/" type can be previewed.
    return isImage() || (contentType_ && contentType_->starts_with("text/"));
}

void RPTFeedbackMessageAttachment::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (contentType_) coder.encodeString(*contentType_, "contentType");
    // The full path is archived, but decoding keeps only its final name.
    if (filename_) coder.encodeString(*filename_, "filename");
    if (originalFilename_) coder.encodeString(*originalFilename_, "originalFilename");
    if (sourceURL_) coder.encodeString(*sourceURL_, "url");
}

void RPTFeedbackMessageAttachment::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = "RPTFeedbackMessageAttachment",
             .create = [] { return std::make_shared<RPTFeedbackMessageAttachment>(); },
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 auto attachment = std::make_shared<RPTFeedbackMessageAttachment>();
                 attachment->contentType_ = coder.decodeStringForKey("contentType");
                 attachment->originalFilename_ = coder.decodeStringForKey("originalFilename");
                 attachment->sourceURL_ = coder.decodeStringForKey("url");
                 // The stored path may come from another container location, or from a file
                 // that was tampered with: only its name counts, inside our own cache.
                 if (auto stored = coder.decodeStringForKey("filename")) {
                     if (auto name = plainFileName(*stored)) {
                         attachment->filename_ = attachment->cachePath_ + "/" + *name;
                         // Both fields hold the same path, so a later setData or download rewrites
                         // this file instead of creating a new UUID name.
                         attachment->tempFilename_ = attachment->filename_;
                     }
                 }
                 return attachment;
             }});
    });
}
