#pragma once

// Registration of the serializer classes with pf::ClassRegistry, so the version
// manager can create them by class name ("KX%@Serializer%@"). Each function may be
// called any number of times from any thread; registering again replaces the entry.

// Registers KXSerializer itself.
void registerSerializerBase();
// Registers KXLightSerializer1 to KXLightSerializer7 (and KXSerializer).
void registerLightSerializers();
// Registers every serializer chain of this library; the version manager calls it.
void registerResourceSerializers();
