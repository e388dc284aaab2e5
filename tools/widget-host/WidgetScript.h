#pragma once

// Runs a widget script against a WidgetHostSession, one command a line ("#" starts a
// comment): "tap N", "double-tap N", "long-press N" (tiles numbered from 1; a tap includes
// the 0.3 s the grid waits to rule out a double tap), "advance S" (seconds on the virtual
// clock), "wait-idle", "dump", "png FILE [WHAT IT SHOWS]", "display-mode compact|expanded",
// "disappear", "appear", "reload" (the widget launched anew), "remove-scenes" (the companion
// app removes every stored scene), "bridge answer|silent|delayed|down" (through the bridge
// control, when the host has one). Prints dumps and, for each PNG, its path, what it shows
// and the widget's state; stops at the first error. Main thread only.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace widgethost {

class WidgetHostSession;

class WidgetScript {
public:
    WidgetScript(WidgetHostSession& session, std::ostream& out) : session_(session), out_(out) {}

    // Runs every line; false at the first error, with "script error: line N: ..." printed.
    bool run(std::string_view script);
    // Runs one command; false with the reason on error.
    bool runCommand(std::string_view line, std::string& error);

    // Relative PNG paths are taken below this folder (the current one when empty).
    void setOutputDirectory(std::string directory) { outputDirectory_ = std::move(directory); }

    // Puts the bridge into a mode ("answer", "silent", "delayed", "down"); false with the
    // reason when it cannot.
    using BridgeControl = std::function<bool(const std::string& mode, std::string& error)>;
    void setBridgeControl(BridgeControl control) { bridgeControl_ = std::move(control); }

private:
    WidgetHostSession& session_;
    std::ostream& out_;
    std::string outputDirectory_;
    BridgeControl bridgeControl_;
};

}  // namespace widgethost
