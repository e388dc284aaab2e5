/*
 * Archives and restores the switch model records: buttons, button-action pairs, and the device
 * record holding buttons, source-id ranges and the event mapping. The mapping is a map keyed by
 * integer. Encoding turns each map entry into a private KXSwitchEventMappingEntry object (code
 * plus pairs), and decoding folds those objects back into the map. Source-id ranges travel as
 * location/length dictionaries. Equality goes through the kx_model sameObject and sameObjects
 * helpers for nested records, and copies share those nested records.
 */
#include "sdk/model/KXSwitchDeviceInfo.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

namespace {

// One entry of the event mapping in an archive, whose dictionaries are keyed by text: the
// event code and its pairs.
class KXSwitchEventMappingEntry : public pf::Object, public pf::Coding {
public:
    KXSwitchEventMappingEntry() = default;
    // A missing event reads 0 and missing pairs read as an empty list. Two such entries both land
    // on key 0, and the device constructor keeps the later one.
    explicit KXSwitchEventMappingEntry(pf::KeyedUnarchiver& coder)
        : event(coder.decodeInt64ForKey("event").value_or(0)),
          pairs(coder
                    .decodeArrayOfObjectsOfClass<KXSwitchButtonActionPair>(
                        "KXSwitchButtonActionPair", "pairs")
                    .value_or(KXSwitchDeviceInfo::ActionPairs{})) {}

    std::string className() const override { return "KXSwitchEventMappingEntry"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.encodeInt64(event, "event");
        coder.encodeArrayOfObjects(kx_model::nonNull(pairs), "pairs");
    }

    std::int64_t event = 0;
    KXSwitchDeviceInfo::ActionPairs pairs;
};

// Example: the range {5, 9} is written as {"location": 5, "length": 9}, not as length 5.
pf::Value rangesValue(const std::vector<KXSourceIdRange>& ranges) {
    pf::Array boxed;
    for (const KXSourceIdRange& range : ranges) {
        // A boxed range: the first id as its location, the last (not a count) as its length.
        boxed.emplace_back(pf::Dictionary{{"location", pf::Value(range.first)},
                                          {"length", pf::Value(range.last)}});
    }
    return pf::Value(std::move(boxed));
}

// Reverses rangesValue. A missing key or a non-array value gives no range list at all. Inside the
// list, a missing or non-integer location or length reads 0, so {"location": 5} decodes as {5, 0}.
// The cast to uint32 truncates larger values, for example -1 becomes 4294967295.
std::optional<std::vector<KXSourceIdRange>> decodeRanges(pf::KeyedUnarchiver& coder) {
    auto value = coder.decodeValueForKey("sourceIdRanges");
    if (!value || !value->array()) return std::nullopt;
    std::vector<KXSourceIdRange> ranges;
    for (const pf::Value& boxed : *value->array()) {
        const pf::Value* first = boxed.find("location");
        const pf::Value* last = boxed.find("length");
        ranges.push_back({static_cast<std::uint32_t>(first ? first->integerValue().value_or(0) : 0),
                          static_cast<std::uint32_t>(last ? last->integerValue().value_or(0) : 0)});
    }
    return ranges;
}

}  // namespace

// ---- button

KXSwitchButtonInfo::KXSwitchButtonInfo(pf::KeyedUnarchiver& coder)
    : buttonId_(coder.decodeStringForKey("buttonId")),
      channel_(kx_model::decodeNumber(coder, "channel")),
      buttonImageName_(coder.decodeStringForKey("buttonImageName")),
      buttonPosition_(KXUtilities::getRectFromValue(
          coder.decodeValueForKey("buttonPosition").value_or(pf::Value()))) {}

bool KXSwitchButtonInfo::isEqual(const pf::Object& other) const {
    // Any object that is not a KXSwitchButtonInfo compares unequal, including null-like results of
    // the cast.
    const auto* button = dynamic_cast<const KXSwitchButtonInfo*>(&other);
    return button && buttonId_ == button->buttonId_ && channel_ == button->channel_ &&
           buttonImageName_ == button->buttonImageName_ &&
           buttonPosition_ == button->buttonPosition_;
}

void KXSwitchButtonInfo::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (buttonId_) coder.encodeString(*buttonId_, "buttonId");
    if (channel_) coder.encodeValue(channel_->value(), "channel");
    if (buttonImageName_) coder.encodeString(*buttonImageName_, "buttonImageName");
    // The position is always written, even as the zero rect. On decode, an absent position goes
    // through getRectFromValue with an empty value and comes back as zeros.
    coder.encodeValue(KXUtilities::getValueFromRect(buttonPosition_), "buttonPosition");
}

std::shared_ptr<KXSwitchButtonInfo> KXSwitchButtonInfo::copy() const {
    return std::make_shared<KXSwitchButtonInfo>(*this);
}

void KXSwitchButtonInfo::registerClass() {
    kx_model::registerArchivableClass<KXSwitchButtonInfo>("KXSwitchButtonInfo", "");
}

// ---- button-action pair

KXSwitchButtonActionPair::KXSwitchButtonActionPair(pf::KeyedUnarchiver& coder)
    : buttonInfo_(
          coder.decodeObjectOfClass<KXSwitchButtonInfo>("KXSwitchButtonInfo", "buttonInfo")),
      buttonAction_(kx_model::decodeNumber(coder, "buttonAction")) {}

KXSwitchButtonAction KXSwitchButtonActionPair::getButtonActionAsEnum() const {
    return static_cast<KXSwitchButtonAction>(buttonAction_ ? buttonAction_->intValue() : 5);
}

