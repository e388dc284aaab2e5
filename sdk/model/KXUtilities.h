#pragma once

// Class operations of the SDK for its users: boxing of points and rectangles into values
// that arrays and archives hold, the switch and luminaire model tables of the serializers
// the version manager currently holds, and conversion between a lamp's CIE 1931 xy colour
// and RGB within the gamut of the lamp's model. Stateless; any thread.
//
// Example:
//   KXColor colour = KXUtilities::colorFromXY({0.3127, 0.3290}, std::string("CVC201"));
//   KXPoint xy = KXUtilities::calculateXY(colour, std::string("CVC201"));

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

struct KXPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const KXPoint&, const KXPoint&) = default;
};

struct KXSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const KXSize&, const KXSize&) = default;
};

struct KXRect {
    KXPoint origin;
    KXSize size;
    friend bool operator==(const KXRect&, const KXRect&) = default;
};

// A colour as its components: red, green, blue and alpha, or grey and alpha.
struct KXColor {
    std::vector<double> components;

    static KXColor rgb(double red, double green, double blue, double alpha = 1.0) {
        return KXColor{{red, green, blue, alpha}};
    }
    static KXColor grey(double white, double alpha = 1.0) { return KXColor{{white, alpha}}; }
    friend bool operator==(const KXColor&, const KXColor&) = default;
};

class KXFactoryLuminaireInfo;
class KXSwitchDeviceInfo;

// The corners of a lamp's gamut triangle in xy: red, green, blue.
using KXColorPoints = std::array<KXPoint, 3>;

class KXUtilities {
public:
    KXUtilities() = delete;

    // Boxes a point as the dictionary {"x", "y"}; unboxing anything else gives (0, 0).
    static pf::Value getValueFromPoint(KXPoint point);
    static KXPoint getPointFromValue(const pf::Value& value);
    // Boxes a rectangle as {"x", "y", "width", "height"}; unboxing anything else gives zeros.
    static pf::Value getValueFromRect(KXRect rect);
    static KXRect getRectFromValue(const pf::Value& value);

    using LuminaireKnowledgeBase = std::map<std::string, std::shared_ptr<KXFactoryLuminaireInfo>>;
    using SwitchKnowledgeBase = std::map<std::string, std::shared_ptr<KXSwitchDeviceInfo>>;
    // Where the model tables come from: the serializers the version manager currently holds.
    // The version manager installs the source (the model layer cannot reach it itself); each
    // function answers nothing when no serializer of its kind is selected.
    struct KnowledgeBaseSource {
        std::function<std::optional<SwitchKnowledgeBase>()> switches;
        std::function<std::optional<LuminaireKnowledgeBase>()> luminaires;
    };
    static void setKnowledgeBaseSource(KnowledgeBaseSource source);

    // Returns the switch model table of the selected sensor serializer, or nothing when no
    // sensor serializer is selected (or no source is installed).
    static std::optional<SwitchKnowledgeBase> getSwitchKnowledgeBase();
    // Returns the luminaire model table of the selected light serializer, or nothing when its
    // version has none or no light serializer is selected.
    static std::optional<LuminaireKnowledgeBase> getFactoryLuminaireKnowledgeBase();

    // Returns the gamut triangle of a model; (1, 0), (0, 1), (0, 0) for an unknown or no model.
    static KXColorPoints colorPointsForModel(const std::optional<std::string>& modelId);
    // True when the point lies inside the triangle or on its border.
    static bool checkPointInLampsReach(KXPoint point, const KXColorPoints& colorPoints);
    static float crossProduct(KXPoint point1, KXPoint point2);
    // Returns the point of the segment a-b nearest to p.
    static KXPoint getClosestPointToPoints(KXPoint a, KXPoint b, KXPoint p);
    static float getDistanceBetweenTwoPoints(KXPoint point1, KXPoint point2);

    // Returns the RGB colour (alpha 1) of an xy point, moved into the model's gamut first.
    // A point whose y is 0 gives black.
    static KXColor colorFromXY(KXPoint xy, const std::optional<std::string>& modelId);
    // Returns the xy point of a colour, moved into the model's gamut; black gives (0, 0) moved.
    static KXPoint calculateXY(const KXColor& colour, const std::optional<std::string>& modelId);
};
