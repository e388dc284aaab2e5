/*
 * Archives a bridge's backup status. The unarchiver constructor reads the state and an optional
 * error code, encodeWithCoder writes them back under the same keys, isEqual compares both fields,
 * and copy returns a new shared instance made by the copy constructor.
 */
#include "sdk/model/KXBackup.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

KXBackup::KXBackup(pf::KeyedUnarchiver& coder)
    : backupState_(kx_model::decodeEnum<KXBackupState>(coder, "backupState")) {
    if (auto value = coder.decodeValueForKey("errorCode")) errorCode_ = KXNumber::fromValue(*value);
}

bool KXBackup::isEqual(const KXBackup& other) const {
    return backupState_ == other.backupState_ && errorCode_ == other.errorCode_;
}

void KXBackup::encodeWithCoder(pf::KeyedArchiver& coder) const {
    coder.encodeInt32(static_cast<std::int32_t>(backupState_), "backupState");
    // A missing error code is not written, so decoding it leaves errorCode_ empty again.
    if (errorCode_) coder.encodeValue(errorCode_->value(), "errorCode");
}

std::shared_ptr<KXBackup> KXBackup::copy() const { return std::make_shared<KXBackup>(*this); }

void KXBackup::registerClass() { kx_model::registerArchivableClass<KXBackup>("KXBackup", ""); }
