/*
 * Provides colour and geometry helpers: CIE xy to and from RGB colours, fitting a point into a
 * lamp model's colour triangle, boxing points and rects as dictionaries, and serving the switch
 * and luminaire tables from a replaceable source. The model id selects one of three gamut
 * triangles, or a fallback triangle with corners (1,0), (0,1), (0,0). Both conversion directions
 * pass their xy through moveIntoReach for that triangle. The source is a process-wide value behind
 * a mutex. The getters copy it under the lock and call its callbacks after releasing it.
 */
#include "sdk/model/KXUtilities.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>

namespace {

// Gamut lists by lamp family. The alias models are sold under other names but carry the
// same light engine as the second list's first model.
constexpr std::string_view kFirstGamutModels[] = {"CVG101", "CVG102"};
constexpr std::string_view kSecondGamutModels[] = {"CVC201", "CVC202", "CVC203", "CVC204",
                                                   "CVC205", "CVC206", "CVC207", "CVC208"};
constexpr std::string_view kThirdGamutModels[] = {"CVG301", "CVG302", "CVG303", "CVG304", "CVG305",
                                                  "CVG306", "CVG307", "CVG308", "CVG309", "CVG310"};
constexpr std::string_view kSecondGamutAliases[] = {"CVC211", "CVC212", "CVC213", "CVC214",
                                                    "CVC215", "CVC216", "CVC217"};
// Every alias id is replaced by this id before the gamut lists are searched.
constexpr std::string_view kSecondGamutAliasTarget = "CVC201";

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view id) {
    return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

// A missing key gives nullopt; a present key returns whatever doubleValue yields for it.
std::optional<double> member(const pf::Value& value, std::string_view key) {
    if (const pf::Value* found = value.find(key)) return found->doubleValue();
    return std::nullopt;
}

// A point inside or on the triangle is returned unchanged; otherwise the closest point on each
// edge is tried and the nearest wins. Example with the fallback triangle: (0.8, 0.8) projects onto
// the red-green edge at (0.5, 0.5), about 0.42 away, which beats the blue-red edge's (0.8, 0) and
// the green-blue edge's (0, 0.8) at 0.8 each.
KXPoint moveIntoReach(KXPoint point, const KXColorPoints& corners) {
    if (KXUtilities::checkPointInLampsReach(point, corners)) return point;
    const KXPoint& red = corners[0];
    const KXPoint& green = corners[1];
    const KXPoint& blue = corners[2];
    const KXPoint candidates[] = {KXUtilities::getClosestPointToPoints(red, green, point),
                                  KXUtilities::getClosestPointToPoints(blue, red, point),
                                  KXUtilities::getClosestPointToPoints(green, blue, point)};
    KXPoint best = candidates[0];
    float bestDistance = KXUtilities::getDistanceBetweenTwoPoints(point, candidates[0]);
    for (int i = 1; i < 3; ++i) {
        const float distance = KXUtilities::getDistanceBetweenTwoPoints(point, candidates[i]);
        if (distance < bestDistance) {  // ties keep the earlier edge
            bestDistance = distance;
            best = candidates[i];
        }
    }
    return best;
}

// Scales the other two channels when one is strictly the largest and above 1.
void normaliseTop(float& r, float& g, float& b) {
    // A tie for the largest channel scales nothing: (2, 2, 0.5) stays as it is, while (2, 1, 0.5)
    // becomes (1, 0.5, 0.25).
    if (r > g && r > b && r > 1.0f) {
        g /= r;
        b /= r;
        r = 1.0f;
    } else if (g > r && g > b && g > 1.0f) {
        r /= g;
        b /= g;
        g = 1.0f;
    } else if (b > r && b > g && b > 1.0f) {
        r /= b;
        g /= b;
        b = 1.0f;
    }
}

// The sRGB transfer curve: a linear segment up to 0.0031308, a 1/2.4 power above it.
float toSRGB(float value) {
    if (value <= 0.0031308f) return 12.92f * value;
    return static_cast<float>(1.055 * std::pow(static_cast<double>(value), 1.0 / 2.4) - 0.055);
}

// The inverse sRGB curve, with its break at 0.04045.
float linearise(double value) {
    if (value > 0.04045) return static_cast<float>(std::pow((value + 0.055) / 1.055, 2.4));
    return static_cast<float>(value / 12.92);
}

}  // namespace

