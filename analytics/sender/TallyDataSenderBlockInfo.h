#pragma once

// One stored report: a file in the SDK files directory named by the block's identifier (a
// fresh UUID), holding the report bytes exactly, with its size and creation date. Touched
// only on the SDK queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/Value.h"

class TallyDataSenderBlockInfo {
    struct Passkey {};

public:
    // Writes the bytes (when given) to a new block file; null when that fails.
    static std::shared_ptr<TallyDataSenderBlockInfo> initWithData(
        const std::optional<pf::Data>& data);
    // A block for a file already on disk; null unless the identifier is a UUID.
    static std::shared_ptr<TallyDataSenderBlockInfo> blockWithIdentifier(std::string identifier,
                                                                         std::uint64_t dataSize,
                                                                         pf::Date creationDate);
    // The block of an index entry ("identifier", "dataSize", "creationDate"); null when the
    // identifier is missing or no UUID, so no entry can name a path outside the folder.
    static std::shared_ptr<TallyDataSenderBlockInfo> fromArchiveValue(const pf::Value& value);
    pf::Value archiveValue() const;
    // Whether the text has the UUID form block files are named with.
    static bool isBlockIdentifier(std::string_view text);

    explicit TallyDataSenderBlockInfo(Passkey) {}
    TallyDataSenderBlockInfo(const TallyDataSenderBlockInfo&) = delete;
    TallyDataSenderBlockInfo& operator=(const TallyDataSenderBlockInfo&) = delete;

    const std::string& identifier() const { return identifier_; }
    std::uint64_t dataSize() const { return dataSize_; }
    std::optional<pf::Date> creationDate() const { return creationDate_; }
    std::string filePath() const;

    // The file's bytes; nothing when it has gone.
    std::optional<pf::Data> data() const;
    // Rewrites the file; updates size and date on success.
    bool setData(const pf::Data& data);
    bool deletePersistentData() const;
    // "Block [<identifier>, <creation date>]".
    std::string description() const;

private:
    std::string identifier_;
    std::uint64_t dataSize_ = 0;
    std::optional<pf::Date> creationDate_;
};
