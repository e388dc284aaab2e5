/*
 * Keeps the map from data key to report blocks still waiting for upload, oldest first, together
 * with the flag that a report was once accepted, and mirrors every change to one archive file.
 * instantiatedIndex reads that file through fromArchiveValue, and archiveValue writes the same two
 * keys back, so the two stay in step. Each mutating call (addBlockInfo,
 * removeBlockInfoWithIdentifier, discardOutdatedBlocksForDataKey and a setup that changed
 * something) rewrites the whole file through saveState. Removing or trimming a block also deletes
 * that block's own data before the entry goes.
 */
#include "analytics/sender/TallyDataSenderIndex.h"

#include <algorithm>
#include <set>

#include "analytics/support/TallyUtil.h"
#include "platform/FileManager.h"

std::string TallyDataSenderIndex::filePath() {
    return TallyUtil::filePathDirectory() + "/" + kFileName;
}

std::shared_ptr<TallyDataSenderIndex> TallyDataSenderIndex::instantiatedIndex() {
    const std::string path = filePath();
    // The file is removed only when unarchiving yields a value whose root is no dictionary; in
    // every other failing case the call simply falls through to a fresh index with no blocks and
    // the flag false.
    if (auto stored = TallyUtil::safeUnarchiveValueWithFile(path)) {
        if (auto index = fromArchiveValue(*stored)) return index;
        pf::FileManager::removeItem(path);  // readable, but no index
    }
    return std::make_shared<TallyDataSenderIndex>(Passkey{});
}

std::shared_ptr<TallyDataSenderIndex> TallyDataSenderIndex::fromArchiveValue(
    const pf::Value& value) {
    const pf::Dictionary* root = value.dictionary();
    if (!root) return nullptr;
    auto index = std::make_shared<TallyDataSenderIndex>(Passkey{});
    // A missing flag, or one that is not a bool, leaves the flag false.
    if (auto flag = root->find("TallySentReportSuccessfulKey"); flag != root->end()) {
        index->sentReportSuccessfully_ = flag->second.boolValue().value_or(false);
    }
    auto map = root->find("index");
    if (map == root->end() || !map->second.dictionary()) return index;  // a missing map: empty
    for (const auto& [key, list] : *map->second.dictionary()) {
        // Entries that are no array are dropped, and single blocks that TallyDataSenderBlockInfo
        // rejects are skipped, so an entry naming "../../outside" yields an empty list.
        if (!list.array()) continue;
        BlockList blocks;
        for (const auto& entry : *list.array()) {
            if (auto block = TallyDataSenderBlockInfo::fromArchiveValue(entry)) {
                blocks.push_back(std::move(block));
            }
        }
        // The key is kept even when every block was rejected, so the map can hold a key with an
        // empty list.
        index->indexMap_[key] = std::move(blocks);
    }
    return index;
}

pf::Value TallyDataSenderIndex::archiveValue() const {
    pf::Dictionary map;
    for (const auto& [key, blocks] : indexMap_) {
        pf::Array list;
        for (const auto& block : blocks) list.push_back(block->archiveValue());
        map[key] = pf::Value(std::move(list));
    }
    return pf::Value(
        pf::Dictionary{{"index", pf::Value(std::move(map))},
                       {"TallySentReportSuccessfulKey", pf::Value(sentReportSuccessfully_)}});
}

bool TallyDataSenderIndex::saveState() const {
    // The result is ignored by the mutators below; a failed write leaves memory ahead of the file
    // until the next successful save.
    return TallyUtil::archiveDictionary(archiveValue(), filePath());
}

void TallyDataSenderIndex::addBlockInfo(std::shared_ptr<TallyDataSenderBlockInfo> block,
                                        const std::string& dataKey) {
    // A null block or an empty key changes nothing and writes nothing.
    if (!block || dataKey.empty()) return;
    auto& list = indexMap_[dataKey];
    if (list.empty()) list.reserve(2);
    list.push_back(std::move(block));
    saveState();
}

