#pragma once

// The bridge's connection to the maker's cloud portal. A plain value held by shared_ptr;
// changed on one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "sdk/model/KXNumber.h"

namespace pf {
class KeyedUnarchiver;
}

enum class KXPortalCommunication : std::int32_t {
    Unknown = 0,       // initial value; any other text
    Connecting = 1,    // "connecting"
    Connected = 2,     // "connected"
    Disconnected = 3,  // "disconnected"
};

class KXPortalState : public pf::Object, public pf::Coding {
public:
    KXPortalState() = default;
    // Decodes "signedOn", "communication", "outgoing" and "incomming".
    explicit KXPortalState(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXPortalState"; }

    const std::optional<KXNumber>& signedOn() const { return signedOn_; }
    void setSignedOn(std::optional<KXNumber> v) { signedOn_ = v; }
    const std::optional<KXNumber>& outgoing() const { return outgoing_; }
    void setOutgoing(std::optional<KXNumber> v) { outgoing_ = v; }
    const std::optional<KXNumber>& incomming() const { return incomming_; }
    void setIncomming(std::optional<KXNumber> v) { incomming_ = v; }
    KXPortalCommunication communication() const { return communication_; }
    void setCommunication(KXPortalCommunication v) { communication_ = v; }

    bool isEqual(const KXPortalState& other) const;
    bool isEqualToPortalState(const KXPortalState& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXPortalState> copy() const;

    static void registerClass();

private:
    std::optional<KXNumber> signedOn_;
    std::optional<KXNumber> outgoing_;
    std::optional<KXNumber> incomming_;
    KXPortalCommunication communication_ = KXPortalCommunication::Unknown;
};
