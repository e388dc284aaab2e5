/*
 * Checks that registration makes every serializer version creatable by name, with the right parent
 * lineage and protocol, and that the listed model classes are registered with coder support.
 * expectChain walks one kind's versions in order, then checks that the chain stops exactly at the
 * expected count.
 */
#include "sdk/ResourceSerializers/RegisterResourceSerializers2.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ClassRegistry.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXSceneSerializer.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer.h"
#include "sdk/model/ModelClasses.h"

namespace {

template <typename Protocol>
void expectChain(const std::string& kind, int versions) {
    const pf::ClassRegistry& registry = pf::ClassRegistry::shared();
    for (int version = 1; version <= versions; ++version) {
        const std::string name = "KX" + kind + "Serializer" + std::to_string(version);
        SCOPED_TRACE(name);
        EXPECT_TRUE(registry.isKindOf(name, "KXSerializer"));
        EXPECT_TRUE(registry.conformsTo(name, "KX" + kind + "Serializer"));
        auto object = registry.create(name);
        ASSERT_TRUE(object);
        // Catches a class registered under a name that its className does not return.
        EXPECT_EQ(name, object->className());
        EXPECT_TRUE(std::dynamic_pointer_cast<Protocol>(object));
    }
    // Version count+1 must be absent, so a count below the real chain length also fails.
    EXPECT_FALSE(registry.find("KX" + kind + "Serializer" + std::to_string(versions + 1)));
}

TEST(RegisterResourceSerializers2Test, EveryChainIsCreatableByName) {
    registerResourceSerializers2();
    expectChain<KXGroupSerializer>("Group", 3);
    expectChain<KXSceneSerializer>("Scene", 3);
    expectChain<KXTimeZoneSerializer>("TimeZone", 1);
    expectChain<KXScheduleSerializer>("Schedule", 5);
    expectChain<KXBridgeConfigurationSerializer>("BridgeConfiguration", 8);
}

TEST(RegisterResourceSerializers2Test, ModelClassesAreDecodable) {
    registerModelClasses();
    for (const char* name : {"KXGroup", "KXScene", "KXSchedule", "KXBridgeConfiguration",
                             "KXWhitelistEntry", "KXSoftwareUpdateStatus",
                             "KXSoftwareUpdateStatusDeviceTypes", "KXPortalState", "KXBackup"}) {
        auto info = pf::ClassRegistry::shared().find(name);
        ASSERT_TRUE(info) << name;
        // Finding the entry is not enough; each class must also have its initWithCoder hook set.
        EXPECT_TRUE(info->initWithCoder) << name;
    }
}

}  // namespace
