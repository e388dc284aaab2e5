/*
 * Setters for a scene light's stored state, each calling willChangeValue before it stores. The
 * scene link is kept in step with the scene's lights list by setScene.
 */
#include "widget/WidgetLight.h"

#include <algorithm>
#include <utility>

#include "widget/WidgetScene.h"

void WidgetLight::setOn(std::optional<bool> value) {
    willChangeValue();
    on_ = value;
}

void WidgetLight::setBrightness(std::optional<std::int64_t> value) {
    willChangeValue();
    brightness_ = value;
}

void WidgetLight::setX(std::optional<double> value) {
    willChangeValue();
    x_ = value;
}

void WidgetLight::setY(std::optional<double> value) {
    willChangeValue();
    y_ = value;
}

void WidgetLight::setCt(std::optional<std::int64_t> value) {
    willChangeValue();
    ct_ = value;
}

void WidgetLight::setIdentifier(std::optional<std::string> value) {
    willChangeValue();
    identifier_ = std::move(value);
}

void WidgetLight::setMslGroupId(std::optional<std::int64_t> value) {
    willChangeValue();
    mslGroupId_ = value;
}

void WidgetLight::setScene(const std::shared_ptr<WidgetScene>& scene) {
    // shared_from_this is used, so the light must already be owned by a shared_ptr.
    auto self = std::static_pointer_cast<WidgetLight>(shared_from_this());
    auto old = scene_.lock();
    // Setting the same scene again returns early, so the light is never listed twice. An old scene
    // that is already freed locks to null and is left alone.
    if (old == scene) return;
    willChangeValue();
    // std::erase drops every copy of this light from the old scene's list.
    if (old) std::erase(old->lights_, self);
    scene_ = scene;
    if (scene) scene->lights_.push_back(self);
}
