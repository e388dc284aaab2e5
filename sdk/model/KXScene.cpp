#include "sdk/model/KXScene.h"

#include <algorithm>

namespace {

pf::Value stringValue(const std::optional<std::string>& text) {
    return text ? pf::Value(*text) : pf::Value();
}

// Same length, and every entry of b found in a: order and repetition do not count.
bool sameMembers(const std::optional<pf::Array>& a, const std::optional<pf::Array>& b) {
    const std::size_t countA = a ? a->size() : 0;
    const std::size_t countB = b ? b->size() : 0;
    if (countA != countB) return false;
    if (countB == 0) return true;
    return std::all_of(b->begin(), b->end(), [&](const pf::Value& id) {
        return std::find(a->begin(), a->end(), id) != a->end();
    });
}

}  // namespace

bool KXScene::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    const auto* scene = dynamic_cast<const KXScene*>(&other);
    if (!scene) return false;
    return transitionTime_ == scene->transitionTime_ && active_ == scene->active_ &&
           sameMembers(lightIdentifiers_, scene->lightIdentifiers_);
}

std::shared_ptr<KXScene> KXScene::copy() const {
    auto copy = std::make_shared<KXScene>();
    copy->setIdentifier(identifier());
    copy->setName(name());
    copy->lightIdentifiers_ = lightIdentifiers_;
    copy->transitionTime_ = transitionTime_;
    copy->active_ = active_;
    return copy;
}

std::string KXScene::description() const {
    pf::Dictionary fields{
        {"identifier", stringValue(identifier())},
        {"name", stringValue(name())},
        {"lightIdentifiers", lightIdentifiers_ ? pf::Value(*lightIdentifiers_) : pf::Value()},
        {"transitionTime", transitionTime_ ? transitionTime_->value() : pf::Value()},
        {"active", pf::Value(static_cast<std::int32_t>(active_))},
    };
    return pf::Value(std::move(fields)).description();
}
