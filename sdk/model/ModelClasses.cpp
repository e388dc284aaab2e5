/*
 * Registers each resource model class with the class registry in one pass, so keyed archives can
 * rebuild any of them by name. Each call goes to the class's own static registerClass;
 * KXWhitelistEntry's, for one, hands a class name and its superclass name to
 * kx_model::registerArchivableClass. KXBridgeResource comes first, and the classes are grouped so
 * that a part or record class sits near the class that holds it. A class left out of this list
 * cannot be decoded from an archive.
 */
#include "sdk/model/ModelClasses.h"

#include "sdk/model/KXBackup.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXDaylightSensor.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXFactoryLuminaireInfo.h"
#include "sdk/model/KXGenericFlagSensor.h"
#include "sdk/model/KXGenericStatusSensor.h"
#include "sdk/model/KXGeofenceSensor.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXHumiditySensor.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXLightSource.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXMultiLight.h"
#include "sdk/model/KXOpenCloseSensor.h"
#include "sdk/model/KXPortalState.h"
#include "sdk/model/KXPresenceSensor.h"
#include "sdk/model/KXRule.h"
#include "sdk/model/KXScene.h"
#include "sdk/model/KXSchedule.h"
#include "sdk/model/KXSoftwareUpdateStatus.h"
#include "sdk/model/KXSwitch.h"
#include "sdk/model/KXTemperatureSensor.h"
#include "sdk/model/KXWhitelistEntry.h"

void registerModelClasses() {
    // Later resource classes add their registration here.
    KXBridgeResource::registerClass();
    // A light's state record is registered just ahead of the light that holds it.
    KXLightState::registerClass();
    KXLight::registerClass();
    KXGroup::registerClass();
    KXScene::registerClass();
    KXSchedule::registerClass();
    KXWhitelistEntry::registerClass();
    // The device types record comes before the update status that holds it.
    KXSoftwareUpdateStatusDeviceTypes::registerClass();
    KXSoftwareUpdateStatus::registerClass();
    KXPortalState::registerClass();
    KXBackup::registerClass();
    KXBridgeConfiguration::registerClass();
    // The light point, light source and factory luminaire records come before the multi-light
    // classes built from them.
    KXLightPointInfo::registerClass();
    KXLightSourceInfo::registerClass();
    KXFactoryLuminaireInfo::registerClass();
    KXMultiLight::registerClass();
    KXLightSource::registerClass();
    KXFactoryLuminaire::registerClass();
    // Each rule part is registered in base-then-simple order, with KXRule after all four.
    KXRuleCondition::registerClass();
    KXSimpleRuleCondition::registerClass();
    KXRuleAction::registerClass();
    KXSimpleRuleAction::registerClass();
    KXRule::registerClass();
    // The common sensor state, config and sensor classes come first; each sensor kind that follows
    // registers its sensor, then its state, then its config.
    KXSensorState::registerClass();
    KXSensorConfig::registerClass();
    KXSensor::registerClass();
    KXDaylightSensor::registerClass();
    KXDaylightSensorState::registerClass();
    KXDaylightSensorConfig::registerClass();
    KXGeofenceSensor::registerClass();
    KXGeofenceSensorState::registerClass();
    KXGeofenceSensorConfig::registerClass();
    KXPresenceSensor::registerClass();
    KXPresenceSensorState::registerClass();
    KXPresenceSensorConfig::registerClass();
    KXGenericFlagSensor::registerClass();
    KXGenericFlagSensorState::registerClass();
    KXGenericFlagSensorConfig::registerClass();
    KXGenericStatusSensor::registerClass();
    KXGenericStatusSensorState::registerClass();
    KXGenericStatusSensorConfig::registerClass();
    KXHumiditySensor::registerClass();
    KXHumiditySensorState::registerClass();
    KXHumiditySensorConfig::registerClass();
    KXOpenCloseSensor::registerClass();
    KXOpenCloseSensorState::registerClass();
    KXOpenCloseSensorConfig::registerClass();
    KXSwitch::registerClass();
    KXSwitchState::registerClass();
    KXSwitchConfig::registerClass();
    KXTemperatureSensor::registerClass();
    KXTemperatureSensorState::registerClass();
    KXTemperatureSensorConfig::registerClass();
    // The switch model records; KXSwitchDeviceInfo is the value type of
    // KXUtilities::SwitchKnowledgeBase.
    KXSwitchButtonInfo::registerClass();
    KXSwitchButtonActionPair::registerClass();
    KXSwitchDeviceInfo::registerClass();
}