void TallyDataSenderIndex::removeBlockInfoWithIdentifier(const std::string& identifier,
                                                         const std::string& dataKey) {
    if (identifier.empty() || dataKey.empty()) return;
    auto it = indexMap_.find(dataKey);
    if (it == indexMap_.end()) return;
    auto& list = it->second;
    // Only the first block with that identifier is removed; a duplicate would stay listed.
    auto match = std::find_if(list.begin(), list.end(),
                              [&](const auto& block) { return block->identifier() == identifier; });
    if (match == list.end()) return;
    (*match)->deletePersistentData();
    list.erase(match);
    saveState();
}

void TallyDataSenderIndex::setupForCurrentDataKey(const std::string& dataKey) {
    if (dataKey.empty()) return;
    bool changed = false;
    for (auto it = indexMap_.begin(); it != indexMap_.end();) {
        if (it->first == dataKey) {
            ++it;
            continue;
        }
        for (const auto& block : it->second) block->deletePersistentData();
        // erase returns the next element, so the loop neither skips nor revisits an entry.
        it = indexMap_.erase(it);
        changed = true;
    }
    // The call stands first so that it runs even when keys were already dropped; written the other
    // way round, || would skip it.
    changed = adoptOrphanedBlocks(dataKey) || changed;
    // Trimming saves on its own when it removes blocks, so a second save is made only when it did
    // not. With 60 current blocks it deletes the oldest 10, saves and returns true.
    if (changed && !discardOutdatedBlocksForDataKey(dataKey)) saveState();
}

bool TallyDataSenderIndex::adoptOrphanedBlocks(const std::string& dataKey) {
    const std::string folder = TallyUtil::filePathDirectory();
    auto names = pf::FileManager::contentsOfDirectory(folder);
    if (!names) return false;
    // Identifiers of every listed block, so only files that no entry names are taken back.
    std::set<std::string> known;
    for (const auto& [key, blocks] : indexMap_) {
        for (const auto& block : blocks) known.insert(block->identifier());
    }
    BlockList orphans;
    for (const auto& name : *names) {
        // Files whose names are not block identifiers, such as the index file itself, are never
        // adopted.
        if (!TallyDataSenderBlockInfo::isBlockIdentifier(name) || known.count(name)) continue;
        auto attributes = pf::FileManager::attributesOfItem(folder + "/" + name);
        // Only regular files whose attributes can be read qualify; directories and unreadable
        // items are skipped.
        if (!attributes || attributes->type != pf::FileType::Regular) continue;
        if (auto block = TallyDataSenderBlockInfo::blockWithIdentifier(
                name, attributes->size, attributes->modificationDate)) {
            TallyUtil::logf(2, "Tally: Taking back unlisted block [%@]", name);
            orphans.push_back(std::move(block));
        }
    }
    if (orphans.empty()) return false;
    auto& list = indexMap_[dataKey];
    list.insert(list.end(), orphans.begin(), orphans.end());
    // Re-sorting restores oldest-first order, which trimming depends on because it cuts from the
    // front; a missing creation date counts as pf::Date(), and stable_sort keeps the existing
    // order among equal dates.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->creationDate().value_or(pf::Date()) < b->creationDate().value_or(pf::Date());
    });
    return true;
}

bool TallyDataSenderIndex::discardOutdatedBlocksForDataKey(const std::string& dataKey) {
    if (dataKey.empty()) return false;
    auto it = indexMap_.find(dataKey);
    if (it == indexMap_.end() || it->second.size() <= kMaxBlocks) return false;
    auto& list = it->second;
    // With 53 blocks the excess is 3, so list[0] to list[2] lose their data and leave the list.
    const std::size_t excess = list.size() - kMaxBlocks;
    for (std::size_t i = 0; i < excess; ++i) list[i]->deletePersistentData();
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
    saveState();
    return true;
}

TallyDataSenderIndex::BlockList TallyDataSenderIndex::notSentBlocksForDataKey(
    const std::string& dataKey) const {
    auto it = indexMap_.find(dataKey);
    // Returns a copy of the list of shared pointers; an unknown key gives an empty list.
    return it == indexMap_.end() ? BlockList{} : it->second;
}
