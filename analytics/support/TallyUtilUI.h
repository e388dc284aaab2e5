#pragma once

// The utility operations that ask the UI layer: orientation support, view visibility, the
// application's state and the key window. Main thread.

namespace ui {
class View;
class Window;
}  // namespace ui

namespace tally {

// The application's Info list "UISupportedInterfaceOrientations" names a portrait orientation,
// or is empty or missing (there is no application delegate to ask).
bool isPortaitOrientationSupportedForWindow(const ui::Window* window);
// The view is in the key window, not hidden, and the middle of its bounds lies inside the key
// window's bounds.
bool viewIsVisible(const ui::View* view);
// Neither in the background nor inactive.
bool theAppIsActive();
// The key window is one of the platform's alert overlay windows (by class name).
bool isKeyWindowAlertView();

}  // namespace tally
