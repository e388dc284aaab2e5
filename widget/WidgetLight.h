#pragma once

// The stored target state of one light of a WidgetScene, and how the bridge reaches it (as
// the light itself, or as a group when mslGroupId is 1 or more). Shared; read on the main
// thread. An absent attribute is none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "widget/VNTManagedObject.h"

class WidgetScene;

class WidgetLight : public VNTManagedObject {
public:
    static constexpr std::string_view kEntityName = "WidgetLight";
    std::string_view entityName() const override { return kEntityName; }

    std::optional<bool> on() const { return on_; }
    void setOn(std::optional<bool> value);
    std::optional<std::int64_t> brightness() const { return brightness_; }
    void setBrightness(std::optional<std::int64_t> value);
    std::optional<double> x() const { return x_; }
    void setX(std::optional<double> value);
    std::optional<double> y() const { return y_; }
    void setY(std::optional<double> value);
    // 1 or more: this colour temperature is sent instead of x and y.
    std::optional<std::int64_t> ct() const { return ct_; }
    void setCt(std::optional<std::int64_t> value);
    // The light's identifier on the bridge.
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> value);
    std::optional<std::int64_t> mslGroupId() const { return mslGroupId_; }
    void setMslGroupId(std::optional<std::int64_t> value);

    // The owning scene (the scene holds its lights; this link is weak).
    std::shared_ptr<WidgetScene> scene() const { return scene_.lock(); }
    // Moves the light to the scene's lights (out of its former scene's); null detaches it.
    void setScene(const std::shared_ptr<WidgetScene>& scene);

private:
    friend class VNTCoreDataManager;

    std::optional<bool> on_;
    std::optional<std::int64_t> brightness_;
    std::optional<double> x_;
    std::optional<double> y_;
    std::optional<std::int64_t> ct_;
    std::optional<std::string> identifier_;
    std::optional<std::int64_t> mslGroupId_;
    std::weak_ptr<WidgetScene> scene_;
};
