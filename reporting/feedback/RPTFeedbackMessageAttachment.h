#pragma once

// One file of a feedback message: its bytes live in the attachment cache (the "attachments"
// folder of the SDK's settings directory) under a fresh UUID name with an extension chosen by
// MIME type; a service attachment starts with only its download address. Archivable under
// "RPTFeedbackMessageAttachment". Shared; main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "platform/Value.h"
#include "ui/Geometry.h"
#include "ui/Image.h"

class RPTHTTPOperation;
namespace ui {
class Image;
}

class RPTFeedbackMessageAttachment
    : public pf::Object,
      public pf::Coding,
      public std::enable_shared_from_this<RPTFeedbackMessageAttachment> {
public:
    // An empty attachment; creates the attachment cache folder when it is missing.
    RPTFeedbackMessageAttachment();
    RPTFeedbackMessageAttachment(const RPTFeedbackMessageAttachment&) = delete;
    RPTFeedbackMessageAttachment& operator=(const RPTFeedbackMessageAttachment&) = delete;

    // A new attachment holding the data (written to the cache), named "Attachment: <date>".
    static std::shared_ptr<RPTFeedbackMessageAttachment> attachmentWithData(
        const pf::Data& data, const std::optional<std::string>& contentType);

    // The file-name extension for a MIME type ("" when there is none).
    static std::string preferredExtensionForContentType(std::string_view contentType);

    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading) { isLoading_ = loading; }
    std::int64_t identifier() const { return identifier_; }
    void setIdentifier(std::int64_t identifier) { identifier_ = identifier; }
    const std::optional<std::string>& originalFilename() const { return originalFilename_; }
    void setOriginalFilename(std::optional<std::string> name) {
        originalFilename_ = std::move(name);
    }
    const std::optional<std::string>& contentType() const { return contentType_; }
    void setContentType(std::optional<std::string> type) { contentType_ = std::move(type); }
    const std::optional<std::string>& sourceURL() const { return sourceURL_; }
    void setSourceURL(std::optional<std::string> url) { sourceURL_ = std::move(url); }
    // Full path of the data file, when the data was stored.
    const std::optional<std::string>& filename() const { return filename_; }
    const std::string& cachePath() const { return cachePath_; }

    // Keeps the data in memory and writes it to possibleFilename().
    void setData(const pf::Data& data);
    // setData and forgets the thumbnails.
    void replaceData(const pf::Data& data);
    // The data, read from the file on first use; nothing when there is neither.
    std::optional<pf::Data> data();
    // The file path for this attachment's data, chosen once.
    const std::string& possibleFilename();
    // "file://" URL of the data file when it exists.
    std::optional<std::string> localURL() const;
    bool needsLoadingFromURL() const;
    bool isImage() const;
    // The decoded image for an image with data; null otherwise (no document icons here).
    ui::ImagePtr imageRepresentation();
    // The image fitted into the size (points, at the screen's scale), cached per size until
    // replaceData; null when there is no image.
    ui::ImagePtr thumbnailWithSize(ui::Size size);
    // Downloads the source when it needs loading and no download runs: https only; only a 200
    // answer with bytes is stored (replaceData). The loading mark is set meanwhile and cleared
    // at the end, so a failed download is tried again later. The completion runs on the main
    // queue with whether bytes were stored. Returns false when nothing was started.
    bool loadFromSourceURL(std::function<void(bool stored)> completion);
    // Removes the data file (errors ignored).
    void deleteContents();

    const std::optional<std::string>& previewItemTitle() const { return originalFilename_; }
    std::optional<std::string> previewItemURL();
    // Whether the preview screen can show the kind of file (images and text).
    bool canPreview() const;

    std::string className() const override { return "RPTFeedbackMessageAttachment"; }
    // "contentType", "filename", "originalFilename", "url" when set.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    static void registerClass();

private:
    std::optional<std::string> tempFilename_;  // decided once
    std::string cachePath_;
    bool isLoading_ = false;
    std::int64_t identifier_ = 0;
    std::optional<std::string> originalFilename_;
    std::optional<std::string> contentType_;
    std::optional<std::string> sourceURL_;
    std::map<std::pair<double, double>, ui::ImagePtr> thumbnailRepresentations_;
    std::optional<pf::Data> internalData_;
    std::optional<std::string> filename_;
    std::shared_ptr<RPTHTTPOperation> download_;  // while a download runs
};
