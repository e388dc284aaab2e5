/*
 * Setters for a stored scene's attributes, each calling willChangeValue before it stores, plus two
 * tests of sceneType that read an absent value as 0.
 */
#include "widget/WidgetScene.h"

#include <utility>

void WidgetScene::setBaseObjectId(std::optional<std::string> value) {
    willChangeValue();
    baseObjectId_ = std::move(value);
}

void WidgetScene::setIdentifier(std::optional<std::string> value) {
    willChangeValue();
    identifier_ = std::move(value);
}

void WidgetScene::setName(std::optional<std::string> value) {
    willChangeValue();
    name_ = std::move(value);
}

void WidgetScene::setThumbnail(std::optional<std::string> value) {
    willChangeValue();
    thumbnail_ = std::move(value);
}

void WidgetScene::setSceneType(std::optional<std::int64_t> value) {
    willChangeValue();
    sceneType_ = value;
}

bool WidgetScene::isAllOffScene() const { return sceneType_.value_or(0) == 1; }

bool WidgetScene::isLightRecipe() const {
    // Type 1 is the all-off scene, and 0 or absent is a plain scene; any other value, such as 2 or
    // −1, is a light recipe.
    if (isAllOffScene()) return false;
    return sceneType_.value_or(0) != 0;
}