void KXSwitchButtonActionPair::setButtonActionWithEnum(KXSwitchButtonAction action) {
    buttonAction_ = KXNumber(static_cast<std::int32_t>(action));
}

bool KXSwitchButtonActionPair::isEqual(const pf::Object& other) const {
    const auto* pair = dynamic_cast<const KXSwitchButtonActionPair*>(&other);
    // Both the button record and the action must match; a missing action only equals another
    // missing action.
    return pair && kx_model::sameObject(buttonInfo_, pair->buttonInfo_) &&
           buttonAction_ == pair->buttonAction_;
}

void KXSwitchButtonActionPair::encodeWithCoder(pf::KeyedArchiver& coder) const {
    coder.encodeObject(buttonInfo_, "buttonInfo");
    if (buttonAction_) coder.encodeValue(buttonAction_->value(), "buttonAction");
}

std::shared_ptr<KXSwitchButtonActionPair> KXSwitchButtonActionPair::copy() const {
    return std::make_shared<KXSwitchButtonActionPair>(*this);
}

void KXSwitchButtonActionPair::registerClass() {
    kx_model::registerArchivableClass<KXSwitchButtonActionPair>("KXSwitchButtonActionPair", "");
}

// ---- device

KXSwitchDeviceInfo::KXSwitchDeviceInfo(pf::KeyedUnarchiver& coder)
    : modelId_(coder.decodeStringForKey("modelId")),
      modelName_(coder.decodeStringForKey("modelName")),
      manufacturerName_(coder.decodeStringForKey("manufacturerName")),
      sourceIdRanges_(decodeRanges(coder)),
      buttons_(
          coder.decodeArrayOfObjectsOfClass<KXSwitchButtonInfo>("KXSwitchButtonInfo", "buttons")),
      housingImageName_(coder.decodeStringForKey("housingImageName")) {
    // With no entry list in the archive, the mapping stays absent rather than empty. An archived
    // empty list gives an empty map, which isEqual tells apart from absent. Entries repeating an
    // event code overwrite earlier ones, so the last wins.
    if (auto entries = coder.decodeArrayOfObjectsOfClass<KXSwitchEventMappingEntry>(
            "KXSwitchEventMappingEntry", "eventButtonMapping")) {
        EventButtonMapping mapping;
        for (const auto& entry : *entries) mapping[entry->event] = entry->pairs;
        eventButtonMapping_ = std::move(mapping);
    }
}

bool KXSwitchDeviceInfo::isEqual(const pf::Object& other) const {
    const auto* info = dynamic_cast<const KXSwitchDeviceInfo*>(&other);
    if (!info || modelId_ != info->modelId_ || modelName_ != info->modelName_ ||
        manufacturerName_ != info->manufacturerName_ || sourceIdRanges_ != info->sourceIdRanges_ ||
        !kx_model::sameObjects(buttons_, info->buttons_)) {
        return false;
    }
    // A present mapping never equals an absent one, even an empty map.
    if (eventButtonMapping_.has_value() != info->eventButtonMapping_.has_value()) return false;
    if (eventButtonMapping_) {
        const auto& mine = *eventButtonMapping_;
        const auto& theirs = *info->eventButtonMapping_;
        // With equal sizes and unique map keys, finding every one of our keys in theirs proves the
        // key sets are the same.
        if (mine.size() != theirs.size()) return false;
        for (const auto& [event, pairs] : mine) {
            auto found = theirs.find(event);
            if (found == theirs.end() || !kx_model::sameObjects(pairs, found->second)) {
                return false;
            }
        }
    }
    // Checked last, after the mapping.
    return housingImageName_ == info->housingImageName_;
}

void KXSwitchDeviceInfo::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (modelId_) coder.encodeString(*modelId_, "modelId");
    if (modelName_) coder.encodeString(*modelName_, "modelName");
    if (manufacturerName_) coder.encodeString(*manufacturerName_, "manufacturerName");
    if (sourceIdRanges_) coder.encodeValue(rangesValue(*sourceIdRanges_), "sourceIdRanges");
    if (buttons_) coder.encodeArrayOfObjects(kx_model::nonNull(*buttons_), "buttons");
    // Entries come out in ascending event-code order, the map's order, so decoding rebuilds the
    // same map.
    if (eventButtonMapping_) {
        std::vector<std::shared_ptr<KXSwitchEventMappingEntry>> entries;
        for (const auto& [event, pairs] : *eventButtonMapping_) {
            auto entry = std::make_shared<KXSwitchEventMappingEntry>();
            entry->event = event;
            entry->pairs = pairs;
            entries.push_back(std::move(entry));
        }
        coder.encodeArrayOfObjects(entries, "eventButtonMapping");
    }
    if (housingImageName_) coder.encodeString(*housingImageName_, "housingImageName");
}

std::shared_ptr<KXSwitchDeviceInfo> KXSwitchDeviceInfo::copy() const {
    return std::make_shared<KXSwitchDeviceInfo>(*this);
}

void KXSwitchDeviceInfo::registerClass() {
    // The private entry class is registered together with the device record, because decoding
    // "eventButtonMapping" asks for it by this name.
    kx_model::registerArchivableClass<KXSwitchEventMappingEntry>("KXSwitchEventMappingEntry", "");
    kx_model::registerArchivableClass<KXSwitchDeviceInfo>("KXSwitchDeviceInfo", "");
}
