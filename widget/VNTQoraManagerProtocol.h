#pragma once

// The widget's manager protocol: set-up, tear-down and start are required; the object
// operations are optional and answer false unless a manager implements them.

#include <memory>

#include "platform/Object.h"

class VNTQoraManagerProtocol {
public:
    virtual ~VNTQoraManagerProtocol() = default;
    virtual bool initializeManager() = 0;
    virtual bool destroyManager() = 0;
    virtual bool startManager() = 0;
    virtual bool createObject(const std::shared_ptr<pf::Object>& /*object*/) { return false; }
    virtual bool deleteObject(const std::shared_ptr<pf::Object>& /*object*/) { return false; }
    virtual bool executeObject(const std::shared_ptr<pf::Object>& /*object*/) { return false; }
    virtual bool saveObject(const std::shared_ptr<pf::Object>& /*object*/) { return false; }
};
