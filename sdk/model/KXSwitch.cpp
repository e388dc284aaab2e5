/*
 * Turns a switch state's stored button event into its enumeration, passing only the listed codes
 * and reading 0 for anything else.
 */
#include "sdk/model/KXSwitch.h"

KXSwitchButtonEvent KXSwitchState::getButtonEventAsEnum() const {
    if (!buttonEvent()) return KXSwitchButtonEvent{};
    const std::int32_t code = buttonEvent()->intValue();
    const bool known = (code >= 16 && code <= 23) || code == 34 || (code >= 98 && code <= 101);
    return known ? static_cast<KXSwitchButtonEvent>(code) : KXSwitchButtonEvent{};
}
