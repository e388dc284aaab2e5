/*
 * Maps one stored report to a file in the SDK files directory named by its identifier, and to the
 * index entry describing it. initWithData writes a new file under a fresh UUID.
 * blockWithIdentifier and fromArchiveValue rebuild blocks from known identifiers. archiveValue
 * writes the same fields that fromArchiveValue reads. Every file access checks the identifier's
 * form first, so only 36-character UUID names are ever joined to the directory.
 */
#include "analytics/sender/TallyDataSenderBlockInfo.h"

#include <cctype>

#include "analytics/support/TallyDateText.h"
#include "analytics/support/TallyUtil.h"
#include "platform/FileManager.h"
#include "platform/Format.h"

namespace {

// Reports are a few megabytes at most; a larger file in the folder is no block.
constexpr std::uint64_t kMaxBlockBytes = 64u << 20;

}  // namespace

bool TallyDataSenderBlockInfo::isBlockIdentifier(std::string_view text) {
    // The form is 8-4-4-4-12 hex digits with dashes at 8, 13, 18 and 23, as in
    // "123e4567-e89b-12d3-a456-426614174000"; hex digits of either case pass.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<TallyDataSenderBlockInfo> TallyDataSenderBlockInfo::initWithData(
    const std::optional<pf::Data>& data) {
    auto block = std::make_shared<TallyDataSenderBlockInfo>(Passkey{});
    block->identifier_ = TallyUtil::generateCFUUID();
    // With no data, nothing is written and the block is returned with size 0.
    const bool written = !data || pf::FileManager::writeFileAtomically(block->filePath(), *data);
    if (block->identifier_.empty() || !written) {
        TallyUtil::logf(2, "Failed to create TallyDataSenderBlockInfo for data size %lu",
                        static_cast<unsigned long>(data ? data->size() : 0));
        return nullptr;
    }
    block->dataSize_ = data ? data->size() : 0;
    block->creationDate_ = pf::Date::now();
    return block;
}

std::shared_ptr<TallyDataSenderBlockInfo> TallyDataSenderBlockInfo::blockWithIdentifier(
    std::string identifier, std::uint64_t dataSize, pf::Date creationDate) {
    if (!isBlockIdentifier(identifier)) return nullptr;
    auto block = std::make_shared<TallyDataSenderBlockInfo>(Passkey{});
    block->identifier_ = std::move(identifier);
    block->dataSize_ = dataSize;
    block->creationDate_ = creationDate;
    return block;
}

std::shared_ptr<TallyDataSenderBlockInfo> TallyDataSenderBlockInfo::fromArchiveValue(
    const pf::Value& value) {
    const pf::Dictionary* fields = value.dictionary();
    if (!fields) return nullptr;
    auto identifier = fields->find("identifier");
    if (identifier == fields->end() || !identifier->second.string() ||
        !isBlockIdentifier(*identifier->second.string())) {
        return nullptr;
    }
    auto block = std::make_shared<TallyDataSenderBlockInfo>(Passkey{});
    block->identifier_ = *identifier->second.string();
    if (auto size = fields->find("dataSize"); size != fields->end()) {
        // A missing or non-integer size reads as 0, and a missing date leaves the creation date
        // empty.
        block->dataSize_ = static_cast<std::uint64_t>(size->second.integerValue().value_or(0));
    }
    if (auto date = fields->find("creationDate"); date != fields->end()) {
        block->creationDate_ = date->second.dateValue();
    }
    return block;
}

pf::Value TallyDataSenderBlockInfo::archiveValue() const {
    pf::Dictionary fields{{"identifier", pf::Value(identifier_)},
                          {"dataSize", pf::Value(static_cast<std::int64_t>(dataSize_))}};
    // The date is left out when unknown, matching fromArchiveValue, which then leaves the creation
    // date unset.
    if (creationDate_) fields["creationDate"] = pf::Value(*creationDate_);
    return pf::Value(std::move(fields));
}

std::string TallyDataSenderBlockInfo::filePath() const {
    return TallyUtil::filePathDirectory() + "/" + identifier_;
}

std::optional<pf::Data> TallyDataSenderBlockInfo::data() const {
    if (!isBlockIdentifier(identifier_)) return std::nullopt;
    // Reading is capped at kMaxBlockBytes, so a file that has grown too large is not read into
    // memory whole.
    return pf::FileManager::readFile(filePath(), nullptr, kMaxBlockBytes);
}

bool TallyDataSenderBlockInfo::setData(const pf::Data& data) {
    if (!isBlockIdentifier(identifier_) ||
        !pf::FileManager::writeFileAtomically(filePath(), data)) {
        TallyUtil::logf(2, "Tally: Failed store block with id [%@]", identifier_);
        return false;
    }
    dataSize_ = data.size();
    // A rewrite counts as a new block for age: the creation date becomes now.
    creationDate_ = pf::Date::now();
    return true;
}

bool TallyDataSenderBlockInfo::deletePersistentData() const {
    // The identifier is checked again before removing, so a block whose identifier is not a UUID
    // never touches the file system.
    if (!isBlockIdentifier(identifier_)) return false;
    return pf::FileManager::removeItem(filePath());
}

std::string TallyDataSenderBlockInfo::description() const {
    return pf::format("Block [%@, %@]", identifier_, tallyDateDescription(creationDate_));
}
