#pragma once

// Registration of the resource model's classes with pf::ClassRegistry, so keyed
// archives can decode them. Callable any number of times from any thread; code that
// unarchives resources calls it first (registration is never static).

// Registers every resource class: KXBridgeResource, KXLight, KXLightState, KXGroup, KXScene,
// KXSchedule, KXBridgeConfiguration and its parts, multi-light luminaires, rules, sensors of
// the nine kinds and the switch model records.
void registerModelClasses();
