// The utility operations that ask the UI layer: orientation support, view visibility, the
// application's state and the key window.

#include "analytics/support/TallyUtilUI.h"

#include "analytics/support/TallyUtilLog.h"
#include "platform/Bundle.h"
#include "ui/Application.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace tally {

// The window argument is not read; the answer comes only from the main bundle's Info list. A
// missing list, an entry that is not an array, or an empty array all count as supporting portrait.
bool isPortaitOrientationSupportedForWindow(const ui::Window* /*window*/) {
    auto list =
        pf::Bundle::mainBundle()->objectForInfoDictionaryKey("UISupportedInterfaceOrientations");
    const pf::Array* orientations = list ? list->array() : nullptr;
    if (orientations) {
        for (const auto& entry : *orientations) {
            // Either portrait entry is enough, so upside-down on its own counts.
            if (entry == pf::Value("UIInterfaceOrientationPortrait") ||
                entry == pf::Value("UIInterfaceOrientationPortraitUpsideDown")) {
                return true;
            }
        }
    }
    return !orientations || orientations->empty();
}

bool viewIsVisible(const ui::View* view) {
    // Any exception from the UI calls is handed to handleCurrentException and answered as not
    // visible.
    try {
        if (!view) return false;
        ui::Window* key = ui::Application::sharedApplication().keyWindow();
        if (!key || view->window() != key || view->isHidden()) return false;
        const ui::Rect bounds = view->bounds();
        // Only the centre point is tested, so a view partly off screen counts as visible as long
        // as its middle lies inside the key window.
        const ui::Point middle{bounds.midX(), bounds.midY()};
        return key->bounds().containsPoint(view->convertPointToView(middle, key));
    } catch (...) {
        handleCurrentException();
        return false;
    }
}

bool theAppIsActive() {
    const ui::ApplicationState state = ui::Application::sharedApplication().applicationState();
    // Every other state counts as active. Each inactive answer also logs one line at level 2.
    if (state == ui::ApplicationState::Background || state == ui::ApplicationState::Inactive) {
        log(2, "TallySession: The App is not active");
        return false;
    }
    return true;
}

bool isKeyWindowAlertView() {
    ui::Window* key = ui::Application::sharedApplication().keyWindow();
    if (!key) return false;
    const std::string name = key->dumpClassName();
    // Compares exact class names, so any other key window, or no key window at all, gives false.
    return name == "_UIAlertNormalizingOverlayWindow" || name == "_UIAlertOverlayWindow";
}

}  // namespace tally
