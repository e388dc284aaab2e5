#pragma once

// The common base of every serializer: no fields, no operations. The version
// manager creates serializers by class name and hands them out as a KXSerializer
// that also derives from its kind's protocol (KXLightSerializer and the others).
// Serializers are stateless: any thread may use any instance at any time.

#include <memory>
#include <string>

#include "platform/Object.h"

class KXParseError;

class KXSerializer : public pf::Object {
public:
    KXSerializer() = default;
    KXSerializer(const KXSerializer&) = delete;
    KXSerializer& operator=(const KXSerializer&) = delete;
    ~KXSerializer() override = default;

    std::string className() const override { return "KXSerializer"; }
};

// The out-parameter of a parser: null when the caller wants no error, otherwise it receives
// the parse error of a failed parse and is left untouched on success.
using KXParseErrorSlot = std::shared_ptr<KXParseError>*;
