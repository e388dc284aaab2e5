#pragma once

// The persistent index of report blocks not yet delivered: data key -> blocks, oldest first,
// and whether the service ever accepted a report. Kept in "TallySenderIndex.info" (written
// atomically). At set-up, blocks of other keys are dropped and block files that no entry names
// (a kill between writing a block and the index) are taken back under the current key, then
// the list is trimmed to the newest 50. SDK queue only.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/sender/TallyDataSenderBlockInfo.h"
#include "platform/Value.h"

class TallyDataSenderIndex {
    struct Passkey {};

public:
    static constexpr const char* kFileName = "TallySenderIndex.info";
    static constexpr std::size_t kMaxBlocks = 50;
    using BlockList = std::vector<std::shared_ptr<TallyDataSenderBlockInfo>>;

    // The index of the file, or an empty one (an unreadable file is deleted).
    static std::shared_ptr<TallyDataSenderIndex> instantiatedIndex();
    // The index of an archive's root value; null when it is no dictionary.
    static std::shared_ptr<TallyDataSenderIndex> fromArchiveValue(const pf::Value& value);
    static std::string filePath();

    explicit TallyDataSenderIndex(Passkey) {}
    TallyDataSenderIndex(const TallyDataSenderIndex&) = delete;
    TallyDataSenderIndex& operator=(const TallyDataSenderIndex&) = delete;

    bool sentReportSuccessfully() const { return sentReportSuccessfully_; }
    void setSentReportSuccessfully(bool sent) { sentReportSuccessfully_ = sent; }
    const std::map<std::string, BlockList>& indexMap() const { return indexMap_; }

    bool saveState() const;
    pf::Value archiveValue() const;
    void addBlockInfo(std::shared_ptr<TallyDataSenderBlockInfo> block, const std::string& dataKey);
    void removeBlockInfoWithIdentifier(const std::string& identifier, const std::string& dataKey);
    // Drops other keys' blocks (files too), takes back orphaned block files, trims.
    void setupForCurrentDataKey(const std::string& dataKey);
    // Deletes the oldest blocks beyond 50; true when it did (and saved).
    bool discardOutdatedBlocksForDataKey(const std::string& dataKey);
    BlockList notSentBlocksForDataKey(const std::string& dataKey) const;

private:
    // Adds the UUID-named files of the folder that no entry names; true when any was.
    bool adoptOrphanedBlocks(const std::string& dataKey);

    bool sentReportSuccessfully_ = false;
    std::map<std::string, BlockList> indexMap_;
};
