#pragma once

// What a switch model looks like, as the switch model table describes it: the model
// (KXSwitchDeviceInfo) with its buttons (KXSwitchButtonInfo) and, per button event code, the
// button and action it stands for (KXSwitchButtonActionPair). Plain records compared by their
// fields; built by the switch sensor serializer, never changed afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Coding.h"
#include "platform/Object.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXUtilities.h"

namespace pf {
class KeyedUnarchiver;
}

// The action code of a button-action pair; an absent action reads 5. No named members: the
// values in use are the switch model table's.
enum class KXSwitchButtonAction : std::int32_t {};

// An inclusive interval of source identifiers.
struct KXSourceIdRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool contains(std::uint32_t sourceId) const { return first <= sourceId && sourceId <= last; }
    friend bool operator==(const KXSourceIdRange&, const KXSourceIdRange&) = default;
};

class KXSwitchButtonInfo : public pf::Object, public pf::Coding {
public:
    KXSwitchButtonInfo() = default;
    explicit KXSwitchButtonInfo(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSwitchButtonInfo"; }

    const std::optional<std::string>& buttonId() const { return buttonId_; }
    void setButtonId(std::optional<std::string> v) { buttonId_ = std::move(v); }
    const std::optional<KXNumber>& channel() const { return channel_; }
    void setChannel(std::optional<KXNumber> v) { channel_ = v; }
    const std::optional<std::string>& buttonImageName() const { return buttonImageName_; }
    void setButtonImageName(std::optional<std::string> v) { buttonImageName_ = std::move(v); }
    // Where the button lies on the housing picture; zero when not set.
    const KXRect& buttonPosition() const { return buttonPosition_; }
    void setButtonPosition(KXRect rect) { buttonPosition_ = rect; }

    bool isEqual(const pf::Object& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // A new record with the same fields.
    std::shared_ptr<KXSwitchButtonInfo> copy() const;
    static void registerClass();

private:
    std::optional<std::string> buttonId_;
    std::optional<KXNumber> channel_;
    std::optional<std::string> buttonImageName_;
    KXRect buttonPosition_;
};

class KXSwitchButtonActionPair : public pf::Object, public pf::Coding {
public:
    KXSwitchButtonActionPair() = default;
    explicit KXSwitchButtonActionPair(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSwitchButtonActionPair"; }

    const std::shared_ptr<KXSwitchButtonInfo>& buttonInfo() const { return buttonInfo_; }
    void setButtonInfo(std::shared_ptr<KXSwitchButtonInfo> v) { buttonInfo_ = std::move(v); }
    const std::optional<KXNumber>& buttonAction() const { return buttonAction_; }
    void setButtonAction(std::optional<KXNumber> v) { buttonAction_ = v; }
    // 5 when no action is stored, otherwise its value unchecked.
    KXSwitchButtonAction getButtonActionAsEnum() const;
    void setButtonActionWithEnum(KXSwitchButtonAction action);

    bool isEqual(const pf::Object& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    std::shared_ptr<KXSwitchButtonActionPair> copy() const;
    static void registerClass();

private:
    std::shared_ptr<KXSwitchButtonInfo> buttonInfo_;
    std::optional<KXNumber> buttonAction_;
};

class KXSwitchDeviceInfo : public pf::Object, public pf::Coding {
public:
    using Buttons = std::vector<std::shared_ptr<KXSwitchButtonInfo>>;
    using ActionPairs = std::vector<std::shared_ptr<KXSwitchButtonActionPair>>;
    // Button event code to the button(s) and action it stands for.
    using EventButtonMapping = std::map<std::int64_t, ActionPairs>;

    KXSwitchDeviceInfo() = default;
    explicit KXSwitchDeviceInfo(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXSwitchDeviceInfo"; }

    const std::optional<std::string>& modelId() const { return modelId_; }
    void setModelId(std::optional<std::string> v) { modelId_ = std::move(v); }
    const std::optional<std::string>& modelName() const { return modelName_; }
    void setModelName(std::optional<std::string> v) { modelName_ = std::move(v); }
    const std::optional<std::string>& manufacturerName() const { return manufacturerName_; }
    void setManufacturerName(std::optional<std::string> v) { manufacturerName_ = std::move(v); }
    const std::optional<std::vector<KXSourceIdRange>>& sourceIdRanges() const {
        return sourceIdRanges_;
    }
    void setSourceIdRanges(std::optional<std::vector<KXSourceIdRange>> v) {
        sourceIdRanges_ = std::move(v);
    }
    const std::optional<Buttons>& buttons() const { return buttons_; }
    void setButtons(std::optional<Buttons> v) { buttons_ = std::move(v); }
    const std::optional<EventButtonMapping>& eventButtonMapping() const {
        return eventButtonMapping_;
    }
    void setEventButtonMapping(std::optional<EventButtonMapping> v) {
        eventButtonMapping_ = std::move(v);
    }
    const std::optional<std::string>& housingImageName() const { return housingImageName_; }
    void setHousingImageName(std::optional<std::string> v) { housingImageName_ = std::move(v); }

    // Every field in order; lists element by element, the mapping code by code.
    bool isEqual(const pf::Object& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // A new record sharing this one's buttons and pairs.
    std::shared_ptr<KXSwitchDeviceInfo> copy() const;
    static void registerClass();

private:
    std::optional<std::string> modelId_;
    std::optional<std::string> modelName_;
    std::optional<std::string> manufacturerName_;
    std::optional<std::vector<KXSourceIdRange>> sourceIdRanges_;
    std::optional<Buttons> buttons_;
    std::optional<EventButtonMapping> eventButtonMapping_;
    std::optional<std::string> housingImageName_;
};

// The switch model table: model id to its record.
using KXSwitchKnowledgeBase = std::map<std::string, std::shared_ptr<KXSwitchDeviceInfo>>;
