#pragma once

// Facts about the phone the SDK runs on: a per-installation device identifier kept in the
// standard user defaults, the device's name and its local IPv4 addresses. Class operations
// only; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KXDevice {
public:
    KXDevice() = delete;

    // The standard-defaults key of the device identifier.
    static constexpr std::string_view kDeviceIdentifierKey = "uniqueGlobalDeviceIdentifier";

    // Returns the device identifier (16 letters and digits), creating it on first use. It is
    // created once per process and written to the defaults file before it is handed out:
    // it keys the encryption of the portal tokens, so an identifier that was never stored
    // would silently log the user out on the next start. Returns nothing when a new
    // identifier cannot be stored (the next call tries again).
    static std::optional<std::string> getDeviceID();
    // Returns the user-visible name of the device.
    static std::string getDeviceName();
    // Returns the dotted-decimal IPv4 addresses of the local interfaces, in the order of the
    // system's interface list; empty when there is none or the list cannot be read.
    static std::vector<std::string> getLocalipAddresses();
    // Returns the first local address, or nothing.
    static std::optional<std::string> getLocalipAddress();

    // The interfaces whose addresses count as local: "en0" and "en1" (the phone's Wi-Fi and
    // its second interface) unless a host or test chooses others.
    static void setLocalInterfaceNames(std::vector<std::string> names);
    // Forgets the identifier cached in this process (tests).
    static void resetForTesting();
};
