#include "sdk/ResourceSerializers/KXResourceSerializers.h"

#include <memory>
#include <string>

#include "platform/ClassRegistry.h"
#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/ResourceSerializers/RegisterResourceSerializers2.h"

namespace {

template <typename T>
void registerSerializer(std::string name, std::string superclassName,
                        std::vector<std::string> protocols = {}) {
    pf::ClassInfo info;
    info.name = std::move(name);
    info.superclassName = std::move(superclassName);
    info.protocols = std::move(protocols);
    info.create = [] { return std::static_pointer_cast<pf::Object>(std::make_shared<T>()); };
    pf::ClassRegistry::shared().registerClass(std::move(info));
}

}  // namespace

void registerSerializerBase() { registerSerializer<KXSerializer>("KXSerializer", ""); }

void registerLightSerializers() {
    registerSerializerBase();
    registerSerializer<KXLightSerializer1>("KXLightSerializer1", "KXSerializer",
                                           {"KXLightSerializer"});
    registerSerializer<KXLightSerializer2>("KXLightSerializer2", "KXLightSerializer1");
    registerSerializer<KXLightSerializer3>("KXLightSerializer3", "KXLightSerializer2");
    registerSerializer<KXLightSerializer4>("KXLightSerializer4", "KXLightSerializer3");
    registerSerializer<KXLightSerializer5>("KXLightSerializer5", "KXLightSerializer4");
    registerSerializer<KXLightSerializer6>("KXLightSerializer6", "KXLightSerializer5");
    registerSerializer<KXLightSerializer7>("KXLightSerializer7", "KXLightSerializer6");
}

void registerResourceSerializers() {
    // Later serializer chains add their registration calls here.
    registerResourceSerializers2();
    registerLightSerializers();
}
