#pragma once

// Registration with pf::ClassRegistry of the group, scene, time-zone, schedule and bridge
// configuration serializers, so the version manager can create them by class name. May be
// called any number of times from any thread; registering again replaces the entries.

// Registers KXGroupSerializer1-3, KXSceneSerializer1-3, KXTimeZoneSerializer1,
// KXScheduleSerializer1-5 and KXBridgeConfigurationSerializer1-8.
void registerResourceSerializers2();
