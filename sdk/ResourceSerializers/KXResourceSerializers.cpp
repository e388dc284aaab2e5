/*
 * Registers the serializer classes with the shared class registry, one chain at a time: the base
 * KXSerializer first, then each numbered serializer under the one before it, with the first class
 * of each chain also adopting a protocol name.
 */
#include "sdk/ResourceSerializers/KXResourceSerializers.h"

#include <memory>
#include <string>

#include "platform/ClassRegistry.h"
#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/ResourceSerializers/KXRuleSerializer3.h"
#include "sdk/ResourceSerializers/RegisterResourceSerializers2.h"

void registerSerializerBase() { registerSerializerClass<KXSerializer>("KXSerializer", ""); }

void registerLightSerializers() {
    registerSerializerBase();
    // The first light class sits under KXSerializer and lists the KXLightSerializer protocol; each
    // later class names its predecessor as superclass.
    registerSerializerClass<KXLightSerializer1>("KXLightSerializer1", "KXSerializer",
                                                {"KXLightSerializer"});
    registerSerializerClass<KXLightSerializer2>("KXLightSerializer2", "KXLightSerializer1");
    registerSerializerClass<KXLightSerializer3>("KXLightSerializer3", "KXLightSerializer2");
    registerSerializerClass<KXLightSerializer4>("KXLightSerializer4", "KXLightSerializer3");
    registerSerializerClass<KXLightSerializer5>("KXLightSerializer5", "KXLightSerializer4");
    registerSerializerClass<KXLightSerializer6>("KXLightSerializer6", "KXLightSerializer5");
    registerSerializerClass<KXLightSerializer7>("KXLightSerializer7", "KXLightSerializer6");
}

void registerRuleSerializers() {
    registerSerializerBase();
    registerSerializerClass<KXRuleSerializer1>("KXRuleSerializer1", "KXSerializer",
                                               {"KXRuleSerializer"});
    registerSerializerClass<KXRuleSerializer2>("KXRuleSerializer2", "KXRuleSerializer1");
    registerSerializerClass<KXRuleSerializer3>("KXRuleSerializer3", "KXRuleSerializer2");
}

// Both chains register the base again; registering a name a second time replaces its entry, so the
// repeat still leaves one KXSerializer entry.
void registerResourceSerializers() {
    // Later serializer chains add their registration calls here.
    registerResourceSerializers2();
    registerLightSerializers();
    registerRuleSerializers();
}
