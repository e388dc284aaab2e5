#pragma once

// An attachment sent with a crash report: file name, bytes and content type. Archivable under
// the class name "RPTReporterAttachment" (RPTCrashAttachment adds only an initializer).
// Immutable once made; any thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "platform/Value.h"

class RPTReporterAttachment : public pf::Object, public pf::Coding {
public:
    // A missing content type is "application/octet-stream".
    RPTReporterAttachment(std::optional<std::string> filename, std::optional<pf::Data> data,
                          std::optional<std::string> contentType);

    const std::optional<std::string>& filename() const { return filename_; }
    const std::optional<pf::Data>& reporterAttachmentData() const { return data_; }
    const std::string& contentType() const { return contentType_; }

    std::string className() const override { return "RPTReporterAttachment"; }
    // "filename" and "data" when set, "contentType" always.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // Registers the class for keyed archives (once; any thread).
    static void registerClass();

    // A keyed archive holding the attachment under "RPTCrashMetaAttachment", and back; a torn
    // or foreign archive reads as nothing.
    static std::optional<pf::Data> archivedData(
        const std::shared_ptr<const RPTReporterAttachment>& attachment);
    static std::shared_ptr<RPTReporterAttachment> fromArchivedData(const pf::Data& data);

private:
    std::optional<std::string> filename_;
    std::optional<pf::Data> data_;
    std::string contentType_;
};

class RPTCrashAttachment : public RPTReporterAttachment {
public:
    RPTCrashAttachment(std::optional<std::string> filename,
                       std::optional<pf::Data> crashAttachmentData,
                       std::optional<std::string> contentType)
        : RPTReporterAttachment(std::move(filename), std::move(crashAttachmentData),
                                std::move(contentType)) {}
};