namespace {

std::mutex sourceMutex;
KXUtilities::KnowledgeBaseSource knowledgeBaseSource;  // guarded by sourceMutex

// Returns a copy, so callers invoke the callbacks without holding the mutex.
KXUtilities::KnowledgeBaseSource currentSource() {
    std::lock_guard lock(sourceMutex);
    return knowledgeBaseSource;
}

}  // namespace

void KXUtilities::setKnowledgeBaseSource(KnowledgeBaseSource source) {
    std::lock_guard lock(sourceMutex);
    knowledgeBaseSource = std::move(source);
}

std::optional<KXUtilities::SwitchKnowledgeBase> KXUtilities::getSwitchKnowledgeBase() {
    auto source = currentSource();
    // An unset callback gives nullopt, the same as a callback that returns nothing.
    return source.switches ? source.switches() : std::nullopt;
}

std::optional<KXUtilities::LuminaireKnowledgeBase> KXUtilities::getFactoryLuminaireKnowledgeBase() {
    auto source = currentSource();
    return source.luminaires ? source.luminaires() : std::nullopt;
}

pf::Value KXUtilities::getValueFromPoint(KXPoint point) {
    return pf::Value::makeDictionary({{"x", point.x}, {"y", point.y}});
}

KXPoint KXUtilities::getPointFromValue(const pf::Value& value) {
    // A missing or non-numeric x or y reads 0.
    return {member(value, "x").value_or(0), member(value, "y").value_or(0)};
}

pf::Value KXUtilities::getValueFromRect(KXRect rect) {
    return pf::Value::makeDictionary({{"x", rect.origin.x},
                                      {"y", rect.origin.y},
                                      {"width", rect.size.width},
                                      {"height", rect.size.height}});
}

KXRect KXUtilities::getRectFromValue(const pf::Value& value) {
    return {{member(value, "x").value_or(0), member(value, "y").value_or(0)},
            {member(value, "width").value_or(0), member(value, "height").value_or(0)}};
}

// Corners come back in red, green, blue order, which moveIntoReach and checkPointInLampsReach rely
// on. Example: "CVC211" is first swapped to "CVC201" and gets the second triangle. A missing or
// unknown id gets the fallback triangle.
KXColorPoints KXUtilities::colorPointsForModel(const std::optional<std::string>& modelId) {
    if (modelId) {
        std::string_view id = *modelId;
        if (contains(kSecondGamutAliases, id)) id = kSecondGamutAliasTarget;
        if (contains(kFirstGamutModels, id)) {
            return {KXPoint{0.6915, 0.3083}, KXPoint{0.17, 0.7}, KXPoint{0.1532, 0.04755}};
        }
        if (contains(kSecondGamutModels, id)) {
            return {KXPoint{0.674, 0.322}, KXPoint{0.408, 0.517}, KXPoint{0.168, 0.041}};
        }
        if (contains(kThirdGamutModels, id)) {
            return {KXPoint{0.703, 0.296}, KXPoint{0.214, 0.709}, KXPoint{0.139, 0.081}};
        }
    }
    return {KXPoint{1.0, 0.0}, KXPoint{0.0, 1.0}, KXPoint{0.0, 0.0}};
}

float KXUtilities::crossProduct(KXPoint point1, KXPoint point2) {
    return static_cast<float>(point1.x * point2.y - point1.y * point2.x);
}

// Writes point minus red as s·u + t·w using cross products; the point is inside when s ≥ 0, t ≥ 0
// and s + t ≤ 1, edges included. Example with the fallback triangle: (0.8, 0.8) gives a
// denominator of 1, s = 0.8 and t = -0.6, so it is outside.
bool KXUtilities::checkPointInLampsReach(KXPoint point, const KXColorPoints& colorPoints) {
    const KXPoint& red = colorPoints[0];
    const KXPoint u{colorPoints[1].x - red.x, colorPoints[1].y - red.y};
    const KXPoint w{colorPoints[2].x - red.x, colorPoints[2].y - red.y};
    const KXPoint q{point.x - red.x, point.y - red.y};
    const float denominator = crossProduct(u, w);
    const float s = crossProduct(q, w) / denominator;
    const float t = crossProduct(u, q) / denominator;
    return s >= 0.0f && t >= 0.0f && s + t <= 1.0f;
}

