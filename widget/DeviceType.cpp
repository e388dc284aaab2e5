/*
 * Answers device-kind questions from pf::Device's profile and the main screen's sizes. The two
 * larger phone models are recognised by their model identifier. On a simulator reporting system
 * 8.0 or later, the model text cannot tell them apart, so the native screen's pixel size decides
 * instead.
 */
#include "widget/DeviceType.h"

#include "platform/Device.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "ui/Screen.h"

namespace {

bool isModernSimulator() {
    // A result of zero counts, so a simulator reporting exactly 8.0 passes, as the tests' "8.0"
    // row shows.
    return isSimulator() &&
           KXBridgeVersionManager::compareNumeric(pf::Device::systemVersion(), "8.0") >= 0;
}

bool hasNativeScreen(double width, double height) {
    ui::Size native = ui::Screen::mainScreen().nativeBounds().size;
    // Compares exact pixel sizes: a 640 x 1136 screen matches neither larger model.
    return native.width == width && native.height == height;
}

}  // namespace

std::string platform() { return pf::Device::modelIdentifier(); }

bool isSimulator() {
    std::string model = platform();
    return model == "x86_64" || model == "i368";
}

bool isiPad() { return pf::Device::userInterfaceIdiom() == pf::UserInterfaceIdiom::Pad; }

bool isiPhone() { return pf::Device::userInterfaceIdiom() == pf::UserInterfaceIdiom::Phone; }

bool isiPhone6() {
    if (isModernSimulator()) return hasNativeScreen(750, 1334);
    std::string model = platform();
    return model == "iPhone7,2" || model == "iPhone8,1";
}

bool isiPhone6Plus() {
    if (isModernSimulator()) return hasNativeScreen(1242, 2208);
    std::string model = platform();
    return model == "iPhone7,1" || model == "iPhone8,2";
}

bool isWideScreeniPhone() {
    return isiPhone() && ui::Screen::mainScreen().bounds().size.height >= 568.0;
}
