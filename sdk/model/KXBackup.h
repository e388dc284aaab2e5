#pragma once

// The bridge's backup and migration status. A plain value held by shared_ptr; changed on
// one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "sdk/model/KXNumber.h"

namespace pf {
class KeyedUnarchiver;
}

enum class KXBackupState : std::int32_t {
    Idle = 0,               // "idle"; also the initial value and any other text
    StartMigration = 1,     // "startmigration"
    FileReadyDisabled = 2,  // "fileready_disabled"
    PrepareRestore = 3,     // "prepare_restore"
    Restoring = 4,          // "restoring"
};

class KXBackup : public pf::Object, public pf::Coding {
public:
    KXBackup() = default;
    // Decodes "backupState" and "errorCode".
    explicit KXBackup(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXBackup"; }

    KXBackupState backupState() const { return backupState_; }
    void setBackupState(KXBackupState state) { backupState_ = state; }
    const std::optional<KXNumber>& errorCode() const { return errorCode_; }
    void setErrorCode(std::optional<KXNumber> code) { errorCode_ = code; }

    bool isEqual(const KXBackup& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXBackup> copy() const;

    static void registerClass();

private:
    KXBackupState backupState_ = KXBackupState::Idle;
    std::optional<KXNumber> errorCode_;
};
