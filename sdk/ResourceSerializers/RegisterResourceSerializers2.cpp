/*
 * Registers the group, scene, time-zone, schedule and bridge-configuration serializer classes with
 * the class registry under their class names, each with the name of its parent. Each kind forms a
 * chain. Version 1 names KXSerializer as its parent and lists its kind's protocol name, and every
 * later version names the version just before it. Each registered name must equal what the created
 * object's className returns, which the test checks.
 */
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

void registerResourceSerializers2() {
    // Called before the chains; every version 1 in them names KXSerializer as its parent.
    registerSerializerBase();
    registerSerializerClass<KXGroupSerializer1>("KXGroupSerializer1", "KXSerializer",
                                                {"KXGroupSerializer"});
    // Later versions list no protocol, yet the test still expects each of them to conform to its
    // kind's protocol and be castable to it.
    registerSerializerClass<KXGroupSerializer2>("KXGroupSerializer2", "KXGroupSerializer1");
    registerSerializerClass<KXGroupSerializer3>("KXGroupSerializer3", "KXGroupSerializer2");
    registerSerializerClass<KXSceneSerializer1>("KXSceneSerializer1", "KXSerializer",
                                                {"KXSceneSerializer"});
    registerSerializerClass<KXSceneSerializer2>("KXSceneSerializer2", "KXSceneSerializer1");
    registerSerializerClass<KXSceneSerializer3>("KXSceneSerializer3", "KXSceneSerializer2");
    // Time zones have a single version, so this chain ends at version 1.
    registerSerializerClass<KXTimeZoneSerializer1>("KXTimeZoneSerializer1", "KXSerializer",
                                                   {"KXTimeZoneSerializer"});
    registerSerializerClass<KXScheduleSerializer1>("KXScheduleSerializer1", "KXSerializer",
                                                   {"KXScheduleSerializer"});
    registerSerializerClass<KXScheduleSerializer2>("KXScheduleSerializer2",
                                                   "KXScheduleSerializer1");
    registerSerializerClass<KXScheduleSerializer3>("KXScheduleSerializer3",
                                                   "KXScheduleSerializer2");
    registerSerializerClass<KXScheduleSerializer4>("KXScheduleSerializer4",
                                                   "KXScheduleSerializer3");
    registerSerializerClass<KXScheduleSerializer5>("KXScheduleSerializer5",
                                                   "KXScheduleSerializer4");
    // Adding a version means including its header, registering it with the current newest version
    // as its parent, and raising the count in the test. The test also fails when a version beyond
    // its count is registered.
    registerSerializerClass<KXBridgeConfigurationSerializer1>(
        "KXBridgeConfigurationSerializer1", "KXSerializer", {"KXBridgeConfigurationSerializer"});
    registerSerializerClass<KXBridgeConfigurationSerializer2>("KXBridgeConfigurationSerializer2",
                                                              "KXBridgeConfigurationSerializer1");
    registerSerializerClass<KXBridgeConfigurationSerializer3>("KXBridgeConfigurationSerializer3",
                                                              "KXBridgeConfigurationSerializer2");
    registerSerializerClass<KXBridgeConfigurationSerializer4>("KXBridgeConfigurationSerializer4",
                                                              "KXBridgeConfigurationSerializer3");
    registerSerializerClass<KXBridgeConfigurationSerializer5>("KXBridgeConfigurationSerializer5",
                                                              "KXBridgeConfigurationSerializer4");
    registerSerializerClass<KXBridgeConfigurationSerializer6>("KXBridgeConfigurationSerializer6",
                                                              "KXBridgeConfigurationSerializer5");
    registerSerializerClass<KXBridgeConfigurationSerializer7>("KXBridgeConfigurationSerializer7",
                                                              "KXBridgeConfigurationSerializer6");
    registerSerializerClass<KXBridgeConfigurationSerializer8>("KXBridgeConfigurationSerializer8",
                                                              "KXBridgeConfigurationSerializer7");
}
