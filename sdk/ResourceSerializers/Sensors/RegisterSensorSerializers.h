#pragma once

// Registration of KXSensorSerializer1 and 2 with pf::ClassRegistry, so the version manager
// can create them by class name. Callable any number of times from any thread.

void registerSensorSerializers();
