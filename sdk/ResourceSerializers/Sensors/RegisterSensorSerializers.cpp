/*
 * Registers the two sensor serializer classes under their names and parents so they can be created
 * by class name.
 */
#include "sdk/ResourceSerializers/Sensors/RegisterSensorSerializers.h"

#include "sdk/ResourceSerializers/KXResourceSerializers.h"
#include "sdk/ResourceSerializers/Sensors/KXSensorSerializer2.h"

void registerSensorSerializers() {
    // The base is registered before the classes that name it as a parent, and 1 before 2, which
    // names 1.
    registerSerializerBase();
    registerSerializerClass<KXSensorSerializer1>("KXSensorSerializer1", "KXSerializer",
                                                 {"KXSensorSerializer"});
    registerSerializerClass<KXSensorSerializer2>("KXSensorSerializer2", "KXSensorSerializer1");
}
