#pragma once

// The root of classes that are created by name or decoded from keyed archives
// (see ClassRegistry): an object that can tell the name of its class.

#include <string>

namespace pf {

class Object {
public:
    virtual ~Object() = default;
    // The name under which the object's class is registered.
    virtual std::string className() const = 0;
};

}  // namespace pf
