/*
 * Version 8 adds the migration request body and reads factory-new state, the replaced bridge id
 * and the backup status into the configuration. parseBackup maps the backup object's status text
 * to a backup state.
 */
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer8.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXBridgeConfiguration.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXBridgeConfigurationSerializer8::startMigrationPacket() const {
    // Replaces the nothing that earlier versions return for this request.
    return pf::Dictionary{{"backup", pf::Dictionary{{"status", "startmigration"}}}};
}

std::shared_ptr<KXBridgeConfiguration> KXBridgeConfigurationSerializer8::parseBridgeConfig(
    const pf::Value& json, KXParseErrorSlot error) const {
    auto config = KXBridgeConfigurationSerializer7::parseBridgeConfig(json, error);
    if (!config) return nullptr;
    const pf::Dictionary& fields = *json.dictionary();
    config->setFactoryNew(numberMember(fields, "factorynew"));
    config->setReplacesBridgeId(stringMember(fields, "replacesbridgeid"));
    if (const pf::Value* backup = member(fields, "backup")) {
        // A backup that fails to parse stores an error but leaves the configuration returned
        // without a backup.
        config->setBackup(parseBackup(*backup, error));
    }
    return config;
}

std::shared_ptr<KXBackup> KXBridgeConfigurationSerializer8::parseBackup(
    const pf::Value& json, KXParseErrorSlot error) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        store(error, parseError("Error parsing backup: JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    auto backup = std::make_shared<KXBackup>();
    const std::optional<std::string> status = stringMember(*fields, "status");
    // Comparing an absent status to each text is false, so a missing or unknown status leaves the
    // state as the new backup has it.
    if (status == "startmigration") {
        backup->setBackupState(KXBackupState::StartMigration);
    } else if (status == "fileready_disabled") {
        backup->setBackupState(KXBackupState::FileReadyDisabled);
    } else if (status == "prepare_restore") {
        backup->setBackupState(KXBackupState::PrepareRestore);
    } else if (status == "restoring") {
        backup->setBackupState(KXBackupState::Restoring);
    }
    backup->setErrorCode(numberMember(*fields, "errorcode"));
    return backup;
}
