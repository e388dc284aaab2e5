#pragma once

// The device the program plays: a profile of the phone's facts (model
// identifier, system name and version, name, interface idiom, screen, battery,
// languages) chosen by the host or a test, never read from the machine, plus a
// vendor identifier created once and kept in the container. Process-wide;
// every member may be called from any thread.
//
// Example:
//   pf::DeviceProfile profile;  // an iPhone 6 on iOS 9.3 unless changed
//   profile.modelIdentifier = "iPad4,1"; profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
//   pf::Device::setProfile(profile);

#include <optional>
#include <string>
#include <vector>

namespace pf {

enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };
enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Default: an iPhone 6 ("iPhone7,2") on iOS 9.3, portrait, 375 x 667 points at scale 2.
struct DeviceProfile {
    std::string modelIdentifier = "iPhone7,2";  // the kernel's hw.machine on the phone
    std::string model = "iPhone";               // the platform device's model
    std::string localizedModel = "iPhone";
    std::string systemName = "iOS";
    std::string systemVersion = "9.3";
    std::string systemBuild = "13E233";    // kern.osversion
    std::string kernelRelease = "15.4.0";  // kern.osrelease (the Darwin release)
    std::string name = "iPhone";           // the user's name of the device
    UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Phone;
    double screenScale = 2.0;
    Size screenSize{375, 667};         // main screen bounds in points, portrait
    Size nativeScreenSize{750, 1334};  // in pixels
    int statusBarOrientation = 1;      // 1 portrait, 2 upside down, 3 landscape right, 4 left
    float batteryLevel = -1.0f;        // 0..1, -1 when there is no reading
    BatteryState batteryState = BatteryState::Unknown;
    std::vector<std::string> preferredLanguages{"en"};
    bool hasIdentifierForVendor = true;  // false: identifierForVendor answers nothing
};

class Device {
public:
    Device() = delete;

    // The profile in force (the default until setProfile).
    static DeviceProfile profile();
    static void setProfile(DeviceProfile profile);
    // Restores the default profile and forgets the cached vendor identifier (tests).
    static void resetForTesting();

    static std::string modelIdentifier() { return profile().modelIdentifier; }
    static std::string systemName() { return profile().systemName; }
    static std::string systemVersion() { return profile().systemVersion; }
    static std::string name() { return profile().name; }
    static UserInterfaceIdiom userInterfaceIdiom() { return profile().userInterfaceIdiom; }
    // Battery readings, as the platform gives them: only while monitoring is on (off by
    // default); otherwise level -1 and state Unknown.
    static bool isBatteryMonitoringEnabled();
    static void setBatteryMonitoringEnabled(bool enabled);
    static float batteryLevel();
    static BatteryState batteryState();

    // The vendor identifier: an upper-case UUID made on first use and kept in the
    // container ("Library/Device/identifierForVendor"), so every process of the container
    // and every later run sees the same one. Nothing when the profile has none or the
    // container cannot be written.
    static std::optional<std::string> identifierForVendor();
};

}  // namespace pf
