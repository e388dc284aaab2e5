/*
 * Archiving, comparison and copying for the portal state. The keys encodeWithCoder writes are the
 * ones the decoding constructor reads.
 */
#include "sdk/model/KXPortalState.h"

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::decodeNumber;

KXPortalState::KXPortalState(pf::KeyedUnarchiver& coder)
    : signedOn_(decodeNumber(coder, "signedOn")),
      outgoing_(decodeNumber(coder, "outgoing")),
      incomming_(decodeNumber(coder, "incomming")),
      communication_(kx_model::decodeEnum<KXPortalCommunication>(coder, "communication")) {}

bool KXPortalState::isEqual(const KXPortalState& other) const {
    if (this == &other) return true;
    return isEqualToPortalState(other);
}

bool KXPortalState::isEqualToPortalState(const KXPortalState& other) const {
    // Numbers compare with KXNumber's ==, so a signedOn of true equals one of 1, and an absent
    // field equals only an absent one.
    return signedOn_ == other.signedOn_ && outgoing_ == other.outgoing_ &&
           incomming_ == other.incomming_ && communication_ == other.communication_;
}

void KXPortalState::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (signedOn_) coder.encodeValue(signedOn_->value(), "signedOn");
    // communication is always written, as its int32 value; the three numbers are written only when
    // present.
    coder.encodeInt32(static_cast<std::int32_t>(communication_), "communication");
    if (outgoing_) coder.encodeValue(outgoing_->value(), "outgoing");
    if (incomming_) coder.encodeValue(incomming_->value(), "incomming");
}

std::shared_ptr<KXPortalState> KXPortalState::copy() const {
    // The copy is a separate object built by the copy constructor, and the optional fields hold
    // KXNumber values, so changing it leaves this one as it was.
    return std::make_shared<KXPortalState>(*this);
}

void KXPortalState::registerClass() {
    kx_model::registerArchivableClass<KXPortalState>("KXPortalState", "");
}
