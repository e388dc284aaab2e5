#pragma once

// The base of every bridge resource: an identifier and a name, a validation that
// lists what is wrong as KXError values, a merge of the fields another instance
// has set, field-by-field equality and keyed coding. A plain value held by
// shared_ptr; changed on one thread at a time, no locking.
//
// Subclasses override the virtual hooks and call the base's versions where their
// contract includes the base's fields (see sdk/model/README.md).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Coding.h"
#include "platform/Error.h"
#include "platform/Object.h"

namespace pf {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace pf

class KXBridgeResource : public pf::Object, public pf::Coding {
public:
    KXBridgeResource() = default;
    // Decodes "identifier" and "name" (absent keys give absent fields).
    explicit KXBridgeResource(pf::KeyedUnarchiver& coder);
    ~KXBridgeResource() override = default;

    std::string className() const override { return "KXBridgeResource"; }

    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) {
        identifier_ = std::move(identifier);
    }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    // Writes "identifier" and "name"; absent values are not written.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // True when identifiers and names are each absent on both sides or equal. The base does
    // not compare classes; subclasses require the other to be of their class or a subclass.
    virtual bool isEqual(const KXBridgeResource& other) const;

    // Returns the problems of the resource as KXError values; empty when it is valid. The
    // base reports code 44 "identifier or name is nil" under "errorDescription".
    virtual std::vector<pf::ErrorPtr> validate() const;

    // Takes over the identifier and name when the other has them set.
    virtual void merge(const KXBridgeResource& other);

    // Registers this class with pf::ClassRegistry (called by registerModelClasses()).
    static void registerClass();

private:
    std::optional<std::string> identifier_;
    std::optional<std::string> name_;
};
