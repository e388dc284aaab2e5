/*
 * Supplies the switch model table and attaches a record from it to each parsed switch. The table
 * is a constant list of rows; makeRecord builds a fresh record from a row on demand, so nothing is
 * cached or shared between switches. parseSensor first parses the switch through the kind base. It
 * then picks a row by exact model id or, for "ZGPSwitch" only, by the source id drawn from the
 * unique id. Building a record goes through makeDevice for the buttons, then fills the
 * event-to-button mapping by indexing those buttons in order.
 */
#include "sdk/ResourceSerializers/Sensors/KXSwitchSensorSerializer1.h"

#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Manufacturer name stamped on every record makeDevice builds.
constexpr const char* kSwitchMaker = "Corvane";

// One button of a record: its id, channel, image name and on-screen rectangle.
struct ButtonRow {
    const char* id;
    std::int32_t channel;
    const char* image;
    KXRect position;
};

// Buttons keep the order of rows, which makeTap and makeDimmer rely on when they index buttons by
// position.
std::shared_ptr<KXSwitchDeviceInfo> makeDevice(const char* modelId, const char* modelName,
                                               const char* housing,
                                               const std::vector<ButtonRow>& rows) {
    auto device = std::make_shared<KXSwitchDeviceInfo>();
    device->setModelId(std::string(modelId));
    device->setModelName(std::string(modelName));
    device->setManufacturerName(std::string(kSwitchMaker));
    device->setHousingImageName(std::string(housing));
    KXSwitchDeviceInfo::Buttons buttons;
    for (const ButtonRow& row : rows) {
        auto button = std::make_shared<KXSwitchButtonInfo>();
        button->setButtonId(std::string(row.id));
        button->setChannel(KXNumber(row.channel));
        button->setButtonImageName(std::string(row.image));
        button->setButtonPosition(row.position);
        buttons.push_back(std::move(button));
    }
    device->setButtons(std::move(buttons));
    return device;
}

std::shared_ptr<KXSwitchButtonActionPair> pair(const std::shared_ptr<KXSwitchButtonInfo>& button,
                                               std::int32_t action) {
    auto result = std::make_shared<KXSwitchButtonActionPair>();
    result->setButtonInfo(button);
    // The number is cast straight to the enum with no range check.
    result->setButtonActionWithEnum(static_cast<KXSwitchButtonAction>(action));
    return result;
}

// The four-button tap, whose buttons send one event each; found by source id too.
std::shared_ptr<KXSwitchDeviceInfo> makeTap(const char* modelId,
                                            std::vector<KXSourceIdRange> ranges) {
    auto device = makeDevice(modelId, "Corvane Tap", "cv_tap_housing",
                             {{"1", 1, "cv_tap_button_1", {{12, 12}, {40, 40}}},
                              {"2", 2, "cv_tap_button_2", {{58, 12}, {40, 40}}},
                              {"3", 3, "cv_tap_button_3", {{12, 58}, {40, 40}}},
                              {"4", 4, "cv_tap_button_4", {{58, 58}, {40, 40}}}});
    // Indexes 0 to 3 are the four rows passed just above.
    const auto& buttons = *device->buttons();
    device->setEventButtonMapping(KXSwitchDeviceInfo::EventButtonMapping{
        {34, {pair(buttons[0], 0)}},
        {16, {pair(buttons[1], 0)}},
        {17, {pair(buttons[2], 0)}},
        {18, {pair(buttons[3], 0)}},
    });
    device->setSourceIdRanges(std::move(ranges));
    return device;
}

// The four-button dimmer; each button sends press (n000), hold (n001), short release (n002)
// and long release (n003).
std::shared_ptr<KXSwitchDeviceInfo> makeDimmer(const char* modelId, const char* modelName) {
    auto device = makeDevice(modelId, modelName, "cv_dimmer_housing",
                             {{"1", 1, "cv_dimmer_on", {{10, 8}, {60, 22}}},
                              {"2", 1, "cv_dimmer_up", {{10, 34}, {60, 22}}},
                              {"3", 1, "cv_dimmer_down", {{10, 60}, {60, 22}}},
                              {"4", 1, "cv_dimmer_off", {{10, 86}, {60, 22}}}});
    const auto& buttons = *device->buttons();
    // Indexed by k, the last digit of the event code.
    constexpr std::int32_t kActions[] = {6, 9, 8, 7};
    KXSwitchDeviceInfo::EventButtonMapping mapping;
    for (std::int32_t n = 1; n <= 4; ++n) {
        for (std::int32_t k = 0; k < 4; ++k) {
            // Event code n*1000+k maps to button n with action kActions[k]; for example 2001 gives
            // the second button with action 9. That makes sixteen entries.
            mapping[n * 1000 + k] = {pair(buttons[static_cast<std::size_t>(n - 1)], kActions[k])};
        }
    }
    device->setEventButtonMapping(std::move(mapping));
    return device;
}