KXPoint KXUtilities::getClosestPointToPoints(KXPoint a, KXPoint b, KXPoint p) {
    const KXPoint ap{p.x - a.x, p.y - a.y};
    const KXPoint ab{b.x - a.x, b.y - a.y};
    const float ab2 = static_cast<float>(ab.x * ab.x + ab.y * ab.y);
    const float apab = static_cast<float>(ap.x * ab.x + ap.y * ab.y);
    float t = apab / ab2;
    // A degenerate segment (a == b) gives NaN here; its one point is the answer.
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return {a.x + ab.x * t, a.y + ab.y * t};
}

float KXUtilities::getDistanceBetweenTwoPoints(KXPoint point1, KXPoint point2) {
    const float dx = static_cast<float>(point1.x - point2.x);
    const float dy = static_cast<float>(point1.y - point2.y);
    return std::sqrt(dx * dx + dy * dy);
}

// Fits xy into the model's triangle, then builds XYZ with Y fixed at 1. A fixed matrix turns that
// into linear RGB, which is normalised, passed through the sRGB curve, and normalised again. Alpha
// is always 1.
KXColor KXUtilities::colorFromXY(KXPoint xy, const std::optional<std::string>& modelId) {
    const KXPoint point = moveIntoReach(xy, colorPointsForModel(modelId));
    const float x = static_cast<float>(point.x);
    const float y = static_cast<float>(point.y);
    // No light at y = 0 (and no finite XYZ): black instead of a division by zero.
    if (y == 0.0f || !std::isfinite(x) || !std::isfinite(y)) return KXColor::rgb(0, 0, 0, 1.0);
    const float z = 1.0f - x - y;
    const float X = x * (1.0f / y);
    const float Z = z * (1.0f / y);
    float r = 1.656492f * X - 0.354851f - 0.255038f * Z;
    float g = -0.707196f * X + 1.655397f + 0.036152f * Z;
    float b = 0.051713f * X - 0.121364f + 1.011530f * Z;
    normaliseTop(r, g, b);
    r = toSRGB(r);
    g = toSRGB(g);
    b = toSRGB(b);
    normaliseTop(r, g, b);
    return KXColor::rgb(r, g, b, 1.0);
}

KXPoint KXUtilities::calculateXY(const KXColor& colour, const std::optional<std::string>& modelId) {
    double red = 1.0, green = 1.0, blue = 1.0;
    // Four components are read as RGB with the fourth ignored, and two as grey. Any other count
    // keeps white (1, 1, 1).
    if (colour.components.size() == 4) {
        red = colour.components[0];
        green = colour.components[1];
        blue = colour.components[2];
    } else if (colour.components.size() == 2) {
        red = green = blue = colour.components[0];
    }
    const float r = linearise(red);
    const float g = linearise(green);
    const float b = linearise(blue);
    const float X = 0.664511f * r + 0.154324f * g + 0.162028f * b;
    const float Y = 0.283881f * r + 0.668433f * g + 0.047685f * b;
    const float Z = 0.000088f * r + 0.072310f * g + 0.986039f * b;
    float cx = X / (X + Y + Z);
    float cy = Y / (X + Y + Z);
    // Black makes X + Y + Z zero, and the resulting 0/0 NaN becomes 0. So black maps to (0, 0)
    // before being fitted into the triangle.
    if (std::isnan(cx)) cx = 0.0f;
    if (std::isnan(cy)) cy = 0.0f;
    const KXPoint point = moveIntoReach({cx, cy}, colorPointsForModel(modelId));
    // The coordinates pass through float, so the returned point carries only float precision.
    return {static_cast<float>(point.x), static_cast<float>(point.y)};
}
