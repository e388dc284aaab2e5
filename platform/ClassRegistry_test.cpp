/*
 * Tests ClassRegistry on a private instance per test, filled by registerTestClasses with a
 * three-level chain, an unrelated root that declares the same protocol name, and a class whose
 * superclass is never registered. The tests cover superclass walks, inherited protocols,
 * factories, typed class operations that are not inherited, replacement that leaves earlier
 * lookups alive, a superclass cycle, and lookups running while another thread registers.
 */
#include "platform/ClassRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pf::ClassInfo;
using pf::ClassRegistry;

// Reports the name it was built with as its class name, so a created object shows which factory
// made it.
class Named : public pf::Object {
public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

using MakeDefault = std::function<std::string()>;
using Scale = std::function<int(int)>;

// Builds an entry field by field: ClassInfo's members have no default initializers, so a
// designated initializer that leaves some out trips -Wmissing-field-initializers.
ClassInfo classInfo(std::string name, std::string superclassName,
                    std::vector<std::string> protocols = {}, bool creatable = false) {
    ClassInfo info;
    info.name = std::move(name);
    info.superclassName = std::move(superclassName);
    info.protocols = std::move(protocols);
    if (creatable) {
        // The lambda captures a copy of the name rather than info, since info is moved out when it
        // is returned.
        info.create = [className = info.name] { return std::make_shared<Named>(className); };
    }
    return info;
}

// A small hierarchy: Serializer <- LightSerializer1 <- LightSerializer2, plus an unrelated
// root and a class whose superclass was never registered.
void registerTestClasses(ClassRegistry& registry) {
    // Registration order is free: superclasses are resolved by name only at lookup time, which is
    // why Orphan can name a class that never registers.
    registry.registerClass(classInfo("Serializer", "", {"Serializing"}));
    ClassInfo light1 = classInfo("LightSerializer1", "Serializer", {"LightSerializer"}, true);
    // The lambda is wrapped in MakeDefault before it is stored, because std::any_cast needs the
    // exact stored type; a bare lambda would never match classOperation<MakeDefault>.
    light1.classOperations.emplace("defaultName", MakeDefault([] { return std::string("light"); }));
    registry.registerClass(std::move(light1));
    registry.registerClass(classInfo("LightSerializer2", "LightSerializer1", {}, true));
    registry.registerClass(classInfo("Other", "", {"LightSerializer"}));
    registry.registerClass(classInfo("Orphan", "Missing"));
}

TEST(ClassRegistryTest, IsKindOfFollowsSuperclasses) {
    ClassRegistry registry;
    registerTestClasses(registry);
    // Edge cases: Orphan's walk fails at the unregistered Missing. An unknown name fails before
    // any comparison, even against itself. An empty ancestor never matches, because reaching a
    // root ends the walk.
    struct Case {
        const char* name;
        const char* ancestor;
        bool expected;
    } cases[] = {
        {"LightSerializer2", "LightSerializer2", true},
        {"LightSerializer2", "LightSerializer1", true},
        {"LightSerializer2", "Serializer", true},
        {"LightSerializer1", "LightSerializer2", false},
        {"Other", "Serializer", false},
        {"Orphan", "Missing", false},
        {"Unknown", "Unknown", false},
        {"Serializer", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.ancestor);
        EXPECT_EQ(c.expected, registry.isKindOf(c.name, c.ancestor));
    }
}

TEST(ClassRegistryTest, ConformsToIncludesInheritedProtocols) {
    ClassRegistry registry;
    registerTestClasses(registry);
    // Other declares LightSerializer itself, not through Serializer. Serializer gets false because
    // protocols pass only from a superclass down to its subclasses, never upward.
    struct Case {
        const char* name;
        const char* protocol;
        bool expected;
    } cases[] = {
        {"LightSerializer1", "LightSerializer", true},
        {"LightSerializer2", "LightSerializer", true},
        {"LightSerializer2", "Serializing", true},
        {"Serializer", "LightSerializer", false},
        {"Other", "LightSerializer", true},
        {"Other", "Serializing", false},
        {"Unknown", "Serializing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.protocol);
        EXPECT_EQ(c.expected, registry.conformsTo(c.name, c.protocol));
    }
}

TEST(ClassRegistryTest, CreatesByName) {
    ClassRegistry registry;
    registerTestClasses(registry);
    // LightSerializer2 has its own factory, so the object names LightSerializer2 and not its
    // superclass.
    auto object = registry.create("LightSerializer2");
    ASSERT_TRUE(object);
    EXPECT_EQ("LightSerializer2", object->className());
    // Not creatable, or not registered: null.
    EXPECT_EQ(nullptr, registry.create("Serializer"));
    EXPECT_EQ(nullptr, registry.create("Unknown"));
    // Byte order puts "Orphan" before "Other", since 'p' sorts before 't'.
    EXPECT_EQ((std::vector<std::string>{"LightSerializer1", "LightSerializer2", "Orphan", "Other",
                                        "Serializer"}),
              registry.allClassNames());
}

TEST(ClassRegistryTest, ClassOperationsAreTypedAndNotInherited) {
    ClassRegistry registry;
    registerTestClasses(registry);
    auto makeDefault = registry.classOperation<MakeDefault>("LightSerializer1", "defaultName");
    ASSERT_TRUE(makeDefault);
    EXPECT_EQ("light", (*makeDefault)());
    // Wrong type, wrong selector, subclass, unknown class: null.
    EXPECT_EQ(nullptr, registry.classOperation<Scale>("LightSerializer1", "defaultName"));
    EXPECT_EQ(nullptr, registry.classOperation<MakeDefault>("LightSerializer1", "other"));
    // LightSerializer2 inherits from LightSerializer1, but classOperation reads only the named
    // class's own entry.
    EXPECT_EQ(nullptr, registry.classOperation<MakeDefault>("LightSerializer2", "defaultName"));
    EXPECT_EQ(nullptr, registry.classOperation<MakeDefault>("Unknown", "defaultName"));
}

TEST(ClassRegistryTest, ReplacingAClassKeepsEarlierLookupsValid) {
    ClassRegistry registry;
    registerTestClasses(registry);
    auto before = registry.find("LightSerializer1");
    auto operation = registry.classOperation<MakeDefault>("LightSerializer1", "defaultName");
    // The replacement has Other as its superclass and no factory.
    registry.registerClass(classInfo("LightSerializer1", "Other"));
    // The old entry and its operation live on in the hands of those who looked them up.
    ASSERT_TRUE(before && operation);
    EXPECT_EQ("Serializer", before->superclassName);
    EXPECT_EQ("light", (*operation)());
    // The walk now runs LightSerializer2 -> new LightSerializer1 -> Other, a root, so Serializer
    // is no longer reached.
    EXPECT_FALSE(registry.isKindOf("LightSerializer2", "Serializer"));
    EXPECT_TRUE(registry.isKindOf("LightSerializer2", "Other"));
    // The new entry has no factory, so create returns null.
    EXPECT_EQ(nullptr, registry.create("LightSerializer1"));
}

TEST(ClassRegistryTest, SuperclassCycleEndsTheWalk) {
    ClassRegistry registry;
    registry.registerClass(classInfo("A", "B"));
    registry.registerClass(classInfo("B", "A"));
    // A's superclass is B, so the walk matches on its second step.
    EXPECT_TRUE(registry.isKindOf("A", "B"));
    // The walk alternates A, B, A, B until its depth bound of 64 ends it with false.
    EXPECT_FALSE(registry.isKindOf("A", "C"));
    EXPECT_FALSE(registry.conformsTo("A", "P"));
}

TEST(ClassRegistryTest, LookupsWhileRegisteringOnOtherThreads) {
    ClassRegistry registry;
    registerTestClasses(registry);
    // The writer only adds new names, so entries the reader uses are never replaced and no lookup
    // on this thread should miss.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            registry.registerClass(classInfo("Extra" + std::to_string(i), "LightSerializer2"));
        }
    });
    int misses = 0;
    for (int i = 0; i < 200; ++i) {
        if (!registry.isKindOf("LightSerializer2", "Serializer")) ++misses;
        if (!registry.create("LightSerializer1")) ++misses;
    }
    writer.join();
    EXPECT_EQ(0, misses);
    // Extra199 -> LightSerializer2 -> LightSerializer1 -> Serializer, whose own protocols include
    // Serializing: found on the fourth step.
    EXPECT_TRUE(registry.conformsTo("Extra199", "Serializing"));
    EXPECT_TRUE(&ClassRegistry::shared() == &ClassRegistry::shared());
}

}  // namespace