// One row per table entry. A parse builds only the record it hands out, so every parsed
// switch owns its record and no parse pays for the whole table.
constexpr KXSourceIdRange kTapRanges1[] = {{0x00400000, 0x0040FFFF}};
// The same product as CVT001; its source ids continue that entry's span.
constexpr KXSourceIdRange kTapRanges2[] = {{0x00410000, 0x0041FFFF},
                                           {0x00420000, 0x0042FFFF},
                                           {0x00430000, 0x0043FFFF},
                                           {0x00440000, 0x0044FFFF},
                                           {0x00450000, 0x0045FFFF}};

// A non-null dimmerName makes makeRecord build a dimmer; otherwise it builds a tap with the row's
// ranges.
struct ModelRow {
    std::string_view modelId;
    const char* dimmerName;                   // null for the tap
    std::span<const KXSourceIdRange> ranges;  // empty for the dimmer
};

// Rows are searched in this order, and the first match wins in both the model-id and source-id
// lookups.
constexpr ModelRow kModels[] = {
    {"CVT001", nullptr, kTapRanges1},
    {"CVT002", nullptr, kTapRanges2},
    {"CVD001-EU", "Corvane Dimmer (EU)", {}},
    {"CVD001-US", "Corvane Dimmer (US)", {}},
};

std::shared_ptr<KXSwitchDeviceInfo> makeRecord(const ModelRow& row) {
    // Copied into a string because a string_view need not end in a null character, and c_str is
    // needed for the const char* parameters.
    const std::string modelId(row.modelId);
    if (row.dimmerName) return makeDimmer(modelId.c_str(), row.dimmerName);
    return makeTap(modelId.c_str(), {row.ranges.begin(), row.ranges.end()});
}

}  // namespace

KXSwitchKnowledgeBase KXSwitchSensorSerializer1::getSwitchKnowledgeBase() {
    KXSwitchKnowledgeBase table;
    // Model ids are distinct, so emplace keeps every row; each call builds all four records anew.
    for (const ModelRow& row : kModels) table.emplace(std::string(row.modelId), makeRecord(row));
    return table;
}

std::uint32_t KXSwitchSensorSerializer1::sourceIdFromUniqueId(std::string_view uniqueId) {
    std::string digits;
    // Only the part before the first "-" counts; with no "-", find returns npos and substr takes
    // the whole text.
    for (char c : uniqueId.substr(0, uniqueId.find('-'))) {
        if (c != ':') digits.push_back(c);
    }
    // Keeps the last 8 characters. For "aa:bb:cc:dd:00:40:12:34-01" the digits are
    // "aabbccdd00401234", leaving "00401234", which reads 0x00401234 and lies in the CVT001 range.
    if (digits.size() >= 9) digits.erase(0, digits.size() - 8);
    std::size_t i = 0;
    while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i]))) ++i;
    // The "0x" prefix is skipped only after leading white space, and only when a character follows
    // it.
    if (i + 1 < digits.size() && digits[i] == '0' &&
        (digits[i + 1] == 'x' || digits[i + 1] == 'X')) {
        i += 2;
    }
    // At most 8 digits remain, so the value fits; no sign is read ("-1" reads 0).
    std::uint32_t value = 0;
    // Reading stops at the first non-hex character, so "12g4" reads 0x12.
    for (; i < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

std::shared_ptr<KXSwitchDeviceInfo> KXSwitchSensorSerializer1::getDeviceInfoWithUniqueId(
    std::string_view uniqueId) const {
    const std::uint32_t sourceId = sourceIdFromUniqueId(uniqueId);
    for (const ModelRow& row : kModels) {
        // Dimmer rows have no ranges, so only tap rows can match.
        for (const KXSourceIdRange& range : row.ranges) {
            if (range.contains(sourceId)) return makeRecord(row);
        }
    }
    return nullptr;
}

std::shared_ptr<KXSensor> KXSwitchSensorSerializer1::parseSensor(const pf::Value& json,
                                                                 const std::string& sensorId,
                                                                 KXParseErrorSlot error) const {
    // A null result or a sensor that is not a KXSwitch is returned as is.
    auto sensor = KXSensorKindSerializer::parseSensor(json, sensorId, error);
    auto* switchSensor = dynamic_cast<KXSwitch*>(sensor.get());
    if (!switchSensor) return sensor;
    // A known model id wins; an unknown one falls through to the unique-id lookup below.
    if (sensor->modelId()) {
        for (const ModelRow& row : kModels) {
            if (row.modelId == *sensor->modelId()) {
                switchSensor->setDeviceInfo(makeRecord(row));
                return sensor;
            }
        }
    }
    if (sensor->uniqueId() && sensor->type() == "ZGPSwitch") {
        if (auto device = getDeviceInfoWithUniqueId(*sensor->uniqueId())) {
            switchSensor->setDeviceInfo(device);
            // The model id is taken from the record found, so a later parse of the same JSON with
            // that id in place would match by model id.
            sensor->setModelId(device->modelId());
        }
    }
    return sensor;
}
