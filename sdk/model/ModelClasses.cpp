#include "sdk/model/ModelClasses.h"

#include "sdk/model/KXBackup.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXFactoryLuminaireInfo.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXLightSource.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXMultiLight.h"
#include "sdk/model/KXRule.h"
#include "sdk/model/KXPortalState.h"
#include "sdk/model/KXScene.h"
#include "sdk/model/KXSchedule.h"
#include "sdk/model/KXSoftwareUpdateStatus.h"
#include "sdk/model/KXWhitelistEntry.h"

void registerModelClasses() {
    // Later resource classes add their registration here.
    KXBridgeResource::registerClass();
    KXLightState::registerClass();
    KXLight::registerClass();
    KXGroup::registerClass();
    KXScene::registerClass();
    KXSchedule::registerClass();
    KXWhitelistEntry::registerClass();
    KXSoftwareUpdateStatusDeviceTypes::registerClass();
    KXSoftwareUpdateStatus::registerClass();
    KXPortalState::registerClass();
    KXBackup::registerClass();
    KXBridgeConfiguration::registerClass();
    KXLightPointInfo::registerClass();
    KXLightSourceInfo::registerClass();
    KXFactoryLuminaireInfo::registerClass();
    KXMultiLight::registerClass();
    KXLightSource::registerClass();
    KXFactoryLuminaire::registerClass();
    KXRuleCondition::registerClass();
    KXSimpleRuleCondition::registerClass();
    KXRuleAction::registerClass();
    KXSimpleRuleAction::registerClass();
    KXRule::registerClass();
}
