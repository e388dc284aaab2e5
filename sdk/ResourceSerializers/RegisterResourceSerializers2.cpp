#include "sdk/ResourceSerializers/RegisterResourceSerializers2.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/ClassRegistry.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer8.h"
#include "sdk/ResourceSerializers/KXGroupSerializer3.h"
#include "sdk/ResourceSerializers/KXResourceSerializers.h"
#include "sdk/ResourceSerializers/KXSceneSerializer3.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer5.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer1.h"
#include "sdk/model/KXBridgeConfiguration.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXScene.h"
#include "sdk/model/KXSchedule.h"

namespace {

template <typename T>
void add(std::string name, std::string superclassName, std::vector<std::string> protocols = {}) {
    pf::ClassInfo info;
    info.name = std::move(name);
    info.superclassName = std::move(superclassName);
    info.protocols = std::move(protocols);
    info.create = [] { return std::static_pointer_cast<pf::Object>(std::make_shared<T>()); };
    pf::ClassRegistry::shared().registerClass(std::move(info));
}

}  // namespace

void registerResourceSerializers2() {
    registerSerializerBase();
    add<KXGroupSerializer1>("KXGroupSerializer1", "KXSerializer", {"KXGroupSerializer"});
    add<KXGroupSerializer2>("KXGroupSerializer2", "KXGroupSerializer1");
    add<KXGroupSerializer3>("KXGroupSerializer3", "KXGroupSerializer2");
    add<KXSceneSerializer1>("KXSceneSerializer1", "KXSerializer", {"KXSceneSerializer"});
    add<KXSceneSerializer2>("KXSceneSerializer2", "KXSceneSerializer1");
    add<KXSceneSerializer3>("KXSceneSerializer3", "KXSceneSerializer2");
    add<KXTimeZoneSerializer1>("KXTimeZoneSerializer1", "KXSerializer", {"KXTimeZoneSerializer"});
    add<KXScheduleSerializer1>("KXScheduleSerializer1", "KXSerializer", {"KXScheduleSerializer"});
    add<KXScheduleSerializer2>("KXScheduleSerializer2", "KXScheduleSerializer1");
    add<KXScheduleSerializer3>("KXScheduleSerializer3", "KXScheduleSerializer2");
    add<KXScheduleSerializer4>("KXScheduleSerializer4", "KXScheduleSerializer3");
    add<KXScheduleSerializer5>("KXScheduleSerializer5", "KXScheduleSerializer4");
    add<KXBridgeConfigurationSerializer1>("KXBridgeConfigurationSerializer1", "KXSerializer",
                                          {"KXBridgeConfigurationSerializer"});
    add<KXBridgeConfigurationSerializer2>("KXBridgeConfigurationSerializer2",
                                          "KXBridgeConfigurationSerializer1");
    add<KXBridgeConfigurationSerializer3>("KXBridgeConfigurationSerializer3",
                                          "KXBridgeConfigurationSerializer2");
    add<KXBridgeConfigurationSerializer4>("KXBridgeConfigurationSerializer4",
                                          "KXBridgeConfigurationSerializer3");
    add<KXBridgeConfigurationSerializer5>("KXBridgeConfigurationSerializer5",
                                          "KXBridgeConfigurationSerializer4");
    add<KXBridgeConfigurationSerializer6>("KXBridgeConfigurationSerializer6",
                                          "KXBridgeConfigurationSerializer5");
    add<KXBridgeConfigurationSerializer7>("KXBridgeConfigurationSerializer7",
                                          "KXBridgeConfigurationSerializer6");
    add<KXBridgeConfigurationSerializer8>("KXBridgeConfigurationSerializer8",
                                          "KXBridgeConfigurationSerializer7");
}

void registerResourceModelClasses2() {
    KXGroup::registerClass();
    KXScene::registerClass();
    KXSchedule::registerClass();
    KXWhitelistEntry::registerClass();
    KXSoftwareUpdateStatusDeviceTypes::registerClass();
    KXSoftwareUpdateStatus::registerClass();
    KXPortalState::registerClass();
    KXBackup::registerClass();
    KXBridgeConfiguration::registerClass();
}
