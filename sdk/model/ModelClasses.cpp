#include "sdk/model/ModelClasses.h"

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXLightState.h"

void registerModelClasses() {
    // Later resource classes add their registration here.
    KXBridgeResource::registerClass();
    KXLightState::registerClass();
    KXLight::registerClass();
}
