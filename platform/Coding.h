#pragma once

// The keyed-coding protocol: a class whose objects go into keyed archives
// derives from pf::Object and pf::Coding, writes its fields in encodeWithCoder,
// and registers a ClassInfo::initWithCoder factory that reads them back.
//
// Example:
//   class KXThing : public pf::Object, public pf::Coding {
//       void encodeWithCoder(pf::KeyedArchiver& coder) const override {
//           if (name_) coder.encodeString(*name_, "name");
//       }
//   };

namespace pf {

class KeyedArchiver;

class Coding {
public:
    virtual ~Coding() = default;
    // Writes the object's fields into the coder (absent fields are not written).
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

}  // namespace pf
