/*
 * Implements the three knowledge-base records as archivable value objects. A model record holds
 * source records, each source holds point records, and each level decodes, encodes and compares
 * its children through these nested arrays. Integer fields are always written, while optional
 * strings and arrays are written only when present.
 */
#include "sdk/model/KXFactoryLuminaireInfo.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

// The integer fields are stored as numbers; an absent or unusable key reads 0.
using kx_model::decodeInt32;

// A missing key reads 0, the same as a stored 0, so after decoding an absent value and a zero
// cannot be told apart.
KXLightPointInfo::KXLightPointInfo(pf::KeyedUnarchiver& coder)
    : position_(decodeInt32(coder, "position")),
      groupLightIndex_(decodeInt32(coder, "groupLightIndex")) {}

bool KXLightPointInfo::isEqual(const pf::Object& other) const {
    const auto* info = dynamic_cast<const KXLightPointInfo*>(&other);
    // A point record equals only another point record with the same position and index; any other
    // class compares unequal.
    return info && position_ == info->position_ && groupLightIndex_ == info->groupLightIndex_;
}

void KXLightPointInfo::encodeWithCoder(pf::KeyedArchiver& coder) const {
    // Both integers are written unconditionally, so a decoded record comes back with the same
    // values.
    coder.encodeInt32(position_, "position");
    coder.encodeInt32(groupLightIndex_, "groupLightIndex");
}

void KXLightPointInfo::registerClass() {
    kx_model::registerArchivableClass<KXLightPointInfo>("KXLightPointInfo", "");
}

KXLightSourceInfo::KXLightSourceInfo(pf::KeyedUnarchiver& coder)
    : position_(decodeInt32(coder, "position")),
      lightPoints_(
          coder.decodeArrayOfObjectsOfClass<KXLightPointInfo>("KXLightPointInfo", "lightPoints")) {}

bool KXLightSourceInfo::isEqual(const pf::Object& other) const {
    const auto* info = dynamic_cast<const KXLightSourceInfo*>(&other);
    return info && position_ == info->position_ &&
           kx_model::sameObjects(lightPoints_, info->lightPoints_);
}

void KXLightSourceInfo::encodeWithCoder(pf::KeyedArchiver& coder) const {
    coder.encodeInt32(position_, "position");
    // An absent list writes no key, but a present empty list still writes one.
    if (lightPoints_) coder.encodeArrayOfObjects(*lightPoints_, "lightPoints");
}

void KXLightSourceInfo::registerClass() {
    kx_model::registerArchivableClass<KXLightSourceInfo>("KXLightSourceInfo", "");
}

KXFactoryLuminaireInfo::KXFactoryLuminaireInfo(pf::KeyedUnarchiver& coder)
    : manufacturerName_(coder.decodeStringForKey("manufacturerName")),
      modelID_(coder.decodeStringForKey("modelID")),
      imageName_(coder.decodeStringForKey("imageName")),
      lightSources_(coder.decodeArrayOfObjectsOfClass<KXLightSourceInfo>("KXLightSourceInfo",
                                                                         "lightSources")) {}

bool KXFactoryLuminaireInfo::isEqual(const pf::Object& other) const {
    const auto* info = dynamic_cast<const KXFactoryLuminaireInfo*>(&other);
    // All four fields take part, so two records of one model with different image names differ.
    return info && manufacturerName_ == info->manufacturerName_ && modelID_ == info->modelID_ &&
           imageName_ == info->imageName_ &&
           kx_model::sameObjects(lightSources_, info->lightSources_);
}

void KXFactoryLuminaireInfo::encodeWithCoder(pf::KeyedArchiver& coder) const {
    // Keys are written in a different order than they are decoded; the keyed coder finds them by
    // name.
    if (modelID_) coder.encodeString(*modelID_, "modelID");
    if (manufacturerName_) coder.encodeString(*manufacturerName_, "manufacturerName");
    if (imageName_) coder.encodeString(*imageName_, "imageName");
    if (lightSources_) coder.encodeArrayOfObjects(*lightSources_, "lightSources");
}

void KXFactoryLuminaireInfo::registerClass() {
    kx_model::registerArchivableClass<KXFactoryLuminaireInfo>("KXFactoryLuminaireInfo", "");
}
