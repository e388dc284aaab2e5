#pragma once

// Registration of the resource model's classes with pf::ClassRegistry, so keyed
// archives can decode them. Callable any number of times from any thread; code that
// unarchives resources calls it first (registration is never static).

// Registers every resource class: KXBridgeResource, KXLight, KXLightState, KXGroup, KXScene,
// KXSchedule, KXBridgeConfiguration and the configuration's parts.
void registerModelClasses();
